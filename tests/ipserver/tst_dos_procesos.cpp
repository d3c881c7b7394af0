// Two copies of the program talking over loopback: one is the IP server, the other pushes its
// address from the check cycle and fetches addresses with the remote-PC dialog.
#include "../app/Fixture.h"
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "ClientePrueba.h"
#include "Protocolo.h"
#include "RegistroSucesos.h"
#include "ServidorIPs.h"
#include "ServidorPrueba.h"
#include "Soporte.h"
#include "Texto.h"
#include "UnidadConfiguracionServidorIPs.h"

#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// Asks the system for a free loopback port by listening on port 0. The port is given back when the
// server is destroyed on return, so it is only likely, not certain, to still be free when the
// caller uses it.
quint16 puertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// The same seed encrypts passwords in each copy's settings and in the server's store. That lets
// usuarioEnServidor read back plain passwords such as "clave" from the store.
const std::uint32_t semilla = semillaConfiguracionPorDefecto;

} // namespace

// A copy of the program in a folder of its own, with its own settings file and lock.
class Copia {
public:
    // The runtime folder is created with owner-only permissions because the XDG base directory
    // rules require XDG_RUNTIME_DIR to be private. The executable named by PELLUMBRA_EJECUTABLE is
    // copied into the folder so that the settings path derived from the program's location is
    // unique to this copy.
    explicit Copia(const QString& carpeta) : carpeta_(carpeta) {
        QDir().mkpath(carpeta_ + QStringLiteral("/runtime"));
        QFile::setPermissions(carpeta_ + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        programa_ = carpeta_ + QStringLiteral("/pellumbra-publica");
        QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), programa_);
    }
    // Stopping in the destructor means a test that fails midway still ends its child process
    // instead of leaving it running.
    ~Copia() { parar(); }

    // The settings file is the one RutasPrograma gives for this copy's program path, not this test
    // process's own file. It can therefore be written before arrancar so that the copy reads it at
    // start-up.
    FicheroIni ini() const { return FicheroIni(RutasPrograma::para(programa_).ini); }
    QString ruta(const QString& nombre) const { return carpeta_ + '/' + nombre; }

    // Offscreen rendering lets the copy run without a display. Separate XDG runtime and config
    // folders keep its lock and config apart from the other copy and from the test process.
    // Returns false if the process has not started within 10 s.
    bool arrancar() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), carpeta_ + QStringLiteral("/runtime"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), carpeta_ + QStringLiteral("/config"));
        proceso_.setProcessEnvironment(e);
        proceso_.start(programa_, {});
        return proceso_.waitForStarted(10000);
    }
    // Returns true when the process is already stopped, or when it exits with code 0 after
    // terminate. If it has not exited within 10 s, it is killed and the method returns false. A
    // clean-exit check in the tests therefore fails for both hangs and non-zero exits.
    bool parar() {
        if (proceso_.state() == QProcess::NotRunning) {
            return true;
        }
        proceso_.terminate();
        if (!proceso_.waitForFinished(10000)) {
            proceso_.kill();
            proceso_.waitForFinished(5000);
            return false;
        }
        return proceso_.exitCode() == 0;
    }

    // What the copy has written to its standard output and error so far.
    QByteArray salida() {
        // Reading drains QProcess's buffers, so each call returns only the output produced since
        // the previous call.
        return proceso_.readAllStandardOutput() + proceso_.readAllStandardError();
    }

private:
    // Root folder of this copy. It holds the executable, the runtime and config folders, the store
    // and the log.
    QString carpeta_;
    QString programa_;
    QProcess proceso_;
};

