// The notification e-mail against a real SMTP server on loopback (aiosmtpd): what arrives, and
// the outcome of each way a send can fail.
#include "Configuracion.h"
#include "EnvioEMail.h"
#include "MensajeEMail.h"
#include "ServidorSMTP.h"
#include "Soporte.h"
#include "Texto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the notification e-mail end to end against a local SMTP server: what arrives (headers,
// envelope, body), how each failure is classified, which login mechanism is chosen and how TLS is
// set up. initTestCase starts one shared server that requires the login from conLogin, generates
// test certificates and copies the CA into the program folder carpeta_. Each test builds settings
// with configuracion(puerto), changes a few fields, calls enviarEMailConfigurado, then inspects
// both the result and the server's recorded messages and events. The shared server keeps every
// message across tests, so counts are compared with a snapshot taken just before the send.
const QString usuario = QStringLiteral("ana");
// The password has a space and a non-ASCII letter, so the login must encode it correctly; fallos
// also checks that it never appears in the result lines, either in clear or in base64.
const QString contrasena = QStringLiteral("secreta ñ");
const QString ip = QStringLiteral("203.0.113.7");
const QString destinatario = QStringLiteral("ana@ejemplo.org");

// The settings of a send to the server on `puerto` that logs in as the server expects.
DatosConfiguracion configuracion(quint16 puerto) {
    // Every field a successful send needs is set here, so tests change only the one field under
    // test; guardarLog true makes failures add the detail line.
    DatosConfiguracion c;
    c.ipActual = ip;
    c.guardarLog = true;
    c.emailServidor = QStringLiteral("127.0.0.1");
    c.emailPuerto = puerto;
    // Login is on with the same user and password the shared server expects. The sinLogin case
    // turns it off to get a 530 refusal.
    c.emailAutenticacion = true;
    c.emailUsuario = usuario;
    c.emailContrasena = contrasena;
    c.emailOrigen = QStringLiteral("pellumbra@ejemplo.org");
    c.emailNombreEmisor = QStringLiteral("José Peña");
    c.emailDestinatario = destinatario;
    c.emailCC = QStringLiteral("copia@ejemplo.org");
    // The <<<IP>>> placeholder is replaced with ipActual, so entrega expects "Nueva IP: " followed
    // by the ip constant.
    c.emailAsunto = QStringLiteral("Nueva IP: <<<IP>>>");
    return c;
}

// A server that requires the login of the settings above.
ServidorSMTP::Opciones conLogin() {
    ServidorSMTP::Opciones o;
    o.usuario = usuario;
    o.contrasena = contrasena;
    return o;
}

// The decoded body's lines (the body ends with a line end, which adds no line).
QStringList lineasCuerpo(const QJsonObject& m) {
    // The alternation tries \r\n first, so a CRLF counts as one break, not two. For example,
    // "a\r\nb\r\n" splits into ["a","b",""].
    QStringList l = m.value(QStringLiteral("cuerpo"))
                        .toString()
                        .split(QRegularExpression(QStringLiteral("\r\n|\n")));
    // Only one trailing empty entry is dropped, so a real blank line survives: "x\r\n\r\ny\r\n"
    // gives ["x","","y"]. An empty body gives an empty list.
    if (!l.isEmpty() && l.last().isEmpty()) {
        l.removeLast();
    }
    return l;
}

// Gives the first element of an array field such as "de" or "para". If the array is empty, at(0)
// returns an undefined value and toObject an empty object, so the later comparisons fail instead
// of crashing.
QJsonObject primera(const QJsonObject& m, const char* campo) {
    return m.value(QLatin1String(campo)).toArray().at(0).toObject();
}

// A field that is missing or is not an array becomes an empty list, so an absent "defectos" field
// compares equal to QStringList().
QStringList textos(const QJsonValue& v) {
    QStringList r;
    for (const QJsonValue& e : v.toArray()) {
        r << e.toString();
    }
    return r;
}

} // namespace

class TstEnvioEMail : public QObject {
    Q_OBJECT

    QTemporaryDir carpeta_;
    // Shared by all tests; its message list only grows, which is why tests compare sizes relative
    // to a count taken before sending.
    std::unique_ptr<ServidorSMTP> servidor_;
    // Holds the generated certificate, key and CA; certificadoDER also writes its ca.cer here.
    QTemporaryDir dirCertificados_;
    CertificadosPrueba certificados_;

