// Failed writes tell their reason in Spanish, whatever the system's language.
#include "Errores.h"
#include "FicheroAtomico.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Checks that a failed atomic save throws an ErrorPellumbra whose message is the given prefix, a
// colon and the reason in Spanish. Each data row names a path inside a fresh temporary folder,
// picked so that the save fails for a different reason.
class TstMotivoSistema : public QObject {
    Q_OBJECT
private slots:
    void guardadoFallidoDiceElMotivo_data() {
        QTest::addColumn<QString>("ruta");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("carpeta que no existe")
            << QStringLiteral("no-existe/pellumbra.ini")
            << QStringLiteral("No existe el fichero o la carpeta");
        QTest::newRow("el destino es una carpeta")
            << QStringLiteral("carpeta") << QStringLiteral("Es una carpeta");
        QTest::newRow("una parte de la ruta es un fichero")
            << QStringLiteral("fichero/pellumbra.ini")
            << QStringLiteral("Una parte de la ruta no es una carpeta");
    }
    void guardadoFallidoDiceElMotivo() {
        QFETCH(QString, ruta);
        QFETCH(QString, motivo);
        // The folder "carpeta" makes a save target that is itself a folder, and the empty file
        // "fichero" makes "fichero/pellumbra.ini" pass through a file as if it were a folder.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("carpeta")));
        QFile f(dir.filePath(QStringLiteral("fichero")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // If no ErrorPellumbra is thrown, this stays empty and the compare below fails.
        QString mensaje;
        try {
            ficheroAtomico::guardar(dir.filePath(ruta), "datos", QStringLiteral("EPrueba"),
                                    QStringLiteral("No se puede escribir"));
        } catch (const ErrorPellumbra& e) {
            mensaje = e.mensaje();
        }
        QCOMPARE(mensaje, QStringLiteral("No se puede escribir: ") + motivo);
    }
};

QTEST_GUILESS_MAIN(TstMotivoSistema)
#include "tst_motivo_sistema.moc"