// Each test case gets a fresh environment, HTTP server and server copy from init, and cleanup
// tears them down in reverse order.
class TstDosProcesos : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;
    // HTTP server that serves files from the environment folder. The client's "Web" setting points
    // at ip.html through it.
    std::unique_ptr<ServidorPrueba> http_;
    std::unique_ptr<Copia> servidor_;
    // Port the server copy listens on. prepararCliente and the tests reuse it as the target for
    // pushes and fetches.
    quint16 puerto_ = 0;

    // The store lives inside the server copy's folder. The tests read it directly, or seed it
    // before any client connects.
    QString rutaStore() const { return servidor_->ruta(QStringLiteral("IPs.ini")); }

    void ponerPagina(const QByteArray& ip) {
        // Changing this file is how a test simulates a new public IP between checks.
        soporte::escribirBytes(e_->dir.filePath(QStringLiteral("ip.html")), "Su IP: " + ip);
    }

    // The other copy, as IP server on a free port, hidden, with its log on. The port is free
    // when chosen, but another socket of this machine may take it before the copy listens
    // (an outgoing connection's local port comes from the same range): then the copy starts
    // again on another port, a bounded number of times.
    void arrancarServidor() {
        servidor_ = std::make_unique<Copia>(e_->dir.filePath(QStringLiteral("servidor")));
        bool escucha = false;
        for (int intento = 0; intento < 3 && !escucha; ++intento) {
            // A copy left over from a failed attempt is stopped before its settings are rewritten
            // and it is started again on a new port.
            servidor_->parar();
            puerto_ = puertoLibre();
            FicheroIni ini = servidor_->ini();
            // All writes between iniciarLote and confirmarLote are stored together, so the copy
            // never reads a half-written file. Every attempt rewrites every key, not just the
            // port.
            ini.iniciarLote();
            ini.escribirBooleano(seccion::servidorIPs,
                                 QStringLiteral("Hacer este PC servidor de IPs"), true);
            ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puerto_);
            ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Fichero"), rutaStore());
            ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"),
                                 true);
            ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
            ini.confirmarLote();
            QVERIFY(servidor_->arrancar());
            // Success means a test client can connect, which proves the copy is accepting
            // connections and not merely running. Polling gives up after 15 s.
            escucha = QTest::qWaitFor(
                [&] {
                    ClientePrueba c;
                    return c.conectar(puerto_);
                },
                15000);
            if (!escucha) {
                qWarning("the server copy is not listening on %d: %s", int(puerto_),
                         servidor_->salida().constData());
            }
        }
        QVERIFY(escucha);
    }

    // This copy's settings: its page, and the push to the other copy.
    void prepararCliente(const QString& contrasena) {
        // These settings belong to this test process. They are read by the window that e_->crear()
        // builds in-process, not by the server copy.
        FicheroIni ini = e_->ini();
        ini.iniciarLote();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http_->url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Guardar IP en PC Remoto"),
                             true);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puerto_);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"), QStringLiteral("MUÑOZ"));
        // Stored encrypted with the shared seed, as the program itself does.
        ini.escribirCifrado(seccion::servidorIPs, QStringLiteral("Contraseña"), contrasena,
                            semilla);
        ini.confirmarLote();
    }

    std::optional<AlmacenIPs::Usuario> usuarioEnServidor(const QByteArray& nombre) {
        // A fresh store is opened on each call, so the result reflects what the server copy has
        // saved to disk so far. It is empty until the user exists, which lets QTRY poll on it.
        AlmacenIPs a(rutaStore(), semilla);
        return a.buscar(nombre);
    }