    // carpeta_ is the folder passed to the send as the program folder. Unless this writes the body
    // file there, the send uses cuerpoPorDefecto.
    void ponerCuerpo(const QByteArray& bytes) {
        soporte::escribirBytes(rutaFicheroCuerpo(carpeta_.path()), bytes);
    }

private slots:
    // Order matters: the server and certificates must exist before any test. The CA copy lets the
    // tls test use the relative name "ca-propia.pem".
    void initTestCase() {
        QVERIFY(carpeta_.isValid());
        servidor_ = std::make_unique<ServidorSMTP>(conLogin());
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
        // The CA also sits in the program's folder, for the setting with a relative name.
        QString error;
        QVERIFY2(dirCertificados_.isValid(), "temporary folder");
        QVERIFY2(generarCertificados(dirCertificados_.path(), &certificados_, &error),
                 qPrintable(error));
        QVERIFY(QFile::copy(certificados_.ca,
                            QDir(carpeta_.path()).filePath(QStringLiteral("ca-propia.pem"))));
    }
    // Runs after each data row, so a row without a body file never picks up the previous row's
    // file.
    void cleanup() { QFile::remove(rutaFicheroCuerpo(carpeta_.path())); }

    // What reaches the server: headers, envelope and body, with the placeholder replaced and
    // every letter as it was written.
    void entrega_data() {
        QTest::addColumn<QString>("asunto");
        QTest::addColumn<QString>("ipActual");
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<bool>("conFichero");
        QTest::addColumn<QByteArray>("fichero"); // TextoMensaje.txt, Windows-1252
        QTest::addColumn<QString>("asuntoRecibido");
        QTest::addColumn<QStringList>("cuerpoRecibido");

        const QString nombre = QStringLiteral("José Peña");
        const QString cc = QStringLiteral("copia@ejemplo.org");
        const QString asunto = QStringLiteral("Nueva IP: <<<IP>>>");
        const QString asuntoIP = QStringLiteral("Nueva IP: ") + ip;

        // The body is stored as ANSI bytes by texto::aAnsi and must arrive as the same Unicode
        // text, including the euro sign and the guillemets.
        QTest::newRow("acentos en asunto, nombre y cuerpo")
            << QStringLiteral("IP pública de Peñíscola: <<<IP>>> (€)") << ip << nombre << cc << true
            << texto::aAnsi(QStringLiteral("Señor, la IP es <<<IP>>>\r\n\r\nAdiós, "
                                           "¡hasta pronto! € «ç»\r\n"))
            << QStringLiteral("IP pública de Peñíscola: ") + ip + QStringLiteral(" (€)")
            << QStringList{QStringLiteral("Señor, la IP es ") + ip, QString(),
                           QStringLiteral("Adiós, ¡hasta pronto! € «ç»")};
        QTest::newRow("sin fichero: las lineas propias")
            << asunto << ip << nombre << cc << false << QByteArray() << asuntoIP
            << cuerpoPorDefecto(ip);
        // Only the first placeholder is replaced, in both the subject and the body: "<<<IP>>> y
        // <<<IP>>>" becomes the ip followed by " y <<<IP>>>".
        QTest::newRow("marcador dos veces")
            << QStringLiteral("<<<IP>>> y <<<IP>>>") << ip << nombre << cc << true
            << QByteArray("<<<IP>>> y <<<IP>>>\r\n") << ip + QStringLiteral(" y <<<IP>>>")
            << QStringList{ip + QStringLiteral(" y <<<IP>>>")};
        // The match is case-sensitive, so a lowercase <<<ip>>> is left as written.
        QTest::newRow("marcador en minusculas")
            << QStringLiteral("IP <<<ip>>>") << ip << nombre << cc << true
            << QByteArray("La IP es <<<ip>>>\r\n") << QStringLiteral("IP <<<ip>>>")
            << QStringList{QStringLiteral("La IP es <<<ip>>>")};
        // An empty ipActual replaces the placeholder with nothing: "La IP es <<<IP>>>." arrives as
        // "La IP es .".
        QTest::newRow("ip vacia") << asunto << QString() << nombre << cc << true
                                  << QByteArray("La IP es <<<IP>>>.\r\n")
                                  << QStringLiteral("Nueva IP: ")
                                  << QStringList{QStringLiteral("La IP es .")};
        // SMTP ends DATA at a line holding a lone dot, so these lines must be dot-stuffed on the
        // wire and still arrive exactly as written.
        QTest::newRow("lineas que empiezan por punto")
            << asunto << ip << nombre << cc << true
            << QByteArray(".\r\n.oculta\r\n..dos\r\nfin\r\n") << asuntoIP
            << QStringList{QStringLiteral("."), QStringLiteral(".oculta"), QStringLiteral("..dos"),
                           QStringLiteral("fin")};
        // 13 characters repeated 20 times makes a 260-character line of accented text with a
        // trailing blank; it must arrive whole, and its raw encoded lines still must pass the 998
        // check.
        const QString larga = QStringLiteral("áéíóú ñ = .x ").repeated(20);
        QTest::newRow("linea larga con blancos al final")
            << asunto << ip << nombre << cc << true << texto::aAnsi(larga + "\r\n  \r\n")
            << asuntoIP << QStringList{larga, QStringLiteral("  ")};
        // Lone LF, lone CR and a missing final line end must each arrive as a line break.
        // lineasCuerpo splits only on CRLF or LF, so "dos" and "tres" coming apart shows the bare
        // CR was turned into a break.
        QTest::newRow("finales LF y CR, sin el ultimo")
            << asunto << ip << nombre << cc << true << QByteArray("uno\ndos\rtres <<<IP>>>")
            << asuntoIP
            << QStringList{QStringLiteral("uno"), QStringLiteral("dos"),
                           QStringLiteral("tres ") + ip};
        // 38 + 6×20 + 8 = 166 characters with accents, longer than one header line; the decoded
        // subject must match, and the raw lines must still respect the limit.
        const QString asuntoLargo = QStringLiteral("Cambió la IP del equipo de la oficina ") +
                                    QStringLiteral("ñandú ").repeated(20) +
                                    QStringLiteral("<<<IP>>>");
        // An empty cc must leave the envelope with only destinatario and produce no Cc header.
        QTest::newRow("asunto largo y sin copia")
            << asuntoLargo << ip << nombre << QString() << false << QByteArray()
            << QString(asuntoLargo).replace(QStringLiteral("<<<IP>>>"), ip) << cuerpoPorDefecto(ip);
        // Quotes and a backslash in the display name must survive the header encoding; an empty
        // subject arrives empty.
        QTest::newRow("nombre con comillas, asunto vacio")
            << QString() << ip << QStringLiteral("Pepe \"el del 5\" \\ casa") << cc << false
            << QByteArray() << QString() << cuerpoPorDefecto(ip);
        QTest::newRow("sin nombre") << asunto << ip << QString() << cc << false << QByteArray()
                                    << asuntoIP << cuerpoPorDefecto(ip);
    }
    void entrega() {
        QFETCH(QString, asunto);
        QFETCH(QString, ipActual);
        QFETCH(QString, nombre);
        QFETCH(QString, cc);
        QFETCH(bool, conFichero);
        QFETCH(QByteArray, fichero);
        QFETCH(QString, asuntoRecibido);
        QFETCH(QStringList, cuerpoRecibido);

        // Rows without a file rely on cleanup having removed any earlier one.
        if (conFichero) {
            ponerCuerpo(fichero);
        }
        DatosConfiguracion c = configuracion(servidor_->puerto());
        c.emailAsunto = asunto;
        c.ipActual = ipActual;
        c.emailNombreEmisor = nombre;
        c.emailCC = cc;
        // Snapshot of the shared server, which already holds messages from earlier rows and tests.
        const int antes = servidor_->mensajes().size();

        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path());

