// The push client and the dialogs: the main window's automatic push and the remote-PC dialog
// against a scripted peer on loopback, and the IP server's settings dialog and option.
#include "../app/Fixture.h"
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "ClienteIPs.h"
#include "ClientePrueba.h"
#include "Protocolo.h"
#include "RegistroSucesos.h"
#include "ServidorIPs.h"
#include "Soporte.h"
#include "UnidadConfiguracionGuardarIPs.h"
#include "UnidadConfiguracionServidorIPs.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace protocolo;

namespace {
// Same seed the window and dialogs use for the settings, so the leerCifrado and escribirCifrado
// calls below read back what the code under test wrote.
const std::uint32_t semilla = semillaConfiguracionPorDefecto;

// Reads the process's resident memory in KiB from the Linux /proc status file, or -1 if the file
// cannot be opened or has no VmRSS line; e.g. "VmRSS:\t  51234 kB" gives mid(6) "\t  51234 kB",
// which trims to "51234 kB" and yields 51234 as the first space-separated word.
qint64 rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Each line is checked in turn; the first line starting with "VmRSS:" decides the result.
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith("VmRSS:")) {
            return l.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}
} // namespace

// A peer that records what each read brings and when, and answers as the test says.
class PeerGuionado : public QObject {
public:
    // Listens on loopback on a port the system picks. Only the latest accepted connection is kept
    // in socket, and reloj restarts on each accept, so every entry in tiempos counts from the
    // accept of that connection.
    PeerGuionado() {
        servidor.listen(QHostAddress::LocalHost);
        QObject::connect(&servidor, &QTcpServer::newConnection, this, [this] {
            socket = servidor.nextPendingConnection();
            reloj.start();
            // Each readyRead adds one entry, so a read holding two messages that TCP joined counts
            // as one entry, not two.
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this] {
                lecturas << socket->readAll();
                tiempos << reloj.elapsed();
                // The reply goes out only when the read count reaches exactly two; later reads get
                // nothing, and an empty respuesta sends nothing at all.
                if (lecturas.size() == 2 && !respuesta.isEmpty()) {
                    socket->write(respuesta);
                }
                // Closes after every read, the first one included, so with cerrarAlLeer set the
                // client sees the connection drop before any second message or reply.
                if (cerrarAlLeer) {
                    socket->close();
                }
            });
        });
    }
    // Valid as soon as the constructor returns, because listen ran there.
    quint16 puerto() const { return servidor.serverPort(); }

    QTcpServer servidor;
    // Comes from nextPendingConnection, so it is a child of servidor and goes away with it.
    QTcpSocket* socket = nullptr;
    QElapsedTimer reloj;
    QList<QByteArray> lecturas;
    QList<qint64> tiempos;
    QByteArray respuesta; // sent after the second read (the "PASOFINAL")
    bool cerrarAlLeer = false;
};

// init builds a fresh EntornoPrueba before each slot and cleanup drops it after, so no settings
// file or window carries over from one case to the next.
class TstCliente : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;

    // Builds the remote-PC dialog over the environment's settings file; tag picks save or obtain
    // mode, and ipActual is the address the save mode sends. The timings {100, 5000, 5000} are
    // used here instead of the empty list pausasEnElCable passes, where the pauses last about 2000
    // ms.
    std::unique_ptr<TformConfiguracionServidorIPs> dialogo(int tag, const QString& ipActual = {}) {
        auto d = std::make_unique<TformConfiguracionServidorIPs>(e_->rutas().ini, ipActual);
        d->ponerTag(tag);
        d->socEnvio->ponerTiempos({100, 5000, 5000});
        // Shown so that isVisible on child widgets such as gIP reflects the dialog's own logic; on
        // a hidden dialog every child reads as not visible.
        d->show();
        return d;
    }
    // The peer checks below compare against messages built from these same values: loopback, the
    // given port, user ANA, password pw.
    void datosDialogo(TformConfiguracionServidorIPs& d, quint16 puerto) {
        d.txtIPServidor->setText(QStringLiteral("127.0.0.1"));
        d.txtPuerto->setText(QString::number(puerto));
        d.txtUsuario->setText(QStringLiteral("ANA"));
        d.txtContrasena->setText(QStringLiteral("pw"));
    }

