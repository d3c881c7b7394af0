// The real program on an X display (Xvfb, openbox, platform xcb) while a notifier of its check
// waits on a mail server that greets and then stalls, or on a MySQL port that accepts and never
// answers: its ping responder answers every client, its window takes a (double) click, and
// SIGTERM ends it, each within its bound. The figures seen are printed at the end.
#include "Cifrado.h"
#include "Configuracion.h"
#include "FicheroIni.h"
#include "PantallaX.h"
#include "ServidorPrueba.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

PantallaX* pantalla = nullptr;

// The process's visible window titled "Pellumbra pública" (empty while there is none).
QString ventanaPrincipal(qint64 pid) {
    for (const QString& w : ventanasVisibles(pid)) {
        if (herramientaX(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), w}) ==
            QStringList{QStringLiteral("Pellumbra pública")}) {
            return w;
        }
    }
    return {};
}

quint16 puertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// A peer on loopback that accepts connections and keeps them open without a word, or, as a
// mail server, greets and then never answers again.
class PeerQueCalla : public QObject {
public:
    explicit PeerQueCalla(bool saluda) {
        servidor_.listen(QHostAddress::LocalHost);
        connect(&servidor_, &QTcpServer::newConnection, this, [this, saluda] {
            while (QTcpSocket* s = servidor_.nextPendingConnection()) {
                if (saluda) {
                    s->write("220 prueba ESMTP\r\n");
                }
                conexiones_.append(s);
                if (!reloj_.isValid()) {
                    reloj_.start();
                }
            }
        });
    }
    quint16 puerto() const { return servidor_.serverPort(); }
    int conexiones() const { return static_cast<int>(conexiones_.size()); }
    // Time since the first connection (the notifier began to wait then).
    qint64 msEsperando() const { return reloj_.isValid() ? reloj_.elapsed() : -1; }
    // The notifier still holds its connection: it is still waiting.
    bool sigueAbierta() const {
        return !conexiones_.isEmpty() &&
               conexiones_.constFirst()->state() == QAbstractSocket::ConnectedState;
    }

private:
    QTcpServer servidor_;
    QList<QTcpSocket*> conexiones_;
    QElapsedTimer reloj_;
};

// Milliseconds until the ping responder's reply arrives (-1: none within 5 s).
qint64 tiempoPing(quint16 puerto, QByteArray* respuesta) {
    QTcpSocket s;
    QElapsedTimer t;
    t.start();
    s.connectToHost(QHostAddress::LocalHost, puerto);
    while (s.bytesAvailable() == 0 && t.elapsed() < 5000) {
        QTest::qWait(2);
    }
    const qint64 ms = s.bytesAvailable() > 0 ? t.elapsed() : -1;
    *respuesta = s.readAll();
    s.abort();
    return ms;
}

// The window's size as the X server has it ("410x158"; empty when unknown).
QString tamano(const QString& ventana) {
    for (const QString& l :
         herramientaX(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), ventana})) {
        if (l.contains(QStringLiteral("Geometry:"))) {
            return l.section(QStringLiteral("Geometry:"), 1).trimmed();
        }
    }
    return {};
}

// Milliseconds until a double click on the window's bare bottom-left corner switches its view
// (compact and expanded have different fixed sizes), as the window does with a double click on
// itself. -1: the size did not change within 5 s.
qint64 tiempoClic(const QString& ventana) {
    const QString antes = tamano(ventana);
    const int alto = antes.section(QLatin1Char('x'), 1).toInt();
    if (alto <= 0) {
        return -1;
    }
    QElapsedTimer t;
    t.start();
    herramientaX(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--window"), ventana,
                  QStringLiteral("3"), QString::number(alto - 3), QStringLiteral("click"),
                  QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                  QStringLiteral("60"), QStringLiteral("1")});
    while (t.elapsed() < 5000) {
        const QString ahora = tamano(ventana);
        if (!ahora.isEmpty() && ahora != antes) {
            return t.elapsed();
        }
        QTest::qWait(10);
    }
    return -1;
}

} // namespace

class TstEsperaNotificadores : public QObject {
    Q_OBJECT

    QStringList figuras_;

private slots:
    void initTestCase() {
        if (!pantalla->enMarcha()) {
            if (pantalla->error().contains(QStringLiteral("no está instalado"))) {
                QSKIP(qPrintable(QStringLiteral("sin pantalla X: ") + pantalla->error()));
            }
            QFAIL(qPrintable(QStringLiteral("sin pantalla X: ") + pantalla->error()));
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("xdotool no está instalado");
        }
    }