        // On failure, the result lines joined by '|' become the failure text.
        QVERIFY2(r.tipo == ResultadoEnvioEMail::Tipo::correcto, qPrintable(r.lineas.join('|')));
        QCOMPARE(r.estado, QStringLiteral("Envío de email correcto"));
        QCOMPARE(r.lineas,
                 QStringList{QStringLiteral(" Envío de email correcto a: ") + destinatario});
        // After a success, reintentar holds false rather than nullopt.
        QCOMPARE(r.reintentar(), std::optional<bool>(false));

        const QList<QJsonObject> recibidos = servidor_->mensajes();
        QCOMPARE(recibidos.size(), antes + 1);
        const QJsonObject m = recibidos.last();
        // "defectos" is the list of problems the server found while parsing; it must be empty.
        QCOMPARE(textos(m.value("defectos")), QStringList());
        QCOMPARE(m.value("autenticado").toBool(), true);
        QCOMPARE(m.value("remitente").toString(), c.emailOrigen);
        // The envelope recipients must be destinatario, then cc when there is one, in that order.
        QStringList sobre{destinatario};
        if (!cc.isEmpty()) {
            sobre << cc;
        }
        QCOMPARE(textos(m.value("destinatarios")), sobre);

        QCOMPARE(primera(m, "de").value("nombre").toString(), nombre);
        QCOMPARE(primera(m, "de").value("direccion").toString(), c.emailOrigen);
        QCOMPARE(primera(m, "para").value("direccion").toString(), destinatario);
        QCOMPARE(m.value("cc").toArray().size(), cc.isEmpty() ? 0 : 1);
        if (!cc.isEmpty()) {
            QCOMPARE(primera(m, "cc").value("direccion").toString(), cc);
        }
        // Exactly one Reply-To, pointing to the sender address.
        QCOMPARE(m.value("responder").toArray().size(), 1);
        QCOMPARE(primera(m, "responder").value("direccion").toString(), c.emailOrigen);
        QCOMPARE(m.value("asunto").toString(), asuntoRecibido);
        QCOMPARE(m.value("tipo").toString(), QStringLiteral("text/plain"));
        QCOMPARE(lineasCuerpo(m), cuerpoRecibido);

