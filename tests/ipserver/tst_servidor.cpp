// The IP server over real loopback sockets: its replies, its store file and how it stands up
// to hostile peers.
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "ClientePrueba.h"
#include "Errores.h"
#include "FicheroIni.h"
#include "Protocolo.h"
#include "ServidorIPs.h"
#include "Soporte.h"
#include "Texto.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace protocolo;

namespace {

const std::uint32_t semilla = semillaConfiguracionPorDefecto;

// A scrambled password as the store keeps it: its bytes, or escaped when a line could not
// carry them.
QByteArray guardada(const QByteArray& contrasena) {
    const QByteArray c = cifrarBytes(contrasena, semilla);
    const bool plana = !c.contains('\0') && !c.contains('\r') && !c.contains('\n') &&
                       !c.startsWith(' ') && !c.endsWith(' ') && !c.startsWith('\t') &&
                       !c.endsWith('\t') && !c.startsWith('"') && !c.startsWith('\'');
    return plana ? c : "{hex}" + c.toHex().toUpper();
}

} // namespace

class TstServidor : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ServidorIPs> servidor_;
    QByteArray fecha_ = "14/12/2008";
    QByteArray hora_ = "18:05:31";

    QString ruta() const { return dir_->filePath(QStringLiteral("IPs.ini")); }
    QByteArray fichero() const { return soporte::leerBytes(ruta()); }

    // The cases here read the store file right after each push, so every batch rewrites it
    // (no journal); tst_diario has the journal's cases.
    void arrancar(ServidorIPs::Limites limites = {}) {
        limites.consolidacionMs = 0;
        servidor_ = std::make_unique<ServidorIPs>();
        servidor_->ponerLimites(limites);
        servidor_->ponerReloj([this] { return fecha_; }, [this] { return hora_; });
        servidor_->activar(0, ruta(), semilla);
        QVERIFY(servidor_->activo());
    }

    // One conversation with the server's own pauses left out: the command, then its
    // "PASOFINAL". Returns every reply, separated by "|".
    QByteArray conversar(const QByteArray& comando, const QByteArray& usuario) {
        return conversarCon(servidor_->puerto(), comando, usuario);
    }
    // "PASOFINAL" alone on a fresh connection.
    QByteArray soloFinal() {
        ClientePrueba c;
        if (!c.conectar(servidor_->puerto())) {
            return "sin conexión";
        }
        c.enviar("PASOFINAL");
        return c.esperar();
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        fecha_ = "14/12/2008";
        hora_ = "18:05:31";
    }
    void cleanup() {
        servidor_.reset();
        dir_.reset();
    }

    void primerEnvioCreaLaSeccion() {
        arrancar();
        // No reply to an accepted push before the "PASOFINALSERVIDOR".
        QCOMPARE(conversar(mensajeDatos("JUAN", "192.0.2.15", "clave"), "JUAN"), finalServidor);
        QCOMPARE(fichero(), seccionGuardada("JUAN", "clave", "192.0.2.15"));
        // The settings file class reads the store the same way.
        const FicheroIni ini(ruta());
        QCOMPARE(ini.leerCifrado("JUAN", QStringLiteral("Contraseña"), semilla),
                 QStringLiteral("clave"));
    }

    void segundoEnvioCambiaIPFechaYHora() {
        arrancar();
        conversar(mensajeDatos("JUAN", "192.0.2.15", "clave"), "JUAN");
        fecha_ = "15/12/2008";
        hora_ = "09:00:01";
        QCOMPARE(conversar(mensajeDatos("JUAN", "198.51.100.4", "clave"), "JUAN"), finalServidor);
        QCOMPARE(fichero(),
                 seccionGuardada("JUAN", "clave", "198.51.100.4", "15/12/2008", "09:00:01"));
    }

    void contrasenaErroneaNoTocaElFichero() {
        arrancar();
        conversar(mensajeDatos("JUAN", "192.0.2.15", "clave"), "JUAN");
        const QByteArray antes = fichero();
        QCOMPARE(conversar(mensajeDatos("JUAN", "203.0.113.9", "Clave"), "JUAN"),
                 contrasenaNoValida + '|' + finalServidor);
        QCOMPARE(fichero(), antes);
    }

    void contrasenaGuardadaVaciaAcepta() {
        soporte::escribirBytes(ruta(), "; a mano\r\n[ANA]\r\nNombre=ANA\r\nOtro=1\r\n\r\n[BEA]\r\n"
                                       "Nombre=BEA\r\n");
        arrancar();
        QCOMPARE(conversar(mensajeDatos("ana", "10.0.0.1", "nueva"), "ana"), finalServidor);
        // The keys go after the section's last key; every other line stays as it was.
        QCOMPARE(fichero(), QByteArray("; a mano\r\n[ANA]\r\nNombre=ANA\r\nOtro=1\r\nContrase\xF1"
                                       "a=") +
                                guardada("nueva") +
                                "\r\nIP=10.0.0.1\r\nFecha cambio=14/12/2008\r\nHora cambio="
                                "18:05:31\r\n\r\n[BEA]\r\nNombre=BEA\r\n");
        // The password it carried is the user's now.
        QCOMPARE(conversar(mensajeDatos("ANA", "10.0.0.2", "otra"), "ANA"),
                 contrasenaNoValida + '|' + finalServidor);
    }

    void obtener_data() {
        QTest::addColumn<QByteArray>("usuario");
        QTest::addColumn<QByteArray>("contrasena");
        QTest::addColumn<QByteArray>("respuesta");
        QTest::newRow("correcta") << QByteArray("JUAN") << QByteArray("clave")
                                  << mensajeIP("192.0.2.15", "14/12/2008", "18:05:31");
        QTest::newRow("minúsculas") << QByteArray("juan") << QByteArray("clave")
                                    << mensajeIP("192.0.2.15", "14/12/2008", "18:05:31");
        QTest::newRow("acentos en minúsculas") << QByteArray("jos\xE9 mar\xED"
                                                             "a")
                                               << QByteArray("x") << mensajeIP("1.1.1.1", "d", "h");
        QTest::newRow("mayúsculas en la contraseña cuentan")
            << QByteArray("JUAN") << QByteArray("Clave") << contrasenaNoValida;
        QTest::newRow("no existe") << QByteArray("PEDRO") << QByteArray("clave") << usuarioNoExiste;
        QTest::newRow("sección sin Nombre no existe")
            << QByteArray("HUECO") << QByteArray() << usuarioNoExiste;
        QTest::newRow("sin IP todavía: 48 blancos")
            << QByteArray("NUEVO") << QByteArray() << QByteArray("PASOIP") + QByteArray(48, ' ');
        QTest::newRow("vacía solo con vacía")
            << QByteArray("NUEVO") << QByteArray("x") << contrasenaNoValida;
    }
    void obtener() {
        QFETCH(QByteArray, usuario);
        QFETCH(QByteArray, contrasena);
        QFETCH(QByteArray, respuesta);
        soporte::escribirBytes(ruta(), seccionGuardada("JUAN", "clave", "192.0.2.15") +
                                           seccionGuardada("JOS\xC9 MAR\xCD"
                                                           "A",
                                                           "x", "1.1.1.1", "d", "h") +
                                           "[HUECO]\r\nIP=9.9.9.9\r\n[NUEVO]\r\nNombre=NUEVO\r\n");
        arrancar();
        const QByteArray antes = fichero();
        QCOMPARE(
            conversar(mensajeObtenerIP(texto::desdeAnsi(usuario), texto::desdeAnsi(contrasena)),
                      usuario),
            respuesta + '|' + finalServidor);
        QCOMPARE(fichero(), antes);
    }

    void comandoDesconocidoSeRegistraSinRespuesta() {
        arrancar();
        QSignalSpy atendidos(servidor_.get(), &ServidorIPs::mensajeAtendido);
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        c.enviar("HOLA\r\n\x01\\");
        QCOMPARE(c.durante(300), QByteArray());
        QCOMPARE(atendidos.size(), 1);
        QCOMPARE(atendidos[0][1].toByteArray(), QByteArray("HOLA\r\n\x01\\"));
        QCOMPARE(
            ServidorIPs::lineaMensaje(atendidos[0][0].toString(), atendidos[0][1].toByteArray()),
            QStringLiteral(" Recibiendo datos, desde 127.0.0.1 -> Comando: HOLA\\x0D\\x0A"
                           "\\x01\\\\ Datos recibidos: HOLA\\x0D\\x0A\\x01\\\\"));
        // "PASOFINAL" is answered and not logged.
        c.enviar("PASOFINAL");
        QCOMPARE(c.esperar(), finalServidor);
        QCOMPARE(atendidos.size(), 1);
        QVERIFY(!QFile::exists(ruta()));
    }

    void lineaSinContrasena() {
        QCOMPARE(ServidorIPs::lineaMensaje(QStringLiteral("10.0.0.1"),
                                           mensajeDatos("JUAN", "1.2.3.4", "secreta")),
                 QStringLiteral(" Recibiendo datos, desde 10.0.0.1 -> Comando: PASODATOS Datos "
                                "recibidos: PASODATOSJUAN            1.2.3.4         "));
        QVERIFY(!ServidorIPs::lineaMensaje(QStringLiteral("x"), mensajeObtenerIP("A", "secreta"))
                     .contains(QStringLiteral("secreta")));
    }

    // The texts a peer's address is logged and counted under: dotted IPv4 (mapped addresses
    // too, every octet width), IPv6 as Qt writes it, and an IPv6 address's /64 as its group.
    void textoYGrupoDeDirecciones_data() {
        QTest::addColumn<QString>("direccion");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("grupo");
        QTest::addColumn<QStringList>("niveles");
        for (const char* v4 : {"0.0.0.0", "127.0.0.2", "10.20.30.40", "99.100.199.200", "192.0.2.9",
                               "255.255.255.255", "1.10.100.255"}) {
            const QString t = QString::fromLatin1(v4);
            QTest::newRow(v4) << t << t << t << QStringList{t};
            QTest::newRow(qPrintable("::ffff:" + t)) << "::ffff:" + t << t << t << QStringList{t};
        }
        QTest::newRow("IPv6") << QStringLiteral("2001:db8:1:2:3:4:5:6")
                              << QStringLiteral("2001:db8:1:2:3:4:5:6")
                              << QStringLiteral("2001:db8:1:2::/64")
                              << QStringList{"2001:db8:1:2::/64", "2001:db8:1::/56",
                                             "2001:db8:1::/48"};
        QTest::newRow("IPv6 de una /56")
            << QStringLiteral("2001:db8:abcd:12ff:1::9")
            << QStringLiteral("2001:db8:abcd:12ff:1::9")
            << QStringLiteral("2001:db8:abcd:12ff::/64")
            << QStringList{"2001:db8:abcd:12ff::/64", "2001:db8:abcd:1200::/56",
                           "2001:db8:abcd::/48"};
        QTest::newRow("loopback v6")
            << QStringLiteral("::1") << QStringLiteral("::1") << QStringLiteral("::/64")
            << QStringList{"::/64", "::/56", "::/48"};
    }
    void textoYGrupoDeDirecciones() {
        QFETCH(QString, direccion);
        QFETCH(QString, texto);
        QFETCH(QString, grupo);
        QFETCH(QStringList, niveles);
        const QHostAddress a(direccion);
        QVERIFY(!a.isNull());
        QCOMPARE(ServidorIPs::textoDireccion(a), texto);
        QCOMPARE(ServidorIPs::grupoDe(a), grupo);
        QCOMPARE(ServidorIPs::nivelesDe(a), niveles);
    }

    // Names and junk that would reach the INI structure: nothing but the named user's section
    // may change, and no other section may appear.
    void nombresHostiles_data() {
        QTest::addColumn<QByteArray>("mensaje");
        QTest::addColumn<QByteArray>("respuesta");
        const QByteArray ip = campo("1.2.3.4");
        auto datos = [&](const QByteArray& campoUsuario) {
            return comandoDatos + campoUsuario + ip + "x";
        };
        QTest::newRow("corchete de cierre") << datos("ANA]\r\n[BEA   ") << usuarioNoExiste;
        QTest::newRow("cabecera entera") << datos(campo("[BEA]")) << usuarioNoExiste;
        QTest::newRow("igual") << datos(campo("BEA=1")) << usuarioNoExiste;
        QTest::newRow("salto de línea") << datos("Z\r\nNombre=Z\r\nX") << usuarioNoExiste;
        QTest::newRow("byte cero") << datos(QByteArray("ANA\0XYZ         ", 16)) << usuarioNoExiste;
        QTest::newRow("punto y coma delante") << datos(campo(";ANA")) << usuarioNoExiste;
        QTest::newRow("tabulador dentro") << datos(campo("AN\tA")) << usuarioNoExiste;
        QTest::newRow("solo blancos") << datos(campo("")) << usuarioNoExiste;
        QTest::newRow("fetch con corchete")
            << comandoObtenerIP + campo("ANA]") + "x" << usuarioNoExiste;
        QTest::newRow("basura larga") << QByteArray(3000, '[') << QByteArray();
        QTest::newRow("basura binaria")
            << QByteArray("\0\r\n[ANA]\r\nNombre=X", 18) << QByteArray();
    }
    void nombresHostiles() {
        QFETCH(QByteArray, mensaje);
        QFETCH(QByteArray, respuesta);
        const QByteArray inicial =
            seccionGuardada("ANA", "a", "10.0.0.1") + seccionGuardada("BEA", "b", "10.0.0.2");
        soporte::escribirBytes(ruta(), inicial);
        arrancar();
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        c.enviar(mensaje);
        QCOMPARE(respuesta.isEmpty() ? c.durante(300) : c.esperar(), respuesta);
        QTest::qWait(50);
        QCOMPARE(fichero(), inicial);
        // The server still answers.
        c.enviar("PASOFINAL");
        QCOMPARE(c.esperar(), finalServidor);
    }

    // Values the INI file cannot hold as they came stay inside their own key.
    void valoresDificilesDeUnUsuarioLegitimo() {
        soporte::escribirBytes(ruta(), seccionGuardada("ANA", "a", "10.0.0.1"));
        arrancar();
        const QByteArray contrasena("  \"a\r\n[B]\0=  \"", 14);
        const QByteArray mensaje = comandoDatos +
                                   campo("JOS\xC9 MAR\xCD"
                                         "A") +
                                   "1.2\r\n[X]=3      " + contrasena;
        QCOMPARE(conversar(mensaje, "JOS\xC9 MAR\xCD"
                                    "A"),
                 finalServidor);
        const QByteArray f = fichero();
        QVERIFY2(f.startsWith(seccionGuardada("ANA", "a", "10.0.0.1")), f.constData());
        QCOMPARE(f.count("\r\n["), 1); // ANA's header has none before it: two sections
        QVERIFY(f.contains("\r\nIP=1.2??[X]=3\r\n"));
        // The scrambled password comes back whole, through the settings file class too.
        QCOMPARE(FicheroIni(ruta()).leerCifrado(texto::desdeAnsi("JOS\xC9 MAR\xCD"
                                                                 "A"),
                                                QStringLiteral("Contraseña"), semilla),
                 texto::desdeAnsi(contrasena));
        QCOMPARE(conversar(mensajeObtenerIP(texto::desdeAnsi("jos\xE9 mar\xED"
                                                             "a"),
                                            texto::desdeAnsi(contrasena)),
                           "JOSE"),
                 mensajeIP("1.2??[X]=3", "14/12/2008", "18:05:31") + '|' + finalServidor);
    }

    // A push and its "PASOFINAL" in one read: both answered, and the push is on disk before
    // the reply that tells of its success.
    void envioYFinalJuntos() {
        arrancar();
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        QByteArray enDisco;
        QObject::connect(&c.s, &QTcpSocket::readyRead, [&] { enDisco = fichero(); });
        c.enviar(mensajeDatos("JUAN", "192.0.2.15", "clave") + mensajeFinal("JUAN"));
        QCOMPARE(c.esperar(), finalServidor);
        QCOMPARE(enDisco, seccionGuardada("JUAN", "clave", "192.0.2.15"));
    }

    // A hand edit is read once the file has stood unchanged for a moment; a push that comes
    // after the edit goes on top of it.
    void edicionAManoSeVeAlAsentarse() {
        ServidorIPs::Limites l;
        l.reposoEdicionMs = 300;
        arrancar(l);
        conversar(mensajeDatos("JUAN", "192.0.2.15", "clave"), "JUAN");
        // Same size, same file, written in place.
        QByteArray editado = fichero();
        editado.replace("IP=192.0.2.15", "IP=192.0.2.99");
        QFile f(ruta());
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(editado);
        f.close();
        QTRY_COMPARE_WITH_TIMEOUT(
            conversar(mensajeObtenerIP("JUAN", "clave"), "JUAN"),
            mensajeIP("192.0.2.99", "14/12/2008", "18:05:31") + '|' + finalServidor, 10000);
        // A new user added by hand, and a push right after it: the push waits for the edit to
        // settle and then goes on top of it.
        soporte::escribirBytes(ruta(), editado + seccionGuardada("LUIS", "l", "5.5.5.5"));
        QTest::qWait(50); // past the coarse clock of file times: the push is after the edit
        QCOMPARE(conversar(mensajeDatos("LUIS", "6.6.6.6", "l"), "LUIS"), finalServidor);
        QCOMPARE(fichero(), editado + seccionGuardada("LUIS", "l", "6.6.6.6"));
    }

    void puertoOcupado() {
        QTcpServer ocupante;
        QVERIFY(ocupante.listen(QHostAddress::Any));
        ServidorIPs s;
        QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, s.activar(ocupante.serverPort(), ruta(), semilla));
        QVERIFY(!s.activo());
    }

    void unFicheroQueNoSePuedeEscribirNoDaExito() {
        servidor_ = std::make_unique<ServidorIPs>();
        servidor_->activar(0, dir_->filePath(QStringLiteral("no/existe/IPs.ini")), semilla);
        QSignalSpy errores(servidor_.get(), &ServidorIPs::errorFichero);
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        c.enviar(mensajeDatos("JUAN", "1.2.3.4", "c") + mensajeFinal("JUAN"));
        // No "PASOFINALSERVIDOR": the connection is dropped instead.
        QVERIFY(c.cerradoPorServidor(5000));
        QVERIFY(!c.s.readAll().contains(finalServidor));
        QCOMPARE(errores.size(), 1);
        QVERIFY(errores[0][0].toString().contains(QStringLiteral("no/existe/IPs.ini")));
    }

    // Thousands of peers or one flooding peer cannot take the server from the others.
    void conexionesLimitadas() {
        ServidorIPs::Limites l;
        l.conexiones = 8;
        l.conexionesPorDireccion = 8;
        l.inactividadMs = 500;
        arrancar(l);
        std::vector<std::unique_ptr<ClientePrueba>> ociosos;
        for (int i = 0; i < 12; ++i) {
            ociosos.push_back(std::make_unique<ClientePrueba>());
            ociosos.back()->conectar(servidor_->puerto());
        }
        QTRY_COMPARE(servidor_->numeroConexiones(), 8);
        // Idle connections are closed after the time-out, and then others get in.
        QTRY_COMPARE_WITH_TIMEOUT(servidor_->numeroConexiones(), 0, 10000);
        QCOMPARE(soloFinal(), finalServidor);
    }

    void inundacionNoDetieneAlServidor() {
        arrancar();
        ClientePrueba inundador;
        QVERIFY(inundador.conectar(servidor_->puerto()));
        const QByteArray basura(64 * 1024, 'Z');
        for (int i = 0; i < 64 && inundador.abierto(); ++i) {
            inundador.enviar(basura); // 4 MB that never ends a message
            QCOMPARE(soloFinal(), finalServidor);
        }
    }

    void fallosRepetidosSeFrenan() {
        ServidorIPs::Limites l;
        l.fallosSinRetardo = 2;
        l.retardoBaseMs = 1000;
        arrancar(l);
        conversar(mensajeDatos("JUAN", "1.2.3.4", "clave"), "JUAN");
        QElapsedTimer t;
        for (int i = 0; i < 2; ++i) {
            t.start();
            QCOMPARE(conversar(mensajeObtenerIP("JUAN", "mala"), "JUAN"),
                     contrasenaNoValida + '|' + finalServidor);
        }
        // The third check from this address waits; "PASOFINAL" alone does not.
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        t.start();
        c.enviar(mensajeObtenerIP("JUAN", "clave"));
        QCOMPARE(c.esperar(), mensajeIP("1.2.3.4", "14/12/2008", "18:05:31"));
        QVERIFY2(t.elapsed() >= 500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(soloFinal(), finalServidor);
    }

    // A server killed at any moment leaves the store as it was before or after a write, and
    // loses no acknowledged push: its clients keep pushing, so writes (journal appends and
    // folds, or whole rewrites) follow one another when the kill comes.
    void matadoMientrasEscribe_data() {
        QTest::addColumn<int>("consolidacion");
        QTest::newRow("diario, plegado cada 50 ms") << 50;
        QTest::newRow("reescritura por lote") << 0;
    }
    void matadoMientrasEscribe() {
        QFETCH(int, consolidacion);
        QByteArray inicial;
        for (int i = 0; i < 20000; ++i) {
            inicial += seccionGuardada("U" + QByteArray::number(i), "p", "10.0.0.1");
        }
        soporte::escribirBytes(ruta(), inicial);
        const QString programa =
            QCoreApplication::applicationDirPath() + QStringLiteral("/servidor_ips_prueba");
        QVERIFY(QFile::exists(programa));
        constexpr int numClientes = 10;
        // Per client: the last address acknowledged, and the one sent and not acknowledged yet.
        QByteArray confirmada[numClientes], enCurso[numClientes];
        int cambios = 0, confirmados = 0;
        for (int vuelta = 0; vuelta < 12; ++vuelta) {
            const QByteArray antes = fichero();
            QProcess p;
            p.start(programa, {ruta(), QStringLiteral("0"), QString::number(consolidacion)});
            QVERIFY(p.waitForReadyRead(10000));
            const quint16 puerto = quint16(p.readLine().trimmed().toUInt());
            std::vector<std::unique_ptr<QTcpSocket>> clientes;
            for (int i = 0; i < numClientes; ++i) {
                auto s = std::make_unique<QTcpSocket>();
                QTcpSocket* c = s.get();
                const QString nombre = QStringLiteral("N%1").arg(i);
                auto empujar = [c, nombre, &enCurso, i, vuelta] {
                    enCurso[i] = QStringLiteral("9.%1.%2.%3")
                                     .arg(vuelta)
                                     .arg(c->localPort() / 250)
                                     .arg(c->localPort() % 250)
                                     .toLatin1();
                    c->write(mensajeDatos(nombre, QString::fromLatin1(enCurso[i]), "q") +
                             mensajeFinal(nombre));
                };
                QObject::connect(c, &QTcpSocket::connected, c, empujar);
                QObject::connect(c, &QTcpSocket::readyRead, c,
                                 [c, i, &confirmada, &enCurso, &confirmados] {
                                     if (c->readAll().contains(finalServidor)) {
                                         confirmada[i] = enCurso[i];
                                         ++confirmados;
                                         c->disconnectFromHost();
                                     }
                                 });
                QObject::connect(c, &QTcpSocket::disconnected, c, [c, puerto] {
                    c->connectToHost(QHostAddress::LocalHost, puerto);
                });
                c->connectToHost(QHostAddress::LocalHost, puerto);
                clientes.push_back(std::move(s));
            }
            QTest::qWait(QRandomGenerator::global()->bounded(100, 400));
            p.kill();
            QVERIFY(p.waitForFinished(5000));
            for (auto& c : clientes) {
                c->disconnect();
                c->abort();
            }
            // Every section whole: the file ends a section, each header has its five keys.
            const QByteArray f = fichero();
            cambios += f != antes;
            QVERIFY(f.startsWith(inicial.left(inicial.size() / 2)));
            QVERIFY(f.endsWith("\r\n"));
            const QList<QByteArray> secciones = f.split('[');
            for (qsizetype i = 1; i < secciones.size(); ++i) {
                QVERIFY2(secciones[i].endsWith("\r\n") && secciones[i].count('\n') == 6,
                         secciones[i].constData());
            }
            // What the next start reads (file and journal) holds each acknowledged push, or
            // the one sent after it.
            AlmacenIPs leido(ruta(), semilla);
            for (int i = 0; i < numClientes; ++i) {
                const auto u = leido.buscar("N" + QByteArray::number(i));
                if (confirmada[i].isEmpty()) {
                    continue;
                }
                QVERIFY2(u && (u->ip == confirmada[i] || u->ip == enCurso[i]),
                         qPrintable(QStringLiteral("vuelta %1, N%2: %3, confirmada %4")
                                        .arg(vuelta)
                                        .arg(i)
                                        .arg(u ? QString::fromLatin1(u->ip) : QStringLiteral("-"))
                                        .arg(QString::fromLatin1(confirmada[i]))));
                confirmada[i] = u->ip; // what the next round starts from
            }
        }
        QVERIFY(confirmados > 0);
        QVERIFY(cambios > 0); // the kills came while the server was writing
    }
};

QTEST_GUILESS_MAIN(TstServidor)
#include "tst_servidor.moc"
