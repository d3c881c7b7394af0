// The update against a real HTTPS server on loopback that speaks the protocol: what the request
// carries, what each answer becomes, the time-outs, and the password kept out of the log.
#include "ActualizacionDNS.h"
#include "EsperaSegundoPlano.h"
#include "ServidorDNS.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Registers DesenlaceDNS with Qt's meta-type system so it can serve as a QTest data column and be
// read back with QFETCH in respuestas.
Q_DECLARE_METATYPE(DesenlaceDNS)

namespace {

// These are the credentials the test server is built with in initTestCase. The server marks a
// request "autorizado" only when they match, and contrasenaIncorrecta relies on that by changing
// only the password.
const QString usuario = QStringLiteral("ana");
// The non-ASCII letter means the password must reach the server unchanged through basic
// authentication for peticion's comparison of "contrasena" to pass.
const QString contrasena = QStringLiteral("clave-secreta-ñ");
const QString ip = QStringLiteral("203.0.113.7");

} // namespace

class TstActualizacionDNS : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorDNS> servidor_;
    // carpeta_ lives as long as the test object and stands in as the program's folder: actualizar
    // passes its path, and initTestCase copies the server's CA into it.
    QTemporaryDir carpeta_; // the program's folder

    // Builds settings that work against the live server, so each test changes just the one field
    // it is about. The default is a single name.
    DatosDNSDinamico datos(const QString& nombres = QStringLiteral("casa.example.net")) const {
        DatosDNSDinamico d;
        d.servidor = servidor_->servidor();
        d.nombres = nombres;
        d.usuario = usuario;
        d.contrasena = contrasena;
        // A relative path is resolved against the folder that actualizar passes, where
        // initTestCase placed the CA under this name. sinRespuesta clears it or points it at a
        // missing file to break the TLS check.
        d.certificadoCA = QStringLiteral("ca-propia.pem"); // relative: the program's folder
        return d;
    }

    // Runs one update with the test's folder and fixed address. An empty result means the wait was
    // cancelled. No test expects that, so qFatal stops the whole run rather than let a test read
    // an empty value.
    ResultadoActualizacionDNS actualizar(const DatosDNSDinamico& d, bool guardarLog = true,
                                         const OpcionesDescarga& o = {}) {
        const auto r = actualizarDNSDinamico(d, ip, carpeta_.path(), guardarLog, o);
        if (!r) {
            qFatal("the wait was cancelled");
        }
        return *r;
    }