        const QJsonObject cabeceras = m.value("cabeceras").toObject();
        // These headers must be present and non-empty; cabecerasUnicas checks Message-ID and Date
        // further.
        for (const char* nombreCabecera : {"date", "message-id", "mime-version"}) {
            QVERIFY2(!cabeceras.value(QLatin1String(nombreCabecera)).toString().isEmpty(),
                     nombreCabecera);
        }
        // Raw lines of the message stay within SMTP's limit.
        for (const QString& linea : m.value("crudo").toString().split(QStringLiteral("\r\n"))) {
            // 998 characters per line, not counting the CRLF, is the SMTP line limit.
            QVERIFY2(linea.size() <= 998, qPrintable(linea.left(80)));
        }
    }

    // Two sends never share a Message-ID, and the Date parses.
    void cabecerasUnicas() {
        // Two sends with identical settings, one right after the other, so uniqueness cannot come
        // from differing input.
        const DatosConfiguracion c = configuracion(servidor_->puerto());
        QCOMPARE(enviarEMailConfigurado(c, carpeta_.path()).tipo,
                 ResultadoEnvioEMail::Tipo::correcto);
        QCOMPARE(enviarEMailConfigurado(c, carpeta_.path()).tipo,
                 ResultadoEnvioEMail::Tipo::correcto);
        const QList<QJsonObject> m = servidor_->mensajes();
        // Because the server is shared, only the last two messages belong to this test.
        QVERIFY(m.size() >= 2);
        const QJsonObject a = m.at(m.size() - 2).value("cabeceras").toObject();
        const QJsonObject b = m.last().value("cabeceras").toObject();
        QVERIFY(a.value("message-id") != b.value("message-id"));
        QVERIFY(QDateTime::fromString(b.value("date").toString(), Qt::RFC2822Date).isValid());
    }

    // The failure table: which step failed decides the summary line and the status; the
    // detail line names the kind and comes first, only when logging.
    void fallos_data() {
        // tipo is stored as an int and compared through int(r.tipo).
        QTest::addColumn<QString>("caso");
        QTest::addColumn<bool>("guardarLog");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("clase");
        QTest::addColumn<QString>("enMensaje"); // part of the detail's message

        const int conexion = int(ResultadoEnvioEMail::Tipo::errorConexion);
        const int envio = int(ResultadoEnvioEMail::Tipo::errorEnvio);
        // The first three cases run with and without logging, to check both line layouts.
        for (bool log : {true, false}) {
            const char* l = log ? ", con log" : ", sin log";
            // Wrong password: the server answers 535, so the failure is a send error of class
            // autenticacion.
            QTest::addRow("contraseña incorrecta%s", l)
                << "contraseña" << log << envio << claseSMTP::autenticacion << "535 5.7.8";
            QTest::addRow("servidor que no escucha%s", l)
                << "cerrado" << log << conexion << claseSMTP::conexion << "";
            // This server accepts the connection but never sends a greeting, so the client must
            // give up on its own time-out.
            QTest::addRow("servidor que nunca saluda%s", l)
                << "mudo" << log << conexion << claseSMTP::tiempo << "";
        }
        // The per-case server refuses the cc address with 550, so the failure is classed rechazo
        // even though destinatario was accepted.
        QTest::newRow("destinatario rechazado")
            << "rechazo" << true << envio << claseSMTP::rechazo << "550 5.1.1 Usuario desconocido";
        QTest::newRow("enlace cortado durante el envio")
            << "cortado" << true << envio << claseSMTP::envio << "";
        // The shared server requires login, so sending without it gets 530 and is classed rechazo,
        // not autenticacion.
        QTest::newRow("sin login donde se exige")
            << "sinLogin" << true << envio << claseSMTP::rechazo << "530 5.7.0";
        // An unreadable body file fails before any SMTP step, with its own class name and the file
        // name in the detail.
        QTest::newRow("fichero del cuerpo ilegible")
            << "cuerpoIlegible" << true << envio << QStringLiteral("EErrorFicheroCuerpo")
            << "TextoMensaje.txt";
        // A server name with a slash and an @ must be refused as invalid, as a connection error,
        // rather than be split into a host.
        QTest::newRow("nombre de servidor con barra")
            << "nombreRaro" << true << conexion << claseSMTP::conexion << "no válido";
    }
    void fallos() {
        QFETCH(QString, caso);
        QFETCH(bool, guardarLog);
        QFETCH(int, tipo);
        QFETCH(QString, clase);
        QFETCH(QString, enMensaje);

        DatosConfiguracion c = configuracion(servidor_->puerto());
        c.guardarLog = guardarLog;
        // Defaults, except for the mudo case, which lowers the connect time-out.
        OpcionesSMTP opciones;
        // Holds the per-case server when one is needed; it is destroyed at the end of the
        // function.
        std::unique_ptr<ServidorSMTP> otro;
        if (caso == "contraseña") {
            c.emailContrasena = QStringLiteral("otra");
        } else if (caso == "cerrado") {
            c.emailPuerto = puertoCerrado();
        } else if (caso == "mudo") {
            ServidorSMTP::Opciones o;
            o.mudo = true;
            otro = std::make_unique<ServidorSMTP>(o);
            QVERIFY2(otro->enMarcha(), qPrintable(otro->error()));
            c.emailPuerto = otro->puerto();
            // 1500 ms keeps this case short; the time check below confirms that this time-out, and
            // not a longer one, ended it.
            opciones.msConexion = 1500;
        } else if (caso == "rechazo") {
            ServidorSMTP::Opciones o = conLogin();
            o.rechazar = c.emailCC;
            otro = std::make_unique<ServidorSMTP>(o);
            QVERIFY2(otro->enMarcha(), qPrintable(otro->error()));
            c.emailPuerto = otro->puerto();
        } else if (caso == "cortado") {
            ServidorSMTP::Opciones o = conLogin();
            o.cortar = c.emailCC;
            otro = std::make_unique<ServidorSMTP>(o);
            QVERIFY2(otro->enMarcha(), qPrintable(otro->error()));
            c.emailPuerto = otro->puerto();
        } else if (caso == "sinLogin") {
            c.emailAutenticacion = false;
        } else if (caso == "cuerpoIlegible") {
            // A folder where the file should be cannot be read as one.
            QVERIFY(QDir(carpeta_.path()).mkdir(nombreFicheroCuerpo));
        } else if (caso == "nombreRaro") {
            c.emailServidor = QStringLiteral("evil.example/@127.0.0.1");
        }
        // Every failing case must leave the shared server's count unchanged, including cases that
        // send to otro.
        const int antes = servidor_->mensajes().size();

        QElapsedTimer reloj;
        reloj.start();
        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path(), opciones);
        const qint64 ms = reloj.elapsed();
        // Removes the folder made for cuerpoIlegible before any check can return early and leave
        // it behind for later tests. In the other cases it simply returns false.
        QDir(carpeta_.path()).rmdir(nombreFicheroCuerpo);

        QCOMPARE(int(r.tipo), tipo);
        QCOMPARE(r.estado, QStringLiteral("Error en el envío del email"));
        // Every failure here asks for a retry.
        QCOMPARE(r.reintentar(), std::optional<bool>(true));
        QCOMPARE(r.smtp.clase, clase);
        const bool deConexion = tipo == int(ResultadoEnvioEMail::Tipo::errorConexion);
        const QString resumen =
            deConexion
                ? QStringLiteral(" Error al conectar al servidor de email: ") + c.emailServidor
                : QStringLiteral(" Error al enviar el email");
        // The expected start of the detail line. For the contraseña case it is " Error al enviar
        // email a " plus destinatario, then ": [", the class and "] ".
        const QString prefijo =
            (deConexion ? QStringLiteral(" Error en la conexión con ") + c.emailServidor
                        : QStringLiteral(" Error al enviar email a ") + destinatario) +
            QStringLiteral(": [") + clase + QStringLiteral("] ");
        // With logging there are two lines, the detail then the summary; without logging, only the
        // summary.
        if (guardarLog) {
            QCOMPARE(r.lineas.size(), 2);
            QVERIFY2(r.lineas.at(0).startsWith(prefijo), qPrintable(r.lineas.at(0)));
            QVERIFY2(r.lineas.at(0).size() > prefijo.size(), "the detail says what failed");
            // An empty enMensaje is contained in any string, so those rows check only the prefix
            // and length.
            QVERIFY2(r.lineas.at(0).contains(enMensaje), qPrintable(r.lineas.at(0)));
            QCOMPARE(r.lineas.at(1), resumen);
        } else {
            QCOMPARE(r.lineas, QStringList{resumen});
        }
        // The password never shows, in clear or in base64.
        for (const QString& l : r.lineas) {
            QVERIFY(!l.contains(contrasena));
            // Checks the base64 of the password actually sent (c.emailContrasena, which is "otra"
            // in the contraseña case); the line above checks the original password.
            QVERIFY(!l.contains(QString::fromLatin1(c.emailContrasena.toUtf8().toBase64())));
        }
        QCOMPARE(servidor_->mensajes().size(), antes);
        if (caso == "mudo") {
            // Ends at the connect time-out, not the whole-exchange one; generous for a busy
            // machine.
            QVERIFY2(ms < 30000, qPrintable(QString::number(ms)));
            // The CONEXION event shows the TCP connection was made, so the wait that timed out was
            // the one for the greeting.
            QVERIFY(otro->eventos().contains(QStringLiteral("CONEXION")));
        }
    }

    // The login mechanism: LOGIN when offered, else PLAIN (never before STARTTLS when the
    // server offers it); a server offering neither gets no login, and the failure says what
    // it offers.
    void mecanismos_data() {
        QTest::addColumn<QStringList>("ofrecidos");
        QTest::addColumn<bool>("conTLS");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("login"); // the server's login line; empty: none tried
        QTest::addColumn<QString>("enMensaje");
        // When both are offered, LOGIN is chosen. Each login event reads "LOGIN <mechanism>
        // tls=<0|1> correcto=<0|1>".
        QTest::newRow("LOGIN y PLAIN") << QStringList{"LOGIN", "PLAIN"} << false << contrasena
                                       << "LOGIN LOGIN tls=0 correcto=1"
                                       << "";
        QTest::newRow("solo PLAIN")
            << QStringList{"PLAIN"} << false << contrasena << "LOGIN PLAIN tls=0 correcto=1"
            << "";
        QTest::newRow("solo PLAIN, tras STARTTLS")
            << QStringList{"PLAIN"} << true << contrasena << "LOGIN PLAIN tls=1 correcto=1"
            << "";
        // With a bad password, PLAIN is tried exactly once (correcto=0) and the 535 reply appears
        // in the message.
        QTest::newRow("solo PLAIN, contraseña mala") << QStringList{"PLAIN"} << false << "otra"
                                                     << "LOGIN PLAIN tls=0 correcto=0"
                                                     << "535 5.7.8";
        // With no usable mechanism, no login is attempted and the message lists what the server
        // offers.
        QTest::newRow("solo CRAM-MD5") << QStringList{"CRAM-MD5"} << false << contrasena << ""
                                       << "no ofrece autenticación LOGIN ni PLAIN; ofrece: "
                                          "CRAM-MD5";
    }
    void mecanismos() {
        QFETCH(QStringList, ofrecidos);
        QFETCH(bool, conTLS);
        QFETCH(QString, clave);
        QFETCH(QString, login);
        QFETCH(QString, enMensaje);
        // The certificate and key are given only for the TLS row, whose expected login line has
        // tls=1.
        ServidorSMTP::Opciones o = conLogin();
        o.mecanismos = ofrecidos;
        if (conTLS) {
            o.certificado = certificados_.certificado;
            o.clave = certificados_.clave;
        }
        ServidorSMTP otro(o);
        QVERIFY2(otro.enMarcha(), qPrintable(otro.error()));
        DatosConfiguracion c = configuracion(otro.puerto());
        c.emailContrasena = clave;
        if (conTLS) {
            // Without this CA the client would not trust the server's test certificate.
            c.emailCertificadoCA = certificados_.ca;
        }
        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path());
        const QStringList eventos = otro.eventos();
        // At most one login attempt is expected; an empty login means none.
        const QStringList logins = eventos.filter(QRegularExpression(QStringLiteral("^LOGIN ")));
        QCOMPARE(logins, login.isEmpty() ? QStringList() : QStringList{login});
        if (enMensaje.isEmpty()) {
            QVERIFY2(r.tipo == ResultadoEnvioEMail::Tipo::correcto, qPrintable(r.lineas.join('|')));
            QCOMPARE(otro.mensajes().size(), 1);
            QVERIFY(otro.mensajes().at(0).value("autenticado").toBool());
            if (conTLS) {
                // If AUTH were missing, indexOf would give -1 and the check would fail, so this
                // also proves AUTH was sent.
                QVERIFY2(eventos.indexOf(QStringLiteral("STARTTLS")) >= 0 &&
                             eventos.indexOf(QStringLiteral("STARTTLS")) <
                                 eventos.indexOf(QStringLiteral("AUTH")),
                         qPrintable(eventos.join('|')));
            }
        } else {
            QCOMPARE(r.tipo, ResultadoEnvioEMail::Tipo::errorEnvio);
            QCOMPARE(r.smtp.clase, claseSMTP::autenticacion);
            QVERIFY2(r.smtp.mensaje.contains(enMensaje), qPrintable(r.smtp.mensaje));
            QCOMPARE(otro.mensajes().size(), 0);
            if (login.isEmpty()) {
                // No mechanism matched, so not even the AUTH command may be sent.
                QVERIFY2(!eventos.contains(QStringLiteral("AUTH")), qPrintable(eventos.join('|')));
            }
        }
    }

    // An SMTPS server on a port other than 465 with "TLS implícito" off: the server waits for
    // TLS, the client for a greeting; the time-out says what to change.
    void smtpsSinTLSImplicito() {
        // configuracion never sets emailTLSImplicito, so it keeps DatosConfiguracion's default
        // while the server expects TLS from the first byte.
        ServidorSMTP::Opciones o = conLogin();
        o.certificado = certificados_.certificado;
        o.clave = certificados_.clave;
        o.smtps = true;
        ServidorSMTP seguro(o);
        QVERIFY2(seguro.enMarcha(), qPrintable(seguro.error()));
        DatosConfiguracion c = configuracion(seguro.puerto());
        c.emailCertificadoCA = certificados_.ca;
        OpcionesSMTP opciones;
        // The hang ends at the connect time-out; the message must tell the user to turn on the
        // "TLS implícito" setting.
        opciones.msConexion = 1500;
        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path(), opciones);
        QCOMPARE(r.tipo, ResultadoEnvioEMail::Tipo::errorConexion);
        QCOMPARE(r.smtp.clase, claseSMTP::tiempo);
        QVERIFY2(r.smtp.mensaje.contains(QStringLiteral("\"TLS implícito\"")),
                 qPrintable(r.smtp.mensaje));
        QCOMPARE(seguro.mensajes().size(), 0);
    }

    // A CA certificate in DER (as Windows exports ".cer") is trusted like its PEM form; a file
    // that is neither is refused before any connection, with a Spanish reason.
    void certificadoDER_data() {
        QTest::addColumn<QString>("forma");
        QTest::addColumn<bool>("llega");
        QTest::newRow("DER") << "der" << true;
        QTest::newRow("ni PEM ni DER") << "basura" << false;
        QTest::newRow("DER cortado") << "cortado" << false;
    }
    void certificadoDER() {
        QFETCH(QString, forma);
        QFETCH(bool, llega);
        // Each row deletes and rebuilds the file, so no row sees another row's changes.
        const QString der = QDir(dirCertificados_.path()).filePath(QStringLiteral("ca.cer"));
        QFile::remove(der);
        // Needs the openssl command; it converts the PEM test CA into DER.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("x509"), QStringLiteral("-in"), certificados_.ca,
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"),
                       der});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        QByteArray bytes = soporte::leerBytes(der);
        // A DER certificate starts with the ASN.1 SEQUENCE tag 0x30, which confirms the conversion
        // really produced DER.
        QVERIFY(bytes.startsWith('\x30'));
        if (forma == "basura") {
            bytes = QByteArray("esto no es un certificado\r\n");
        } else if (forma == "cortado") {
            // Dropping the last 10 bytes leaves a DER start that cannot be parsed.
            bytes.chop(10);
        }
        soporte::escribirBytes(der, bytes);

        ServidorSMTP::Opciones o = conLogin();
        o.certificado = certificados_.certificado;
        o.clave = certificados_.clave;
        // No smtps flag here, so TLS comes through STARTTLS.
        ServidorSMTP seguro(o);
        QVERIFY2(seguro.enMarcha(), qPrintable(seguro.error()));
        DatosConfiguracion c = configuracion(seguro.puerto());
        c.emailCertificadoCA = der;
        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path());
        if (llega) {
            QVERIFY2(r.tipo == ResultadoEnvioEMail::Tipo::correcto, qPrintable(r.lineas.join('|')));
            QVERIFY(r.smtp.tls);
            QCOMPARE(seguro.mensajes().size(), 1);
        } else {
            QCOMPARE(r.tipo, ResultadoEnvioEMail::Tipo::errorConexion);
            QCOMPARE(r.smtp.clase, claseSMTP::tls);
            // A file that is neither PEM nor DER gets this exact Spanish message, with the path.
            QCOMPARE(
                r.smtp.mensaje,
                QStringLiteral("El fichero \"%1\" no es un certificado CA en formato PEM ni DER")
                    .arg(der));
            QCOMPARE(seguro.mensajes().size(), 0);
            // No server events at all: the file is refused before the client connects.
            QVERIFY2(seguro.eventos().isEmpty(), qPrintable(seguro.eventos().join('|')));
        }
    }

    // Without a mail server nothing is tried and the flag stays as it was.
    void sinServidor() {
        DatosConfiguracion c = configuracion(servidor_->puerto());
        // An empty server name is the missing datum named in the line below.
        c.emailServidor.clear();
        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path());
        QCOMPARE(r.tipo, ResultadoEnvioEMail::Tipo::faltanDatos);
        QCOMPARE(r.estado, QStringLiteral("Faltan datos para el envío de email"));
        QCOMPARE(r.lineas, QStringList{QStringLiteral(
                               " Faltan datos para enviar el E-Mail (servidor de email)")});
        // nullopt: nothing was tried, so neither a retry nor a stop is asked for.
        QCOMPARE(r.reintentar(), std::nullopt);
    }

    // TLS: STARTTLS before the login when offered, TLS from the first byte on the SMTPS port,
    // and a certificate that is not trusted stops the send before any login.
    void tls_data() {
        QTest::addColumn<bool>("smtps");
        QTest::addColumn<QString>("certificadoCA"); // the setting; "@" stands for the test CA
        QTest::addColumn<bool>("llega");
        QTest::addColumn<QString>("enMensaje");

        // A relative name is looked up in carpeta_, where initTestCase copied the CA.
        QTest::newRow("STARTTLS con la CA propia") << false << "ca-propia.pem" << true << "";
        QTest::newRow("STARTTLS con la CA por ruta completa") << false << "@" << true << "";
        // An empty setting gives no CA to trust, so the self-made certificate is refused.
        QTest::newRow("STARTTLS sin confiar en el certificado") << false << "" << false << "";
        // A CA file that does not exist must be named in the detail line.
        QTest::newRow("STARTTLS con una CA que no existe")
            << false << "no-existe.pem" << false << "no-existe.pem";
        QTest::newRow("SMTPS con la CA propia") << true << "@" << true << "";
        QTest::newRow("SMTPS sin confiar en el certificado") << true << "" << false << "";
    }
    void tls() {
        QFETCH(bool, smtps);
        QFETCH(QString, certificadoCA);
        QFETCH(bool, llega);
        QFETCH(QString, enMensaje);

        const CertificadosPrueba& cert = certificados_;
        ServidorSMTP::Opciones o = conLogin();
        o.certificado = cert.certificado;
        o.clave = cert.clave;
        o.smtps = smtps;
        ServidorSMTP seguro(o);
        QVERIFY2(seguro.enMarcha(), qPrintable(seguro.error()));

        DatosConfiguracion c = configuracion(seguro.puerto());
        // "@" becomes the CA's full path; any other value is used as written.
        c.emailCertificadoCA = certificadoCA == "@" ? cert.ca : certificadoCA;
        // The implicit-TLS setting follows the server's mode, so both variants connect properly.
        c.emailTLSImplicito = smtps;
        const ResultadoEnvioEMail r = enviarEMailConfigurado(c, carpeta_.path());
        const QStringList eventos = seguro.eventos();

        if (llega) {
            QVERIFY2(r.tipo == ResultadoEnvioEMail::Tipo::correcto, qPrintable(r.lineas.join('|')));
            QVERIFY(r.smtp.tls);
            QCOMPARE(seguro.mensajes().size(), 1);
            QVERIFY(seguro.mensajes().at(0).value("tls").toBool());
            // The login must happen inside TLS, shown by tls=1 in the event line.
            QVERIFY2(eventos.contains(QStringLiteral("LOGIN LOGIN tls=1 correcto=1")),
                     qPrintable(eventos.join('|')));
            if (!smtps) {
                QVERIFY2(eventos.indexOf(QStringLiteral("STARTTLS")) >= 0 &&
                             eventos.indexOf(QStringLiteral("STARTTLS")) <
                                 eventos.indexOf(QStringLiteral("AUTH")),
                         qPrintable(eventos.join('|')));
            }
        } else {
            QCOMPARE(r.tipo, ResultadoEnvioEMail::Tipo::errorConexion);
            QCOMPARE(r.smtp.clase, claseSMTP::tls);
            // guardarLog is on from configuracion, so there is a detail line and a summary line.
            QCOMPARE(r.lineas.size(), 2);
            QVERIFY2(r.lineas.at(0).contains(enMensaje), qPrintable(r.lineas.at(0)));
            QCOMPARE(seguro.mensajes().size(), 0);
            QVERIFY2(!eventos.contains(QStringLiteral("AUTH")), qPrintable(eventos.join('|')));
            // Matching the substring "LOGIN" catches any login event, whatever the mechanism.
            QVERIFY2(eventos.filter(QStringLiteral("LOGIN")).isEmpty(),
                     qPrintable(eventos.join('|')));
        }
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstEnvioEMail)
#include "tst_envio_email.moc"
