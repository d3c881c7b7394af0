// The autostart entry written and removed for the option "Ejecutar la aplicación al iniciar
// Windows".
#include "EjecucionInicio.h"
#include "Errores.h"

#include "Soporte.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TstEjecucionInicio : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QByteArray leerEntrada() {
        QFile f(ejecucionInicio::rutaEntrada());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init() {
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
    }

    void escribeYQuita_data() {
        QTest::addColumn<QString>("ejecutable");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("ruta simple")
            << "/opt/pp/pellumbra-publica" << QByteArray("/opt/pp/pellumbra-publica");
        QTest::newRow("ruta con blancos")
            << "/home/ana/Mis programas/pellumbra-publica"
            << QByteArray("\"/home/ana/Mis programas/pellumbra-publica\"");
        QTest::newRow("ruta con acentos y %")
            << "/opt/año 100%/p" << QByteArray("\"/opt/año 100%%/p\"");
    }
    void escribeYQuita() {
        QFETCH(QString, ejecutable);
        QFETCH(QByteArray, exec);
        QCOMPARE(ejecucionInicio::rutaEntrada(),
                 dir_.filePath(QStringLiteral("config/autostart/pellumbra-publica.desktop")));
        ejecucionInicio::ponerEjecucionInicio(ejecutable);
        const QByteArray entrada = leerEntrada();
        QVERIFY(entrada.startsWith("[Desktop Entry]\n"));
        QVERIFY(entrada.contains("\nType=Application\n"));
        QVERIFY2(entrada.contains("\nExec=" + exec + "\n"), entrada.constData());
        // Writing the same entry again leaves the file alone (every save asks for it).
        QFile escrita(ejecucionInicio::rutaEntrada());
        const QDateTime antigua(QDate(2020, 1, 1), QTime(12, 0));
        QVERIFY(escrita.open(QIODevice::ReadWrite));
        QVERIFY(escrita.setFileTime(antigua, QFileDevice::FileModificationTime));
        escrita.close();
        ejecucionInicio::ponerEjecucionInicio(ejecutable);
        QCOMPARE(QFileInfo(escrita).lastModified(), antigua);
        // Writing another path replaces the entry.
        ejecucionInicio::ponerEjecucionInicio(QStringLiteral("/otra/ruta"));
        QVERIFY(leerEntrada().contains("\nExec=/otra/ruta\n"));
        ejecucionInicio::quitarEjecucionInicio();
        QVERIFY(!QFile::exists(ejecucionInicio::rutaEntrada()));
        // Removing a missing entry is quiet.
        ejecucionInicio::quitarEjecucionInicio();
    }

    // With the disk full (a file-size limit) the entry is not replaced by a torn one, and the
    // failure is reported.
    void discoLleno() {
        ejecucionInicio::ponerEjecucionInicio(QStringLiteral("/opt/pp/p"));
        const QByteArray antes = leerEntrada();
        QVERIFY(!antes.isEmpty());
        {
            soporte::LimiteTamano limite(16);
            QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, ejecucionInicio::ponerEjecucionInicio(
                                                         QStringLiteral("/otra/ruta/mas/larga")));
        }
        QCOMPARE(leerEntrada(), antes);
        QCOMPARE(QDir(QFileInfo(ejecucionInicio::rutaEntrada()).absolutePath())
                     .entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("pellumbra-publica.desktop")});
    }

    void sinHogarPorDefecto() {
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(ejecucionInicio::rutaEntrada(),
                 QDir::homePath() + QStringLiteral("/.config/autostart/pellumbra-publica.desktop"));
    }

    // The folder cannot be made: nothing happens. The entry cannot be written: an error.
    void fallos() {
        QFile obstaculo(dir_.filePath(QStringLiteral("fichero")));
        QVERIFY(obstaculo.open(QIODevice::WriteOnly));
        obstaculo.close();
        qputenv("XDG_CONFIG_HOME", obstaculo.fileName().toLocal8Bit());
        ejecucionInicio::ponerEjecucionInicio(QStringLiteral("/opt/pp/p"));
        QVERIFY(!QFile::exists(ejecucionInicio::rutaEntrada()));

        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("bloqueado")).toLocal8Bit());
        QVERIFY(QDir().mkpath(ejecucionInicio::rutaEntrada())); // a folder where the entry goes
        QVERIFY_THROWS_EXCEPTION(
            ErrorPellumbra, ejecucionInicio::ponerEjecucionInicio(QStringLiteral("/opt/pp/p")));
        ejecucionInicio::quitarEjecucionInicio(); // refused removal is quiet
    }
};

QTEST_GUILESS_MAIN(TstEjecucionInicio)
#include "tst_ejecucion_inicio.moc"