private slots:
    void initTestCase() {
        // One server serves every test function. Its request log keeps growing across tests, so
        // tests compare counts before and after a call rather than absolute sizes.
        servidor_ = std::make_unique<ServidorDNS>(usuario, contrasena);
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
        // If this copy fails, every test that trusts the server through "ca-propia.pem" would fail
        // with a certificate error instead.
        QVERIFY(QFile::copy(servidor_->ca(),
                            QDir(carpeta_.path()).filePath(QStringLiteral("ca-propia.pem"))));
    }
    // An empty script before each test lets the server answer by itself. peticion gets a success,
    // and contrasenaIncorrecta gets "badauth" because the password is wrong, with no scripted
    // answer in either case.
    void init() { servidor_->ponerRespuestas({}); }

    // The request: path, names, address, basic authentication and the program's User-Agent.
    void peticion() {
        const int antes = servidor_->peticiones().size();
        const auto r =
            actualizar(datos(QStringLiteral(" casa.example.net , oficina.example.net ")));
        const auto peticiones = servidor_->peticiones();
        QCOMPARE(peticiones.size(), antes + 1);
        const QJsonObject p = peticiones.last();
        QCOMPARE(p.value("ruta").toString(), QStringLiteral("/nic/update"));
        QCOMPARE(p.value("hostname").toString(),
                 QStringLiteral("casa.example.net,oficina.example.net"));
        QCOMPARE(p.value("myip").toString(), ip);
        QCOMPARE(p.value("usuario").toString(), usuario);
        QCOMPARE(p.value("contrasena").toString(), contrasena);
        QVERIFY(p.value("autorizado").toBool());
        // PELLUMBRA_VERSION comes from the build, so the expected User-Agent follows whatever
        // version is compiled in.
        QCOMPARE(p.value("agente").toString(),
                 QStringLiteral("Pellumbra-publica/") + QStringLiteral(PELLUMBRA_VERSION));

        QCOMPARE(r.tipo, ResultadoActualizacionDNS::Tipo::hecha);
        QCOMPARE(r.desenlace, DesenlaceDNS::correcto);
        QCOMPARE(r.estado, QStringLiteral("Actualización de DNS dinámico correcta"));
        // One log line per name, in the order given, each beginning with a space.
        QCOMPARE(r.lineas,
                 (QStringList{QStringLiteral(" DNS dinámico casa.example.net: actualizado a ") + ip,
                              QStringLiteral(" DNS dinámico oficina.example.net: actualizado a ") +
                                  ip}));
        QVERIFY(r.aviso.isEmpty());
    }

    // Each answer the server can give, end to end: outcome, status, and the last log line.
    void respuestas_data() {
        // The script of answers the server gives. Rows use a bare protocol word, "http NNN" for an
        // HTTP status, or "silencio N" elsewhere for silence.
        QTest::addColumn<QStringList>("respuestas");
        QTest::addColumn<DesenlaceDNS>("desenlace");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QString>("lineaNombre"); // the first name's log line
        QTest::addColumn<bool>("aviso");

        const QString error = QStringLiteral("Error en la actualización del DNS dinámico");
        const QString detenido = QStringLiteral("DNS dinámico detenido: revise su configuración");
        const QString n = QStringLiteral(" DNS dinámico casa.example.net: ");
        using D = DesenlaceDNS;
        QTest::newRow("good") << QStringList{"good"} << D::correcto
                              << "Actualización de DNS dinámico correcta"
                              << n + "actualizado a " + ip << false;
        QTest::newRow("nochg") << QStringList{"nochg"} << D::correcto
                               << "Actualización de DNS dinámico correcta"
                               << n + "sin cambios (nochg), ya apuntaba a " + ip << false;
        // All seven refusals stop the update: each gets the "detenido" status and a non-empty
        // aviso, and the log line ends with the word in parentheses.
        for (const char* c :
             {"badauth", "!donator", "notfqdn", "nohost", "numhost", "abuse", "badagent"}) {
            QTest::newRow(c) << QStringList{QString::fromLatin1(c)} << D::definitivo << detenido
                             << "(" + QString::fromLatin1(c) + ")" << true;
        }
        QTest::newRow("911") << QStringList{"911"} << D::reintentarTras << error << "(911)"
                             << false;
        QTest::newRow("dnserr") << QStringList{"dnserr"} << D::reintentarTras << error << "(dnserr)"
                                << false;
        // HTTP 5xx statuses retry at the next check rather than after a timed wait.
        QTest::newRow("HTTP 503") << QStringList{"http 503"} << D::reintentar << error
                                  << "(HTTP 503)" << false;
        QTest::newRow("HTTP 500") << QStringList{"http 500"} << D::reintentar << error
                                  << "(HTTP 500)" << false;
        QTest::newRow("otra cosa") << QStringList{"mantenimiento"} << D::reintentar << error
                                   << n + "respuesta no reconocida: \"mantenimiento\"" << false;
        // Status 200 with an empty body leaves the name without a line, which counts as a failure
        // to retry.
        QTest::newRow("cuerpo vacío") << QStringList{"http 200"} << D::reintentar << error
                                      << n + "sin respuesta para este nombre" << false;
    }
    void respuestas() {
        QFETCH(QStringList, respuestas);
        QFETCH(DesenlaceDNS, desenlace);
        QFETCH(QString, estado);
        QFETCH(QString, lineaNombre);
        QFETCH(bool, aviso);
        servidor_->ponerRespuestas(respuestas);
        const auto r = actualizar(datos());
        QCOMPARE(r.desenlace, desenlace);
        QCOMPARE(r.estado, estado);
        QVERIFY(!r.lineas.isEmpty());
        if (lineaNombre.startsWith(QLatin1Char('('))) {
            QVERIFY2(r.lineas.first().endsWith(lineaNombre), qPrintable(r.lineas.first()));
        } else {
            QCOMPARE(r.lineas.first(), lineaNombre);
        }
        // Only the refusal rows expect an aviso, and it must name the refused host.
        QCOMPARE(!r.aviso.isEmpty(), aviso);
        if (aviso) {
            QVERIFY(r.aviso.contains(QStringLiteral("casa.example.net")));
        }
        if (desenlace == DesenlaceDNS::reintentarTras) {
            QCOMPARE(r.lineas.last(),
                     QStringLiteral(" La actualización de DNS dinámico se reintentará pasados 30 "
                                    "minutos"));
        } else if (desenlace == DesenlaceDNS::reintentar) {
            QCOMPARE(r.lineas.last(), QStringLiteral(" La actualización de DNS dinámico se "
                                                     "reintentará en la próxima comprobación"));
        }
    }

    // Two names, one line each, in order.
    void dosNombres() {
        // The answers are matched to the names in order: the first gets "nochg" and the second
        // "nohost".
        servidor_->ponerRespuestas({QStringLiteral("nochg"), QStringLiteral("nohost")});
        const auto r = actualizar(datos(QStringLiteral("casa.example.net,otra.example.net")));
        QCOMPARE(r.respuestas.size(), 2);
        QCOMPARE(r.respuestas.at(0).nombre, QStringLiteral("casa.example.net"));
        QCOMPARE(r.respuestas.at(0).codigo, CodigoDNS::nochg);
        QCOMPARE(r.respuestas.at(1).nombre, QStringLiteral("otra.example.net"));
        QCOMPARE(r.respuestas.at(1).codigo, CodigoDNS::nohost);
        // The worst outcome decides for the whole update. nochg alone is correcto, but nohost is
        // definitivo, so the update is definitivo.
        QCOMPARE(r.desenlace, DesenlaceDNS::definitivo);
        QVERIFY(r.aviso.contains(QStringLiteral("otra.example.net")));
        // The aviso names only the refused host, not the one that succeeded.
        QVERIFY2(!r.aviso.contains(QStringLiteral("casa.example.net")), qPrintable(r.aviso));
    }

    // A wrong password gets "badauth" from the server; the password is in no line.
    void contrasenaIncorrecta() {
        DatosDNSDinamico d = datos();
        d.contrasena = QStringLiteral("mala-clave-9431");
        const auto r = actualizar(d);
        QCOMPARE(servidor_->peticiones().last().value("autorizado").toBool(), false);
        QCOMPARE(r.respuestas.value(0).codigo, CodigoDNS::badauth);
        QCOMPARE(r.desenlace, DesenlaceDNS::definitivo);
        // Every text the result exposes is searched, textoPrueba included, so a leak through any
        // of them fails.
        for (const QString& l : r.lineas + QStringList{r.aviso, r.estado, r.textoPrueba}) {
            QVERIFY2(!l.contains(d.contrasena), qPrintable(l));
        }
    }

    // The ways an update never gets an answer: retried at the next check, the detail only when
    // logging, and never the password.
    void sinRespuesta_data() {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<bool>("guardarLog");
        QTest::addColumn<QString>("detalle");
        // detalle is a fragment expected in the first log line. It is empty for the row without
        // logging, which never reads it.
        QTest::newRow("puerto cerrado, con log") << "cerrado" << true << "No se pudo conectar";
        QTest::newRow("puerto cerrado, sin log") << "cerrado" << false << "";
        QTest::newRow("certificado no de confianza") << "sinCA" << true << "certificado";
        QTest::newRow("fichero CA que no existe") << "sinFichero" << true << "certificado CA";
        QTest::newRow("servidor mudo") << "mudo" << true << "Tiempo de espera agotado";
    }
    void sinRespuesta() {
        QFETCH(QString, caso);
        QFETCH(bool, guardarLog);
        QFETCH(QString, detalle);
        DatosDNSDinamico d = datos();
        OpcionesDescarga o;
        if (caso == "cerrado") {
            // Points the settings at the port from puertoCerrado on 127.0.0.1. The row expects "No
            // se pudo conectar" in the detail.
            d.servidor = QStringLiteral("127.0.0.1:%1").arg(puertoCerrado());
        } else if (caso == "sinCA") {
            // With no CA file, the server's certificate is not accepted and the row expects a
            // certificate error.
            d.certificadoCA.clear();
        } else if (caso == "sinFichero") {
            d.certificadoCA = QStringLiteral("no-existe.pem");
        } else if (caso == "mudo") {
            // The server stays silent for 20 seconds, while msTotal of 1500 ms ends the wait long
            // before that.
            servidor_->ponerRespuestas({QStringLiteral("silencio 20")});
            o.msTotal = 1500;
        }
        const auto r = actualizar(d, guardarLog, o);
        QCOMPARE(r.tipo, ResultadoActualizacionDNS::Tipo::hecha);
        QCOMPARE(r.desenlace, DesenlaceDNS::reintentar);
        QCOMPARE(r.respuestas.value(0).codigo, CodigoDNS::sinConexion);
        QCOMPARE(r.estado, QStringLiteral("Error en la actualización del DNS dinámico"));
        QStringList esperadas;
        // With logging there are three lines: the detail, the connection error and the retry line.
        // Without logging the detail line is dropped, leaving two.
        if (guardarLog) {
            QCOMPARE(r.lineas.size(), 3);
            QVERIFY2(r.lineas.at(0).startsWith(QStringLiteral(" Error en la conexión con ") +
                                               d.servidor +
                                               QStringLiteral(": [EErrorConexionDNS] ")),
                     qPrintable(r.lineas.at(0)));
            QVERIFY2(r.lineas.at(0).contains(detalle), qPrintable(r.lineas.at(0)));
        } else {
            QCOMPARE(r.lineas.size(), 2);
        }
        // The connection error is always second to last, whichever branch ran. The retry line
        // comes last.
        QCOMPARE(r.lineas.at(r.lineas.size() - 2),
                 QStringLiteral(" Error al conectar al servidor de DNS dinámico: ") + d.servidor);
        for (const QString& l : r.lineas) {
            QVERIFY2(!l.contains(contrasena), qPrintable(l));
        }
    }

    // A server that never answers: the wait ends by the lookup's time-out plus its margin, and
    // the calling thread's event loop goes on meanwhile.
    void silencioAcotado() {
        // The server stays silent for 30 seconds, well beyond every time-out set below, so only
        // the time-outs can end the wait.
        servidor_->ponerRespuestas({QStringLiteral("silencio 30")});
        OpcionesDescarga o;
        o.msConexion = 1000;
        o.msTotal = 2000;
        o.msMargen = 1000;
        int latidos = 0;
        // This timer ticks every 100 ms on the test's own thread. About 18 ticks fit in 1.8 s, so
        // at least 10 shows the event loop kept running while the update waited.
        QTimer latido;
        connect(&latido, &QTimer::timeout, [&] { ++latidos; });
        latido.start(100);
        QElapsedTimer reloj;
        reloj.start();
        const auto r = actualizar(datos(), true, o);
        const qint64 ms = reloj.elapsed();
        QVERIFY2(ms >= 1800 && ms < 3000 + 2000, qPrintable(QString::number(ms)));
        QCOMPARE(r.desenlace, DesenlaceDNS::reintentar);
        QVERIFY2(latidos >= 10, qPrintable(QString::number(latidos)));
    }

    // libcurl resolves "localhost" to 127.0.0.1 and ::1 by itself. With nothing on the IPv4
    // port and a listener on the same port of ::1, the update must fail without ever
    // connecting to ::1: it goes over IPv4 only.
    void soloIPv4() {
        // The same port number is reused on ::1. A listener there would receive any connection to
        // localhost that went over IPv6.
        const quint16 puerto = puertoCerrado();
        QTcpServer v6;
        // The test is skipped on hosts without a usable ::1, where it could prove nothing.
        if (!v6.listen(QHostAddress::LocalHostIPv6, puerto)) {
            QSKIP(qPrintable(
                QStringLiteral("::1:%1 no está disponible: %2").arg(puerto).arg(v6.errorString())));
        }
        int conexiones = 0;
        // Counts and discards every connection that reaches the IPv6 listener.
        connect(&v6, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = v6.nextPendingConnection()) {
                ++conexiones;
                s->deleteLater();
            }
        });
        DatosDNSDinamico d = datos();
        d.servidor = QStringLiteral("localhost:%1").arg(puerto);
        OpcionesDescarga o;
        // msTotal bounds the attempt, so a connection that does not fail quickly cannot stall the
        // test.
        o.msTotal = 3000;
        const auto r = actualizar(d, true, o);
        // Gives the event loop time to deliver any pending newConnection before the count is read.
        QTest::qWait(200);
        QCOMPARE(conexiones, 0);
        QCOMPARE(r.respuestas.value(0).codigo, CodigoDNS::sinConexion);
    }

    // Settings that cannot make a request: nothing is sent.
    void faltanDatos_data() {
        QTest::addColumn<QString>("servidor");
        QTest::addColumn<QString>("nombres");
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("estado");
        QTest::newRow("sin servidor")
            << ""
            << "casa.example.net" << usuario << "Faltan datos para actualizar el DNS dinámico";
        QTest::newRow("sin nombres")
            << "S"
            << " , " << usuario << "Faltan datos para actualizar el DNS dinámico";
        QTest::newRow("sin usuario") << "S"
                                     << "casa.example.net"
                                     << ""
                                     << "Faltan datos para actualizar el DNS dinámico";
        // A path after the host makes the server field invalid, which is a different status from
        // missing data.
        QTest::newRow("servidor con ruta")
            << "S/otra"
            << "casa.example.net" << usuario << "Servidor de DNS dinámico no válido";
    }
    void faltanDatos() {
        QFETCH(QString, servidor);
        QFETCH(QString, nombres);
        QFETCH(QString, usuario);
        QFETCH(QString, estado);
        DatosDNSDinamico d = datos(nombres);
        // replace changes the fetched copy in place and returns it. "S/otra" becomes the live
        // address followed by "/otra".
        d.servidor = servidor.replace(QLatin1Char('S'), servidor_->servidor());
        d.usuario = usuario;
        const int antes = servidor_->peticiones().size();
        const auto r = actualizar(d);
        QCOMPARE(r.tipo, ResultadoActualizacionDNS::Tipo::faltanDatos);
        QCOMPARE(r.estado, estado);
        // Exactly one log line, and the server's request count unchanged, show the check happened
        // before any network use.
        QCOMPARE(r.lineas.size(), 1);
        QCOMPARE(servidor_->peticiones().size(), antes);
    }
};

QTEST_MAIN(TstActualizacionDNS)
#include "tst_actualizacion_dns.moc"