private slots:
    void init() {
        e_ = std::make_unique<EntornoPrueba>();
        http_ = std::make_unique<ServidorPrueba>(
            QStringList{QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http_->enMarcha(), qPrintable(http_->error()));
        ponerPagina("203.0.113.7");
        // Started last so that the page and HTTP server are ready before any test configures a
        // client.
        arrancarServidor();
    }
    void cleanup() {
        if (servidor_) {
            // Fails the test when the server copy does not exit cleanly, for example when it hangs
            // or crashes on shutdown.
            QVERIFY(servidor_->parar());
        }
        servidor_.reset();
        http_.reset();
        e_.reset();
    }

    void laComprobacionRegistraYActualiza() {
        prepararCliente(QStringLiteral("clave"));
        auto w = e_->crear();
        QVERIFY(comprobarYEsperar(*w));
        QTRY_COMPARE_WITH_TIMEOUT(w->estado(0), QStringLiteral("Datos enviados correctamente."),
                                  15000);
        // After a successful push the retry flag stays clear, so an unchanged IP does not trigger
        // another push.
        QVERIFY(!w->reintentarPCRemoto);
        auto u = usuarioEnServidor("MU\xD1OZ");
        QVERIFY(u);
        QCOMPARE(u->nombre, QByteArray("MU\xD1OZ"));
        QCOMPARE(u->contrasena, QByteArray("clave"));
        QCOMPARE(u->ip, QByteArray("203.0.113.7"));
        QVERIFY(!u->fecha.isEmpty() && !u->hora.isEmpty());
        QVERIFY(w->mLog->lineas().last().endsWith(
            QStringLiteral(" IP enviada correctamente al servidor remoto")));

        // Second round with a new address, to check that an existing record is updated rather than
        // duplicated.
        ponerPagina("198.51.100.20");
        QVERIFY(comprobarYEsperar(*w));
        QTRY_COMPARE_WITH_TIMEOUT(w->estado(0), QStringLiteral("Datos enviados correctamente."),
                                  15000);
        // The lookup uses lower-case bytes, yet it finds the record pushed under the upper-case
        // name. Store lookup therefore ignores case.
        QCOMPARE(usuarioEnServidor("mu\xF1oz")->ip, QByteArray("198.51.100.20"));
        // The server's log file tells of both pushes, without the password.
        QTRY_VERIFY_WITH_TIMEOUT(
            soporte::leerBytes(servidor_->ruta(QStringLiteral("log.txt")))
                    .count(" -> Comando: PASODATOS Datos recibidos: PASODATOSMU\xD1OZ") == 2,
            5000);
        QVERIFY(!soporte::leerBytes(servidor_->ruta(QStringLiteral("log.txt"))).contains("clave"));
    }

    void contrasenaErroneaReintentaEnLaSiguiente() {
        // Seeds the store with the same user but a different encrypted password, so the push below
        // is refused.
        soporte::escribirBytes(rutaStore(), "[MU\xD1OZ]\r\nNombre=MU\xD1OZ\r\nContrase\xF1"
                                            "a=" +
                                                cifrarBytes("otra", semilla) +
                                                "\r\nIP=1.1.1.1\r\n");
        const QByteArray antes = soporte::leerBytes(rutaStore());
        prepararCliente(QStringLiteral("clave"));
        auto w = e_->crear();
        QVERIFY(comprobarYEsperar(*w));
        QTRY_COMPARE_WITH_TIMEOUT(w->estado(0), QStringLiteral("Error en la contraseña."), 15000);
        QVERIFY(w->reintentarPCRemoto);
        QVERIFY(w->mLog->lineas().last().endsWith(
            QStringLiteral(" Error en la conexión con 127.0.0.1, la contraseña para el usuario "
                           "MUÑOZ no es correcta")));
        // A refused push must leave the store byte-for-byte unchanged, including the old IP.
        QCOMPARE(soporte::leerBytes(rutaStore()), antes);
        // Same IP: the flag alone makes the next check push again.
        w->mLog->registrarSuceso(QStringLiteral(" marca"));
        QVERIFY(comprobarYEsperar(*w));
        // Keeps the log lines from the last marker onward. A later line is then only found if the
        // second check actually produced it.
        const QStringList tras = w->mLog->lineas().mid(
            w->mLog->lineas().indexOf(w->mLog->lineas().filter(QStringLiteral(" marca")).last()));
        QVERIFY(!tras.filter(QStringLiteral(" Guardando IP Pública en PC Remoto")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w->estado(0), QStringLiteral("Error en la contraseña."), 15000);
        QVERIFY(w->reintentarPCRemoto);
    }

    // The dialog's fetch from the other copy, and this copy's own server answering a third
    // party while the dialog pauses.
    void elDialogoObtieneIPDiaYHora() {
        // Record with a fixed change date and time, so the dialog's day and hour fields can be
        // compared exactly.
        soporte::escribirBytes(rutaStore(), "[ANA]\r\nNombre=ANA\r\nContrase\xF1"
                                            "a=" +
                                                cifrarBytes("pw", semilla) +
                                                "\r\nIP=192.0.2.15\r\nFecha cambio=14/12/2008\r\n"
                                                "Hora cambio=18:05:31\r\n");
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Obtener IP - IP"),
                          QStringLiteral("127.0.0.1"));
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Obtener IP - Puerto"), puerto_);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Obtener IP - Usuario"),
                          QStringLiteral("ana"));
        ini.escribirCifrado(seccion::servidorIPs, QStringLiteral("Obtener IP - Contraseña"),
                            QStringLiteral("pw"), semilla);
        // This copy is an IP server too.
        const quint16 propio = puertoLibre();
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), propio);
        auto w = e_->crear();
        // The window must have started its own IP server on the free port before the dialog is
        // opened.
        QVERIFY(w->socServidorIP->activo());

        TformConfiguracionServidorIPs d(e_->rutas().ini, QString(), w.get());
        d.ponerTag(TformConfiguracionServidorIPs::tagObtener);
        d.show();
        // The user was stored as "ana" but the field shows it upper-cased.
        QCOMPARE(d.txtUsuario->text(), QStringLiteral("ANA")); // shown as it is sent
        QCOMPARE(d.bComprobarUsuario->text(), QStringLiteral("&Obtener IP"));
        d.bComprobarUsuario->click();
        // The dialog stays connected at this status for a while, which gives the third-party
        // client below time to talk to this copy's server.
        QTRY_COMPARE_WITH_TIMEOUT(d.estado(), QStringLiteral("Conectado a 127.0.0.1"), 5000);
        // During the pause another process talks to this copy's server.
        QProcess otro;
        // An external Python process connects to this copy's own server and sends PASOFINAL. It
        // prints the reply, which is expected to come back as PASOFINALSERVIDOR.
        otro.start(soporte::python(),
                   {QStringLiteral("-c"),
                    QStringLiteral("import socket;s=socket.create_connection(('127.0.0.1',%1),5);"
                                   "s.sendall(b'PASOFINAL');print(s.recv(64).decode())")
                        .arg(propio)});
        QVERIFY(QTest::qWaitFor([&] { return otro.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(otro.readAllStandardOutput().trimmed(), QByteArray("PASOFINALSERVIDOR"));
        // The dialog's outgoing connection must survive while the same process's server answers
        // someone else.
        QVERIFY2(d.socEnvio->conectado() && d.estado() == QStringLiteral("Conectado a 127.0.0.1"),
                 qPrintable(d.estado()));

        QTRY_COMPARE_WITH_TIMEOUT(d.estado(), QStringLiteral("IP Obtenida 192.0.2.15"), 15000);
        QVERIFY(d.gIP->isVisible());
        QCOMPARE(d.txtIPObtenida->text(), QStringLiteral("192.0.2.15"));
        QCOMPARE(d.txtDia->text(), QStringLiteral("14/12/2008"));
        QCOMPARE(d.txtHora->text(), QStringLiteral("18:05:31"));
        // Once the fetch is done, the fetch button is enabled again and disconnect is disabled.
        QVERIFY(d.bComprobarUsuario->isEnabled());
        QVERIFY(!d.bDesconectar->isEnabled());
    }

    // Both sides real programs: the client copy checks on its timer and pushes.
    void dosCopiasDelPrograma() {
        // A second real copy in its own folder acts as the client. Neither side of this test uses
        // the in-process window.
        Copia cliente(e_->dir.filePath(QStringLiteral("cliente")));
        FicheroIni ini = cliente.ini();
        ini.iniciarLote();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http_->url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Guardar IP en PC Remoto"),
                             true);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        // A short check interval makes the client copy push soon after it starts, without any
        // action from the test.
        ini.escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"), 10);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puerto_);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"),
                          QStringLiteral("PEPE LUIS"));
        ini.escribirCifrado(seccion::servidorIPs, QStringLiteral("Contraseña"),
                            QStringLiteral("s3creta"), semilla);
        ini.confirmarLote();
        QVERIFY(cliente.arrancar());
        // Polls the server's store for up to 30 s, which covers start-up, the first timed check
        // and the push.
        QTRY_VERIFY_WITH_TIMEOUT(usuarioEnServidor("PEPE LUIS").has_value(), 30000);
        // Lower-case lookup, relying on the case-insensitive match shown in the first test.
        const auto u = usuarioEnServidor("pepe luis");
        QCOMPARE(u->ip, QByteArray("203.0.113.7"));
        QCOMPARE(u->contrasena, QByteArray("s3creta"));
        // Stopped explicitly so a non-zero exit fails the test. The destructor would stop it too,
        // but without checking the exit code.
        QVERIFY(cliente.parar());
    }
};

// Builds the application object and runs each test slot between init and cleanup.
QTEST_MAIN(TstDosProcesos)
#include "tst_dos_procesos.moc"