private slots:
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // The pauses keep their 2000 ms on the wire, and the program keeps running meanwhile.
    void pausasEnElCable() {
        // Runs with the client's own pauses, which is why the timeout below is 15 s and not 5 s.
        PeerGuionado peer;
        peer.respuesta = mensajeIP("1.2.3.4", "d", "h");
        auto d = dialogo(TformConfiguracionServidorIPs::tagObtener);
        // An empty list leaves the client's own pauses in place; these are the 2000 ms pauses
        // measured below.
        d->socEnvio->ponerTiempos({});
        datosDialogo(*d, peer.puerto());
        // Counts event-loop turns while the push waits. With a 100 ms tick, reaching 20 takes at
        // least 2000 ms of the loop running, which would not happen if the pauses blocked it.
        int vueltas = 0;
        QTimer latido;
        QObject::connect(&latido, &QTimer::timeout, [&] { ++vueltas; });
        latido.start(100);
        d->bComprobarUsuario->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->estado(), QStringLiteral("IP Obtenida 1.2.3.4"), 15000);
        QCOMPARE(peer.lecturas,
                 (QList<QByteArray>{mensajeObtenerIP("ANA", "pw"), mensajeFinal("ANA")}));
        // The first message arrives about 2000 ms after the accept; 1900 leaves room for timer
        // slack.
        QVERIFY2(peer.tiempos[0] >= 1900, qPrintable(QString::number(peer.tiempos[0])));
        // The gap between the two messages is checked on its own, so both pauses are proven and
        // not just their total.
        QVERIFY2(peer.tiempos[1] - peer.tiempos[0] >= 1990,
                 qPrintable(QString::number(peer.tiempos[1] - peer.tiempos[0])));
        QVERIFY2(vueltas >= 20, qPrintable(QString::number(vueltas))); // not frozen
    }

    // Per case: the mode, the bytes the peer answers after the second read, the status text
    // expected, the warning box text (empty for no box), and whether the IP group is shown.
    void respuestasEnElDialogo_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QByteArray>("respuesta");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QString>("aviso");
        QTest::addColumn<bool>("conIP");
        const int obtener = TformConfiguracionServidorIPs::tagObtener;
        const int guardar = TformConfiguracionServidorIPs::tagGuardar;
        QTest::newRow("guardar: final")
            << guardar << finalServidor << "Datos enviados correctamente." << QString() << false;
        QTest::newRow("guardar: contraseña")
            << guardar << contrasenaNoValida << "Error en la contraseña."
            << "La contraseña introducida no coincide con la del usuario: ANA. Recuerde que se "
               "tienen en cuenta las mayúsculas y minúsculas."
            << false;
        QTest::newRow("obtener: no existe")
            << obtener << usuarioNoExiste << "El usuario no existe en el servidor especificado."
            << "El usuario ANA no existe en el servidor especificado." << false;
        // IP and final in one block: the IP part is still read, and its date and time fill txtDia
        // and txtHora, which are checked below.
        QTest::newRow("obtener: IP y final juntos")
            << obtener << mensajeIP("192.0.2.15", "14/12/2008", "18:05:31") + finalServidor
            << "IP Obtenida 192.0.2.15" << QString() << true;
        // The status stays at the sending text; %1 is filled in with the peer's port at run time,
        // since that port is only known once the peer listens.
        QTest::newRow("obtener: dos respuestas juntas se ignoran")
            << obtener << contrasenaNoValida + finalServidor << "Enviando datos a 127.0.0.1 : %1"
            << QString() << false;
    }
    void respuestasEnElDialogo() {
        QFETCH(int, tag);
        QFETCH(QByteArray, respuesta);
        QFETCH(QString, estado);
        QFETCH(QString, aviso);
        QFETCH(bool, conIP);
        soporte::CapturaMensajes avisos;
        PeerGuionado peer;
        peer.respuesta = respuesta;
        // The save mode sends this address, so the first read must equal mensajeDatos with
        // 203.0.113.5.
        auto d = dialogo(tag, QStringLiteral("203.0.113.5"));
        datosDialogo(*d, peer.puerto());
        d->bComprobarUsuario->click();
        // Waits for both messages, because the peer only answers after the second read.
        QTRY_COMPARE_WITH_TIMEOUT(peer.lecturas.size(), 2, 5000);
        QCOMPARE(peer.lecturas[0], tag == TformConfiguracionServidorIPs::tagObtener
                                       ? mensajeObtenerIP("ANA", "pw")
                                       : mensajeDatos("ANA", "203.0.113.5", "pw"));
        const QString esperado =
            estado.contains(QLatin1String("%1")) ? estado.arg(peer.puerto()) : estado;
        QTRY_COMPARE_WITH_TIMEOUT(d->estado(), esperado, 5000);
        // Waiting 100 ms and checking again catches a status that a later part of the same reply
        // would change.
        QTest::qWait(100);
        QCOMPARE(d->estado(), esperado);
        // At most one box per case: no box for a final or an IP answer, exactly one for the
        // password and user errors.
        QCOMPARE(avisos.recibidos().size(), aviso.isEmpty() ? 0 : 1);
        if (!aviso.isEmpty()) {
            QCOMPARE(avisos.recibidos()[0].texto, aviso);
        }
        QCOMPARE(d->gIP->isVisible(), conIP);
        if (conIP) {
            QCOMPARE(d->txtDia->text(), QStringLiteral("14/12/2008"));
            QCOMPARE(d->txtHora->text(), QStringLiteral("18:05:31"));
        }
        // A recognised reply ends the conversation; an unrecognised one leaves it open.
        const bool reconocida = respuesta != contrasenaNoValida + finalServidor;
        // The two checks move together: an open conversation keeps the button disabled, and an
        // ended one enables it.
        QCOMPARE(d->socEnvio->activo(), !reconocida);
        QCOMPARE(d->bComprobarUsuario->isEnabled(), reconocida);
        // Disconnect re-enables the button whatever the reply was, the open-conversation case
        // included.
        d->bDesconectar->click();
        QCOMPARE(d->bComprobarUsuario->isEnabled(), true);
    }

    // A refused connection only changes the status, while missing data shows a box; the single box
    // counted at the end proves the connection error showed none.
    void errorDeConexionYFaltanDatos() {
        soporte::CapturaMensajes avisos;
        quint16 cerrado;
        {
            QTcpServer s;
            s.listen(QHostAddress::LocalHost);
            cerrado = s.serverPort();
        }
        auto d = dialogo(TformConfiguracionServidorIPs::tagGuardar);
        datosDialogo(*d, cerrado);
        d->bComprobarUsuario->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->estado(), QStringLiteral("Error en la conexión a 127.0.0.1"),
                                  5000);
        QVERIFY(d->bComprobarUsuario->isEnabled());
        QVERIFY(!d->bDesconectar->isEnabled());
        // An empty password makes the second click stop at the data check, before any connection
        // is tried.
        d->txtContrasena->clear();
        d->bComprobarUsuario->click();
        QCOMPARE(avisos.recibidos().size(), 1);
        QCOMPARE(avisos.recibidos()[0].texto, QStringLiteral("Faltan datos por introducir."));
    }

    // Typed letters come out in capitals within Windows-1252, and the field is limited to 15
    // characters.
    void usuarioEnMayusculas() {
        auto d = dialogo(TformConfiguracionServidorIPs::tagGuardar);
        d->txtUsuario->setFocus();
        QTest::keyClicks(d->txtUsuario, QStringLiteral("juan perez"));
        // ñ is sent as an event carrying text with no key code, the same way as the letters in the
        // loop below.
        QTest::sendKeyEvent(QTest::Click, d->txtUsuario, Qt::Key_unknown, QStringLiteral("ñ"),
                            Qt::NoModifier);
        QCOMPARE(d->txtUsuario->text(), QStringLiteral("JUAN PEREZÑ"));
        QCOMPARE(d->txtUsuario->maxLength(), 15);
        // Within Windows-1252: "ß" stays one letter, letters whose capital the code page lacks
        // stay as typed, and "ÿ" takes its capital "Ÿ" (0x9F).
        d->txtUsuario->clear();
        for (const QString& letra :
             {QStringLiteral("ß"), QStringLiteral("a"), QStringLiteral("µ"), QStringLiteral("ƒ"),
              QStringLiteral("ÿ"), QStringLiteral("é")}) {
            QTest::sendKeyEvent(QTest::Click, d->txtUsuario, Qt::Key_unknown, letra,
                                Qt::NoModifier);
        }
        QCOMPARE(d->txtUsuario->text(), QStringLiteral("ßAµƒŸÉ"));
        // Each of the six letters becomes one Windows-1252 byte, and ten spaces follow, so 16
        // bytes come after "PASOFINAL".
        QCOMPARE(protocolo::mensajeFinal(d->txtUsuario->text()),
                 QByteArray("PASOFINAL\xDF"
                            "A\xB5\x83\x9F\xC9          "));
        // The port field takes at most 6 characters, and the password is masked.
        QCOMPARE(d->txtPuerto->maxLength(), 6);
        QCOMPARE(d->txtContrasena->echoMode(), QLineEdit::Password);
    }

    // Each mode reads and writes its own four keys.
    void clavesDeCadaModo_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("prefijo");
        QTest::addColumn<QString>("puertoDefecto");
        // Save mode uses the unprefixed keys with default port 9955; obtain mode uses keys
        // prefixed "Obtener IP - " with default port 9989. Both modes show the same window title,
        // checked below.
        QTest::newRow("guardar") << int(TformConfiguracionServidorIPs::tagGuardar) << QString()
                                 << "9955";
        QTest::newRow("obtener") << int(TformConfiguracionServidorIPs::tagObtener)
                                 << "Obtener IP - "
                                 << "9989";
    }
    // Runs three rounds per mode: a full save, a save with an empty port, and a save with a port
    // that is not a number.
    void clavesDeCadaModo() {
        QFETCH(int, tag);
        QFETCH(QString, prefijo);
        QFETCH(QString, puertoDefecto);
        const QString& s = seccion::servidorIPs;
        {
            auto d = dialogo(tag);
            QCOMPARE(d->txtPuerto->text(), puertoDefecto);
            QCOMPARE(d->windowTitle(), QStringLiteral("Guardar IP nueva en PC remoto"));
            d->txtIPServidor->setText(QStringLiteral("10.1.1.1"));
            d->txtPuerto->setText(QStringLiteral("1234"));
            d->txtUsuario->setText(QStringLiteral("EVA"));
            // Leading and trailing spaces are kept through encryption and reading back, so the
            // password is not trimmed.
            d->txtContrasena->setText(QStringLiteral(" ojo "));
            d->bAceptar->click();
            QCOMPARE(d->result(), int(QDialog::Accepted));
        }
        // Read after the first dialog is destroyed, once its Accept has written the keys.
        FicheroIni ini = e_->ini();
        QCOMPARE(ini.leerTexto(s, prefijo + "IP"), QStringLiteral("10.1.1.1"));
        QCOMPARE(ini.leerEntero(s, prefijo + "Puerto", 0), 1234);
        QCOMPARE(ini.leerTexto(s, prefijo + "Usuario"), QStringLiteral("EVA"));
        QCOMPARE(ini.leerCifrado(s, prefijo + "Contraseña", semilla), QStringLiteral(" ojo "));
        // The other mode's keys are untouched.
        const QString otro = prefijo.isEmpty() ? QStringLiteral("Obtener IP - ") : QString();
        QCOMPARE(ini.leerTexto(s, otro + "Usuario"), QString());
        if (!prefijo.isEmpty()) {
            // Only obtain mode also updates ConfiguracionGlobal in memory, and the port is stored
            // there as text.
            QCOMPARE(ConfiguracionGlobal.obtenerIPUsuario, QStringLiteral("EVA"));
            QCOMPARE(ConfiguracionGlobal.obtenerIPContrasena, QStringLiteral(" ojo "));
            QCOMPARE(ConfiguracionGlobal.obtenerIPPuerto, QStringLiteral("1234"));
        }
        {
            // Read back when shown; an empty port keeps the stored one.
            auto d = dialogo(tag);
            QCOMPARE(d->txtContrasena->text(), QStringLiteral(" ojo "));
            // An empty port on Accept leaves the stored 1234, as checked after the block.
            d->txtPuerto->clear();
            d->bAceptar->click();
        }
        QCOMPARE(ini.leerEntero(s, prefijo + "Puerto", 0), 1234);
        {
            // A port that is no number: the address is written, nothing after it.
            soporte::CapturaMensajes avisos;
            auto d = dialogo(tag);
            d->txtIPServidor->setText(QStringLiteral("10.2.2.2"));
            d->txtPuerto->setText(QStringLiteral("x1"));
            d->txtUsuario->setText(QStringLiteral("OTRO"));
            d->bAceptar->click();
            // One warning, and the dialog stays open, because Accept is refused.
            QCOMPARE(avisos.recibidos().size(), 1);
            QVERIFY(d->isVisible());
        }
        QCOMPARE(ini.leerTexto(s, prefijo + "IP"), QStringLiteral("10.2.2.2"));
        // The user typed after the bad port is not written, so EVA stays.
        QCOMPARE(ini.leerTexto(s, prefijo + "Usuario"), QStringLiteral("EVA"));
    }

    // The main window's push: each reply and what it does to the retry flag.
    void respuestasDelEnvio_data() {
        // Per case: the peer's reply, whether the peer closes on reading, the retry flag before
        // and after, the final status, and the end of the last log line (empty means it is not
        // checked).
        QTest::addColumn<QByteArray>("respuesta");
        QTest::addColumn<bool>("cerrar");
        QTest::addColumn<bool>("reintentarAntes");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<bool>("reintentarDespues");
        QTest::addColumn<QString>("linea");
        QTest::newRow("final") << finalServidor << false << true << "Datos enviados correctamente."
                               << false << " IP enviada correctamente al servidor remoto";
        QTest::newRow("contraseña")
            << contrasenaNoValida << false << false << "Error en la contraseña." << true
            << " Error en la conexión con 127.0.0.1, la contraseña para el usuario ANA no es "
               "correcta";
        // A missing user leaves the retry flag as it was: false stays false here, and the next
        // case shows true stays true.
        QTest::newRow("no existe deja la marca")
            << usuarioNoExiste << false << false
            << "El usuario no existe en el servidor especificado." << false
            << " Error en la conexión con 127.0.0.1, el usuario ANA no existe";
        QTest::newRow("no existe con la marca puesta")
            << usuarioNoExiste << false << true
            << "El usuario no existe en el servidor especificado." << true
            << " Error en la conexión con 127.0.0.1, el usuario ANA no existe";
        // The peer closes after the first read with nothing sent; this counts as a connection
        // error and sets the flag, and no log line is checked.
        QTest::newRow("el servidor cierra sin responder")
            << QByteArray() << true << false << "Error en la conexión a 127.0.0.1" << true
            << QString();
    }
    // Points the main window's push at the peer through the settings, with file logging on, then
    // checks status, the message sent, the flag and the last log line.
    void respuestasDelEnvio() {
        QFETCH(QByteArray, respuesta);
        QFETCH(bool, cerrar);
        QFETCH(bool, reintentarAntes);
        QFETCH(QString, estado);
        QFETCH(bool, reintentarDespues);
        QFETCH(QString, linea);
        PeerGuionado peer;
        peer.respuesta = respuesta;
        peer.cerrarAlLeer = cerrar;
        FicheroIni ini = e_->ini();
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), peer.puerto());
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"), QStringLiteral("ANA"));
        ini.escribirCifrado(seccion::servidorIPs, QStringLiteral("Contraseña"),
                            QStringLiteral("pw"), semilla);
        auto w = e_->crear();
        w->socEnvio->ponerTiempos({100, 5000, 5000});
        // The flag is preset per case, so the cases can show whether a reply sets it, clears it or
        // leaves it.
        w->reintentarPCRemoto = reintentarAntes;
        // iniciarEnvioPCRemoto pushes this address, which is what the first read is compared with.
        ConfiguracionGlobal.ipActual = QStringLiteral("203.0.113.9");
        w->iniciarEnvioPCRemoto();
        // The start status is set at once, before any reply arrives.
        QCOMPARE(w->estado(0), QStringLiteral("Guardando IP pública en PC remoto"));
        QTRY_COMPARE_WITH_TIMEOUT(w->estado(0), estado, 5000);
        // value(0) gives an empty array if the peer read nothing, so the comparison fails instead
        // of indexing out of range.
        QCOMPARE(peer.lecturas.value(0), mensajeDatos("ANA", "203.0.113.9", "pw"));
        QCOMPARE(w->reintentarPCRemoto, reintentarDespues);
        if (!linea.isEmpty()) {
            QVERIFY2(w->mLog->lineas().last().endsWith(linea),
                     qPrintable(w->mLog->lineas().last()));
        }
        // After every outcome, error or close included, the client is no longer active.
        QVERIFY(!w->socEnvio->activo());
    }

    // A registration the server turns away (past its rate in all) drops the connection
    // without an answer: the main window's push counts it as failed and tries again at the
    // next check, which gets in once the period has passed. (Before, the server answered
    // "PASOUSUARIONOEXISTE", which leaves the retry flag alone: the PC never tried again.)
    void registroRechazadoSeReintenta() {
        // The store lives in the environment's folder, so it starts empty and is read back
        // directly with AlmacenIPs.
        const QString almacen = e_->dir.filePath(QStringLiteral("IPs.ini"));
        ServidorIPs servidor;
        ServidorIPs::Limites l;
        // No base users and one registration in total per 3000 ms period, so the other PC's
        // registration uses up the first period.
        l.usuariosBase = 0;
        l.registrosGlobales = 1;
        l.periodoRegistrosMs = 3000;
        servidor.ponerLimites(l);
        // Port 0 lets the system pick one; puerto() reads back the real port for the client and
        // the settings.
        servidor.activar(0, almacen, semilla);
        // Another PC takes the period's registration.
        QCOMPARE(conversarCon(servidor.puerto(), mensajeDatos("OTRO", "192.0.2.1", "x"), "OTRO"),
                 finalServidor);
        // Started after the other registration, so its elapsed time is at most the time since the
        // period began.
        QElapsedTimer periodo;
        periodo.start();
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), servidor.puerto());
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"), QStringLiteral("ANA"));
        ini.escribirCifrado(seccion::servidorIPs, QStringLiteral("Contraseña"),
                            QStringLiteral("pw"), semilla);
        auto w = e_->crear();
        w->socEnvio->ponerTiempos({100, 5000, 5000});
        ConfiguracionGlobal.ipActual = QStringLiteral("203.0.113.9");
        w->iniciarEnvioPCRemoto();
        QTRY_COMPARE_WITH_TIMEOUT(w->estado(0), QStringLiteral("Error en la conexión a 127.0.0.1"),
                                  5000);
        QVERIFY(w->reintentarPCRemoto);
        // The rejected push stored nothing for ANA.
        QVERIFY(!AlmacenIPs(almacen, semilla).buscar("ANA"));
        // The next checks, until the period is over.
        int intentos = 1;
        // Retries every 500 ms or so while the flag stays set, up to 15 s from the start of the
        // period, which is well over the 3000 ms period.
        while (w->reintentarPCRemoto && periodo.elapsed() < 15000) {
            QTest::qWait(500);
            ++intentos;
            w->iniciarEnvioPCRemoto();
            // Each try waits for one of the two statuses a push can end in here.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return w->estado(0) == QStringLiteral("Datos enviados correctamente.") ||
                           w->estado(0) == QStringLiteral("Error en la conexión a 127.0.0.1");
                },
                5000));
        }
        // Reports how many tries and how long it took before the registration got in, for the
        // run's output.
        qInfo("registro rechazado: el envío entra al intento %d, a los %lld ms", intentos,
              periodo.elapsed());
        QCOMPARE(w->estado(0), QStringLiteral("Datos enviados correctamente."));
        QVERIFY(!w->reintentarPCRemoto);
        // The late push stored ANA with the address the window sent.
        QCOMPARE(AlmacenIPs(almacen, semilla).buscar("ANA")->ip, QByteArray("203.0.113.9"));
    }

    // A hostile or impersonated server that floods the push client with 64-KB blocks while
    // it pauses: what the client keeps stays bounded and the push fails (it is retried).
    void servidorQueInunda() {
        // A plain POSIX socket whose non-blocking send fills the kernel buffer as fast as the
        // client drains it.
        const int escucha = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof a;
        QVERIFY(::bind(escucha, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        QVERIFY(::listen(escucha, 4) == 0);
        // Bound to port 0 on loopback; getsockname returns the port the kernel chose, and largo is
        // both an input and an output here.
        QVERIFY(::getsockname(escucha, reinterpret_cast<sockaddr*>(&a), &largo) == 0);
        const quint16 puerto = ntohs(a.sin_port);
        int conexion = -1;
        qint64 enviados = 0;
        const QByteArray bloque(64 * 1024, 'Z');
        // 256 MiB caps the flood, so the loop ends even if the client keeps reading.
        constexpr qint64 tope = 256LL * 1024 * 1024; // the flood ends by itself
        QTimer inundar;
        // Until a client connects, each tick tries a non-blocking accept, which returns -1 and is
        // tried again next tick. After that, each tick sends 64 KiB blocks until the socket buffer
        // is full (send returns -1) or the cap is reached.
        QObject::connect(&inundar, &QTimer::timeout, [&] {
            if (conexion < 0) {
                conexion = ::accept4(escucha, nullptr, nullptr, SOCK_NONBLOCK);
                return;
            }
            while (enviados < tope) {
                const ssize_t n = ::send(conexion, bloque.constData(), size_t(bloque.size()),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) {
                    break;
                }
                enviados += n;
            }
        });
        ::fcntl(escucha, F_SETFL, O_NONBLOCK);
        inundar.start(1);

        ClienteIPs cliente;
        // Here the first timing is 2000, so the client pauses while the flood keeps arriving.
        cliente.ponerTiempos({2000, 5000, 5000});
        QSignalSpy errores(&cliente, &ClienteIPs::error);
        QSignalSpy leidos(&cliente, &ClienteIPs::leido);
        // Memory before the push, then sampled every 20 ms; maximo keeps the peak.
        const qint64 antes = rssKiB();
        qint64 maximo = antes;
        QTimer medir;
        QObject::connect(&medir, &QTimer::timeout, [&] { maximo = std::max(maximo, rssKiB()); });
        medir.start(20);
        // Host, port, mode, user, password and the IP to push, in that order.
        cliente.iniciar({QStringLiteral("127.0.0.1"), puerto, ClienteIPs::Modo::Envio,
                         QStringLiteral("ANA"), QStringLiteral("pw"), QStringLiteral("1.2.3.4")});
        // The push fails with exactly one error within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(errores.size(), 1, 10000);
        medir.stop();
        inundar.stop();
        maximo = std::max(maximo, rssKiB());
        qInfo("servidor que inunda: %lld KiB enviados; memoria del cliente +%lld KiB",
              enviados / 1024, maximo - antes);
        QVERIFY(!cliente.activo());
        // Every reply the client passed on is no longer than maximoRespuesta bytes.
        for (const auto& l : leidos) {
            QVERIFY(l[0].toByteArray().size() <= ClienteIPs::maximoRespuesta);
        }
        // 16 * 1024 KiB is 16 MiB of growth at most, against up to 256 MiB sent.
        QVERIFY2(maximo - antes < 16 * 1024, qPrintable(QString::number(maximo - antes)));
        if (conexion >= 0) {
            ::close(conexion);
        }
        ::close(escucha);
    }

    // A junk flood against the server of the main window: the user's log keeps its history,
    // the lines the peers cause stay few, and one line tells what was left out.
    void inundacionDelRegistro() {
        // 2000 lines of history are written to the log file before the window exists, and they are
        // checked again at the end.
        QStringList historia;
        for (int i = 0; i < 2000; ++i) {
            historia << RegistroSucesos::lineaSuceso(QStringLiteral(" historia %1").arg(i));
        }
        soporte::escribirBytes(e_->rutas().log, soporte::bytesLog(historia));
        FicheroIni ini = e_->ini();
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        // The probe server takes a free port and releases it when the block ends, so the window's
        // server can listen on it.
        quint16 libre = 0;
        {
            QTcpServer sonda;
            QVERIFY(sonda.listen(QHostAddress::Any));
            libre = sonda.serverPort();
        }
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), libre);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Fichero"),
                          e_->dir.filePath(QStringLiteral("IPs.ini")));
        auto w = e_->crear();
        QVERIFY(w->socServidorIP->activo());
        // File size before the flood, so only the growth is measured.
        const qint64 tamanoAntes = QFileInfo(e_->rutas().log).size();
        QElapsedTimer t;
        t.start();
        int lecturas = 0;
        std::vector<std::unique_ptr<ClientePrueba>> inundadores;
        for (int i = 0; i < 4; ++i) {
            inundadores.push_back(std::make_unique<ClientePrueba>());
            QVERIFY(inundadores.back()->conectar(w->socServidorIP->puerto()));
        }
        // For 3 s, each of the four connections sends a distinct junk message about every 2 ms;
        // lecturas counts sends, not server reads.
        while (t.elapsed() < 3000) {
            for (auto& c : inundadores) {
                c->enviar("BASURA" + QByteArray::number(lecturas++));
            }
            QTest::qWait(2);
        }
        QTest::qWait(1500); // the last save of the log
        const qint64 escritos = QFileInfo(e_->rutas().log).size() - tamanoAntes;
        qInfo("inundación: %d lecturas en %lld ms; log.txt creció %lld bytes", lecturas,
              t.elapsed(), escritos);
        // More than 500 sends shows the flood really happened.
        QVERIFY(lecturas > 500);
        const QStringList l = w->mLog->lineas();
        // Peer-caused lines are counted by the two texts they carry: per-message reception and
        // per-connection establishment.
        const qsizetype deLaRed =
            l.filter(QStringLiteral("Recibiendo datos, desde")).size() +
            l.filter(QStringLiteral("Conexión establecida para almacenar")).size();
        QVERIFY2(deLaRed <= LimiteSucesos::porOrigenPorDefecto,
                 qPrintable(QString::number(deLaRed)));
        // Growth under 64 KiB, however many messages came in.
        QVERIFY2(escritos < 64 * 1024, qPrintable(QString::number(escritos)));
        // The history is all there.
        QStringList fichero;
        QVERIFY(RegistroSucesos::leerLineas(e_->rutas().log, &fichero));
        // The first 2000 lines of the file are still the history, in the same order.
        QCOMPARE(fichero.mid(0, historia.size()), historia);
        // The period's end sums up what was left out.
        w->socServidorIP->cerrarPeriodoSucesos();
        const QStringList resumen =
            w->mLog->lineas().filter(QStringLiteral(" mensajes más de 127.0.0.1 no registrados"));
        QCOMPARE(resumen.size(), 1);
        // Takes the first word after "… "; "… 812 mensajes más de …", for example, gives 812.
        const qint64 omitidos =
            resumen[0].section(QStringLiteral("… "), 1).section(' ', 0, 0).toLongLong();
        // Reads that TCP joined count once: at most one line per send and connection.
        QVERIFY2(omitidos > 0 && omitidos + deLaRed <= lecturas + 4,
                 qPrintable(resumen[0] + QStringLiteral(" / %1").arg(lecturas)));
    }

    // A store that cannot be read fails every message: its error lines share the peers'
    // budget (as their own origin), so a client retrying does not fill the log; one line sums
    // up the rest.
    void erroresDelAlmacenLimitados() {
        // A folder with the store's name, so opening it as a file fails on every message.
        const QString carpeta = e_->dir.filePath(QStringLiteral("IPs.ini"));
        QVERIFY(QDir().mkpath(carpeta)); // a folder where the store should be
        FicheroIni ini = e_->ini();
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        quint16 libre = 0;
        {
            QTcpServer sonda;
            QVERIFY(sonda.listen(QHostAddress::Any));
            libre = sonda.serverPort();
        }
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), libre);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Fichero"), carpeta);
        auto w = e_->crear();
        QVERIFY(w->socServidorIP->activo());
        // Counts the file errors the server lets through, separately from what reaches the log.
        QSignalSpy errores(w->socServidorIP, &ServidorIPs::errorFichero);
        constexpr int mensajes = 30;
        // 30 separate connections, each sending an obtain request and waiting up to 10 s for the
        // server to close it.
        for (int i = 0; i < mensajes; ++i) {
            ClientePrueba c;
            QVERIFY(c.conectar(libre));
            c.enviar(protocolo::mensajeObtenerIP(QStringLiteral("ANA"), QStringLiteral("pw")));
            QVERIFY(c.cerradoPorServidor(10000));
        }
        // The server lets through only what the budget admits; the rest waits for the summary.
        QVERIFY2(!errores.isEmpty() && errores.size() <= LimiteSucesos::porOrigenPorDefecto,
                 qPrintable(QString::number(errores.size())));
        // Collects the log lines that contain the text of the first error emitted.
        const auto lineasDeError = [&] {
            QStringList r;
            for (const QString& l : w->mLog->lineas()) {
                if (l.contains(errores[0][0].toString())) {
                    r << l;
                }
            }
            return r;
        };
        QVERIFY2(!lineasDeError().isEmpty() &&
                     lineasDeError().size() <= LimiteSucesos::porOrigenPorDefecto,
                 qPrintable(lineasDeError().join(u'\n')));
        const int escritas = int(lineasDeError().size());
        w->socServidorIP->cerrarPeriodoSucesos();
        // The summary must count the messages whose error lines were left out: with 5 lines
        // written, for example, it counts 30 - 5 = 25 for the store's path.
        const QString resumen = LimiteSucesos::lineaResumen(mensajes - escritas, carpeta);
        const QStringList l = w->mLog->lineas();
        QVERIFY2(
            std::any_of(l.begin(), l.end(), [&](const QString& x) { return x.endsWith(resumen); }),
            qPrintable(l.join(u'\n')));
    }

    void servidorDesdeLaVentana() {
        // Holds the configured port, so the window's server cannot start on it.
        QTcpServer ocupante;
        QVERIFY(ocupante.listen(QHostAddress::Any));
        FicheroIni ini = e_->ini();
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), ocupante.serverPort());
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        soporte::CapturaMensajes avisos;
        auto w = e_->crear();
        // A port in use: the error box, the option stays checked, nothing listens.
        QCOMPARE(avisos.recibidos().size(), 1);
        // One error box that names the port.
        QVERIFY(avisos.recibidos()[0].texto.contains(QString::number(ocupante.serverPort())));
        QVERIFY(w->opServidorIP->isChecked());
        QVERIFY(!w->socServidorIP->activo());
        const quint16 puerto = ocupante.serverPort();
        // Frees the port before the option is toggled.
        ocupante.close();

        // Unchecking and checking again restarts it on the configured port.
        w->opServidorIP->click();
        QVERIFY(!w->socServidorIP->activo());
        w->opServidorIP->click();
        QVERIFY(w->socServidorIP->activo());
        QCOMPARE(w->socServidorIP->puerto(), puerto);
        {
            ClientePrueba c;
            QVERIFY(c.conectar(w->socServidorIP->puerto()));
            // The status follows the conversation: connected, then receiving, then finished after
            // the client leaves the block.
            QTRY_COMPARE(w->estado(0),
                         QStringLiteral("Cliente conectado para guardar IP: 127.0.0.1"));
            c.enviar(mensajeDatos("LUIS", "1.2.3.4", "secreta"));
            QTRY_COMPARE(w->estado(0), QStringLiteral("Recibiendo datos desde 127.0.0.1"));
            c.enviar(mensajeFinal("LUIS"));
            QCOMPARE(c.esperar(), finalServidor);
        }
        QTRY_COMPARE(w->estado(0), QStringLiteral("Conexión finalizada para IP externa"));
        const QStringList l = w->mLog->lineas();
        // Exactly one connection line, and the received-data line appears once.
        QCOMPARE(l.filter(QStringLiteral(
                              " Conexión establecida para almacenar IP externa, desde 127.0.0.1"))
                     .size(),
                 1);
        QVERIFY(
            l.filter(QStringLiteral("Comando: PASODATOS Datos recibidos: PASODATOSLUIS")).size() ==
            1);
        // Neither the password nor the final message reaches the log.
        QVERIFY(l.filter(QStringLiteral("secreta")).isEmpty());
        QVERIFY(l.filter(QStringLiteral("PASOFINAL")).isEmpty());
        QVERIFY(l.last().endsWith(QStringLiteral(" Conexión finalizada para IP externa")));
        // With no file configured, the store is created at the default path in the environment's
        // folder.
        QVERIFY(QFile::exists(e_->rutas().carpeta + QStringLiteral("/IPs.ini")));
    }

    // Checks the server dialog's defaults, then a save, then a bad port followed by an empty port.
    void dialogoDelServidor() {
        const QString& s = seccion::servidorIPs;
        const QString defecto = e_->rutas().carpeta + QStringLiteral("/IPs.ini");
        {
            // With no keys stored, the dialog shows port 9955 and the default path passed in.
            TformConfigurarServidorGuardarIP d(e_->rutas().ini, defecto);
            QCOMPARE(d.windowTitle(), QStringLiteral("Servidor IPs"));
            QCOMPARE(d.txtPuerto->text(), QStringLiteral("9955"));
            QCOMPARE(d.txtRuta->text(), defecto);
            QCOMPARE(d.SaveDialog1->windowTitle(), QStringLiteral("Fichero para guardar IPs"));
            QCOMPARE(d.SaveDialog1->defaultSuffix(), QStringLiteral("ini"));
            d.txtPuerto->setText(QStringLiteral("7000"));
            d.txtRuta->setText(QStringLiteral("/tmp/otro.ini"));
            // Save writes both the port and the path.
            d.bGuardar->click();
        }
        FicheroIni ini = e_->ini();
        QCOMPARE(ini.leerEntero(s, QStringLiteral("Puerto"), 0), 7000);
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Fichero")), QStringLiteral("/tmp/otro.ini"));
        {
            soporte::CapturaMensajes avisos;
            TformConfigurarServidorGuardarIP d(e_->rutas().ini, defecto);
            d.show();
            // A port that is not a number gives one warning, writes nothing, and leaves the dialog
            // open.
            d.txtPuerto->setText(QStringLiteral("siete"));
            d.txtRuta->setText(QStringLiteral("/tmp/no.ini"));
            d.bGuardar->click();
            QCOMPARE(avisos.recibidos().size(), 1);
            QVERIFY(d.isVisible()); // nothing written, still open
            // An empty port saves only the path, so the stored port stays 7000.
            d.txtPuerto->clear();
            d.bGuardar->click();
        }
        QCOMPARE(ini.leerEntero(s, QStringLiteral("Puerto"), 0), 7000);
        QCOMPARE(ini.leerTexto(s, QStringLiteral("Fichero")), QStringLiteral("/tmp/no.ini"));
    }
};

QTEST_MAIN(TstCliente)
#include "tst_cliente.moc"