    void cleanupTestCase() {
        qInfo("wait on            | longest ping reply | longest click | SIGTERM to exit");
        for (const QString& l : std::as_const(figuras_)) {
            qInfo("%s", qPrintable(l));
        }
    }

    void notificadorEsperando_data() {
        QTest::addColumn<bool>("correo");
        QTest::newRow("correo que saluda y calla") << true;
        QTest::newRow("puerto MySQL mudo") << false;
    }
    void notificadorEsperando() {
        QFETCH(bool, correo);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), programa));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The lookup page gives a new IP, so the first check notifies.
        QFile pagina(dir.filePath(QStringLiteral("ip.html")));
        QVERIFY(pagina.open(QIODevice::WriteOnly));
        pagina.write("fl=1\nip=203.0.113.62\nts=0\n");
        pagina.close();
        ServidorPrueba http({QStringLiteral("--carpeta"), dir.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));

        PeerQueCalla peer(correo);
        const quint16 puertoPing = puertoLibre();
        {
            FicheroIni ini(RutasPrograma::para(programa).ini);
            ini.iniciarLote();
            const QString& cfg = seccion::configuracion;
            ini.escribirReal(cfg, QStringLiteral("Intervalo de comprobación"), 10);
            ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                              http.url(QStringLiteral("/pagina?f=ip.html")));
            ini.escribirBooleano(cfg, QStringLiteral("Ping"), true);
            ini.escribirTexto(seccion::ping, QStringLiteral("Puerto"), QString::number(puertoPing));
            if (correo) {
                ini.escribirBooleano(cfg, QStringLiteral("Enviar E-Mail"), true);
                const QString& s = seccion::email;
                ini.escribirTexto(s, QStringLiteral("Servidor"), QStringLiteral("127.0.0.1"));
                ini.escribirTexto(s, QStringLiteral("Puerto"), QString::number(peer.puerto()));
                ini.escribirTexto(s, QStringLiteral("Usuario"), QStringLiteral("x"));
                ini.escribirTexto(s, QStringLiteral("E-Mail origen"),
                                  QStringLiteral("a@example.org"));
                ini.escribirTexto(s, QStringLiteral("E-Mail destinatario"),
                                  QStringLiteral("b@example.org"));
            } else {
                ini.escribirBooleano(cfg, QStringLiteral("Guardar IP en Servidor BD"), true);
                const QString& s = seccion::clienteBD;
                ini.escribirTexto(s, QStringLiteral("Servidor"), QStringLiteral("127.0.0.1"));
                ini.escribirTexto(s, QStringLiteral("Puerto"), QString::number(peer.puerto()));
                ini.escribirTexto(s, QStringLiteral("BD"), QStringLiteral("corvelt"));
                ini.escribirTexto(s, QStringLiteral("Usuario"), QStringLiteral("marta"));
            }
            ini.confirmarLote();
        }

        QProcess p;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(entorno);
        p.start(programa, QStringList());
        QVERIFY(p.waitForStarted(10000));
        const qint64 pid = p.processId();
        auto acabar = qScopeGuard([&p] {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        });

        QString ventana;
        QTRY_VERIFY_WITH_TIMEOUT(!(ventana = ventanaPrincipal(pid)).isEmpty(), 20000);
        // The first check, 10 s after the start, reaches the notifier, which waits.
        QTRY_VERIFY_WITH_TIMEOUT(peer.conexiones() > 0, 30000);
        QTest::qWait(300);

        qint64 maxPing = 0, maxClic = 0;
        for (int vuelta = 0; vuelta < 5; ++vuelta) {
            QByteArray respuesta;
            const qint64 ping = tiempoPing(puertoPing, &respuesta);
            QVERIFY2(ping >= 0 && !respuesta.isEmpty(), "el respondedor de ping no contestó");
            QVERIFY2(ping < 1000, qPrintable(QStringLiteral("ping: %1 ms").arg(ping)));
            maxPing = qMax(maxPing, ping);
            const qint64 clic = tiempoClic(ventana);
            QVERIFY2(clic >= 0, "la ventana no cambió de vista con el doble clic");
            QVERIFY2(clic < 1000, qPrintable(QStringLiteral("clic: %1 ms").arg(clic)));
            maxClic = qMax(maxClic, clic);
            QTest::qWait(200);
        }
        // All of it while the notifier was still waiting on the peer.
        QVERIFY(peer.sigueAbierta());
        QCOMPARE(peer.conexiones(), 1);
        const qint64 esperado = peer.msEsperando();
        QVERIFY2(esperado < (correo ? 60000 : 30000), qPrintable(QString::number(esperado)));

        QElapsedTimer reloj;
        reloj.start();
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        const qint64 msFin = reloj.elapsed();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        figuras_ << QStringLiteral("%1 | %2 ms | %3 ms | %4 ms")
                        .arg(QString::fromLatin1(QTest::currentDataTag()), -26)
                        .arg(maxPing, 6)
                        .arg(maxClic, 6)
                        .arg(msFin, 6);
        QVERIFY2(msFin < 2000, qPrintable(QStringLiteral("SIGTERM: %1 ms").arg(msFin)));
        // The closing save ran: the new IP of the check is kept.
        QCOMPARE(FicheroIni(RutasPrograma::para(programa).ini)
                     .leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
                 QStringLiteral("203.0.113.62"));
    }

    // SIGTERM while the launch at start-up waits for its database look-up (before the main
    // window's loop runs) ends the program within 2 s, saving the settings, and launches
    // nothing.
    void sigtermDuranteElLanzamientoDeInicio() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), programa));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PeerQueCalla peer(false);
        const QString lanzado = dir.filePath(QStringLiteral("lanzado"));
        {
            FicheroIni ini(RutasPrograma::para(programa).ini);
            ini.iniciarLote();
            const QString& s = seccion::ejecutarFichero;
            ini.escribirBooleano(s, QStringLiteral("Abrir al iniciar"), true);
            ini.escribirBooleano(s, QStringLiteral("Ejecutar directamente"), true);
            ini.escribirBooleano(s, QStringLiteral("Comprobar IP"), true);
            ini.escribirTexto(s, QStringLiteral("Fichero"), QStringLiteral("/usr/bin/touch"));
            ini.escribirTexto(s, QStringLiteral("Parámetros"), lanzado);
            ini.escribirTexto(s, QStringLiteral("Servidor IP"), QStringLiteral("127.0.0.1"));
            ini.escribirTexto(s, QStringLiteral("Puerto"), QString::number(peer.puerto()));
            ini.escribirTexto(s, QStringLiteral("BD"), QStringLiteral("corvelt"));
            ini.escribirTexto(s, QStringLiteral("Protocolo"), QStringLiteral("mysql-4.1"));
            ini.escribirTexto(s, QStringLiteral("Usuario BD"), QStringLiteral("prueba"));
            ini.escribirCifrado(s, QStringLiteral("Contraseña BD"), QStringLiteral("x"),
                                semillaConfiguracionPorDefecto);
            ini.escribirTexto(s, QStringLiteral("Usuario IP"), QStringLiteral("marta"));
            ini.confirmarLote();
        }
        QProcess p;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(entorno);
        p.start(programa, QStringList());
        QVERIFY(p.waitForStarted(10000));
        auto acabar = qScopeGuard([&p] {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(peer.conexiones() > 0, 20000);
        QTest::qWait(300);
        QElapsedTimer reloj;
        reloj.start();
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        const qint64 msFin = reloj.elapsed();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        figuras_ << QStringLiteral("%1 | %2 | %3 | %4 ms")
                        .arg(QStringLiteral("lanzamiento al iniciar"), -26)
                        .arg(QStringLiteral("-"), 9)
                        .arg(QStringLiteral("-"), 9)
                        .arg(msFin, 6);
        QVERIFY2(msFin < 2000, qPrintable(QStringLiteral("SIGTERM: %1 ms").arg(msFin)));
        QVERIFY(!QFile::exists(lanzado));
        // The closing save wrote the main window's options.
        QCOMPARE(FicheroIni(RutasPrograma::para(programa).ini)
                     .leerTexto(seccion::configuracion, QStringLiteral("Ocultar al iniciar")),
                 QStringLiteral("0"));
    }
};

int main(int argc, char** argv) {
    // The platform is chosen when the application object is made: start the display first.
    PantallaX x;
    if (x.iniciar()) {
        x.usar();
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    pantalla = &x;
    QCoreApplication aplicacion(argc, argv);
    TstEsperaNotificadores prueba;
    return QTest::qExec(&prueba, argc, argv);
}
#include "tst_espera_notificadores.moc"
