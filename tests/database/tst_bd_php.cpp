// The generated page "obteneripremota.php", served by PHP's built-in web server on loopback
// against the private MariaDB server.
#include "Cifrado.h"
#include "PaginaPHP.h"
#include "ServidorMariaDB.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Scrambles with cifrarBytes under semillaBDPorDefecto, the same seed initTestCase passes to
// paginaObtenerIPRemota when it writes the page, so the passwords stored here and the page's seed
// agree.
QByteArray cifrada(const QByteArray& clara) {
    return cifrarBytes(clara, semillaBDPorDefecto);
}

using Campos = QList<QPair<QByteArray, QByteArray>>;

// A form body: each value's bytes percent-encoded.
QByteArray cuerpo(const Campos& campos) {
    // Only values are encoded, not names, and '&' goes before every field but the first: {{"a","x
    // y"},{"b","1"}} gives "a=x%20y&b=1".
    QByteArray r;
    for (const auto& [nombre, valor] : campos) {
        if (!r.isEmpty()) {
            r += '&';
        }
        r += nombre + '=' + valor.toPercentEncoding();
    }
    return r;
}

} // namespace

// Test cases share one MariaDB server, one generated page in dir_ and one PHP built-in server, all
// set up once in initTestCase. Each request goes through pedir over loopback.
class TstBDPHP : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorMariaDB> servidor_;
    // Holds the generated page and is passed to PHP with -t as the document root.
    QTemporaryDir dir_;
    QProcess php_;
    // A free loopback port chosen in initTestCase; it stays 0 until then.
    quint16 puertoWeb_ = 0;
    QNetworkAccessManager red_;

    // A null formulario sends a GET, which should show the empty form; otherwise the bytes are
    // POSTed as a urlencoded form. The call blocks in a local event loop until the reply finishes
    // or 20 seconds pass.
    QByteArray pedir(const QByteArray* formulario) {
        QNetworkRequest peticion(
            QUrl(QStringLiteral("http://127.0.0.1:%1/obteneripremota.php").arg(puertoWeb_)));
        peticion.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* r = formulario ? red_.post(peticion, *formulario) : red_.get(peticion);
        QEventLoop bucle;
        connect(r, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
        // With bucle as the context object, this pending timeout is dropped once bucle is
        // destroyed, so it cannot quit a later loop.
        QTimer::singleShot(20000, &bucle, &QEventLoop::quit);
        bucle.exec();
        // An unfinished reply means the timeout fired; the marker text then shows up in the
        // failing QVERIFY2 message instead of an empty body.
        const QByteArray respuesta = r->isFinished() ? r->readAll() : QByteArray("<sin respuesta>");
        r->deleteLater();
        return respuesta;
    }

    // Valid values for every field of the form: the test server's database and credentials, and
    // the app user "ana"/"secreta" that init stores as ANA with a scrambled password.
    static Campos correctos() {
        return {{"servidor", "127.0.0.1"},
                {"bd", ServidorMariaDB::baseDatos().toLatin1()},
                {"tabla", "ip"},
                {"usuario", ServidorMariaDB::usuario().toLatin1()},
                {"contrasena", ServidorMariaDB::contrasena().toLatin1()},
                {"usuarioip", "ana"},
                {"contrasenaip", "secreta"},
                {"opobtener", "Obtener IP"}};
    }
    // The right values with some replaced.
    static Campos con(const Campos& cambios) {
        // Only replaces fields that already exist, so an unknown name in cambios is ignored rather
        // than added. If a name appears twice in cambios, the later value wins.
        Campos c = correctos();
        for (auto& campo : c) {
            for (const auto& [nombre, valor] : cambios) {
                if (campo.first == nombre) {
                    campo.second = valor;
                }
            }
        }
        return c;
    }
    static Campos con(const QByteArray& nombre, const QByteArray& valor) {
        return con(Campos{{nombre, valor}});
    }

private slots:
    // The order matters: the database must be running before PHP is told its port, and the page
    // file must exist before the server starts serving dir_.
    void initTestCase() {
        servidor_ = std::make_unique<ServidorMariaDB>();
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
        QFile pagina(dir_.filePath(QStringLiteral("obteneripremota.php")));
        QVERIFY(pagina.open(QIODevice::WriteOnly));
        pagina.write(
            paginaObtenerIPRemota(QStringLiteral("127.0.0.1"), semillaBDPorDefecto).toLatin1());
        pagina.close();

        {
            // Listening on port 0 lets the system pick a free port. The server closes at the end
            // of this block, so PHP can bind the same port.
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost));
            puertoWeb_ = s.serverPort();
        }
        // The page connects to the default MySQL port: here, the test server's.
        php_.setProcessChannelMode(QProcess::MergedChannels);
        // MergedChannels sends stderr into stdout, and both are discarded.
        php_.setStandardOutputFile(QProcess::nullDevice());
        // The -d option sets the ini value mysqli.default_port, so a server field with no port
        // reaches the test database. -S sets the listen address and -t sets the document root.
        php_.start(QStringLiteral("php"),
                   {QStringLiteral("-d"),
                    QStringLiteral("mysqli.default_port=%1").arg(servidor_->puerto()),
                    QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(puertoWeb_),
                    QStringLiteral("-t"), dir_.path()});
        QVERIFY2(php_.waitForStarted(10000), qPrintable(php_.errorString()));
        bool listo = false;
        // A started process may not be listening yet, so this polls connects (500 ms each, then a
        // 50 ms pause) for up to 15 seconds.
        for (const QDeadlineTimer plazo(15000); !listo && !plazo.hasExpired();) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, puertoWeb_);
            listo = s.waitForConnected(500);
            if (!listo) {
                QTest::qWait(50);
            }
        }
        QVERIFY(listo);
    }
    // PHP is stopped before the database server is released.
    void cleanupTestCase() {
        php_.kill();
        php_.waitForFinished(5000);
        servidor_.reset();
    }
    // Qt Test calls this before every test function, so each one sees these rows.
    void init() {
        servidor_->crearTablaIP();
        // ANA's name holds markup, quotes and a latin1 0xF3 byte to check output escaping. PEPE
        // has NULL date and name. LUIS's password is stored in plain text, not scrambled. Hex
        // literals insert the scrambled bytes exactly.
        servidor_->sql(
            "INSERT INTO ip (USUARIO, CONTRASENA, IPACTUAL, FECHACAMBIO, NOMBRECOMPLETO)"
            " VALUES ('ANA', X'" +
            cifrada("secreta").toHex() +
            "', '192.0.2.9', '2026-03-05 07:08:09', '<script>alert(1)</script> & \"L\xF3pez\"'),"
            " ('PEPE', X'" +
            cifrada("clave").toHex() +
            "', '192.0.2.10', NULL, NULL),"
            " ('LUIS', 'clave', '192.0.2.11', NULL, NULL)");
        // Ana again in a utf8mb4 table, her password's bytes given in latin1; some of them
        // are above 0x7F, where latin1 and UTF-8 differ.
        const QByteArray suya = cifrada("secreta");
        // If every scrambled byte were ASCII, the ipu rows could not tell latin1 from UTF-8.
        QVERIFY(std::any_of(suya.cbegin(), suya.cend(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
        servidor_->crearTablaIP(QStringLiteral("ipu"), "utf8mb4");
        servidor_->sql("INSERT INTO ipu (USUARIO, CONTRASENA, IPACTUAL, FECHACAMBIO) VALUES "
                       "('ANA', _latin1 X'" +
                       cifrada("secreta").toHex() + "', '192.0.2.12', '2026-03-05 07:08:09')");
    }

    // Checks each input's attributes literally, including the default values the page fills in.
    void formulario() {
        const QByteArray r = pedir(nullptr);
        QVERIFY2(r.contains(
                     "<title>Trevanok - Obtenci&oacute;n de IP P&uacute;blica remotamente</title>"),
                 r.constData());
        QVERIFY(r.contains("action=\"obteneripremota.php\""));
        for (const char* campo :
             {"name=\"servidor\" size=\"20\" maxlength=\"255\" value=\"127.0.0.1\"",
              "name=\"bd\" size=\"20\" maxlength=\"100\" value=\"corvelt\"",
              "name=\"tabla\" size=\"20\" maxlength=\"100\" value=\"ip\"",
              "type=\"password\" name=\"contrasena\" size=\"20\" maxlength=\"20\"",
              "name=\"usuarioip\" size=\"20\" maxlength=\"25\"",
              "type=\"password\" name=\"contrasenaip\" size=\"20\" maxlength=\"20\"",
              "name=\"opobtener\" value=\"Obtener IP P&uacute;blica\""}) {
            QVERIFY2(r.contains(campo), campo);
        }
    }

    void consulta_data() {
        QTest::addColumn<QByteArray>("formulario");
        QTest::addColumn<QByteArray>("espera");
        // The 0xF3 byte is expected unchanged, while markup and quotes must come back as entities.
        const QByteArray fila = "<tr><td>ANA</td><td>&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                                "&quot;L\xF3pez&quot;</td>"
                                "<td>192.0.2.9</td><td>2026-03-05 07:08:09</td></tr>";
        const QByteArray noExiste = "El usuario no existe o la contrase&ntilde;a es incorrecta.";
        const QByteArray sinConexion =
            "No se pudo conectar a la base de datos, int&eacute;ntelo en otro momento.";
        QTest::newRow("usuario y contraseña") << cuerpo(correctos()) << fila;
        // The user name matches regardless of case, unlike the password (see the "Secreta" row).
        QTest::newRow("usuario en mayusculas") << cuerpo(con("usuarioip", "ANA")) << fila;
        QTest::newRow("otra fila, columnas nulas")
            << cuerpo(con({{"usuarioip", "pepe"}, {"contrasenaip", "clave"}}))
            << QByteArray("<tr><td>PEPE</td><td></td><td>192.0.2.10</td><td></td></tr>");
        QTest::newRow("contraseña mala") << cuerpo(con("contrasenaip", "secret")) << noExiste;
        // LUIS's stored password is "clave", so cifrada("clave") finds him; scrambled, this one
        // gives "CLAVE", which the column's case-insensitive collation would take as equal.
        QTest::newRow("cifrada correcta")
            << cuerpo(con({{"usuarioip", "luis"}, {"contrasenaip", cifrada("clave")}}))
            << QByteArray("<td>LUIS</td>");
        QTest::newRow("cifrada distinta solo en mayusculas")
            << cuerpo(con({{"usuarioip", "luis"}, {"contrasenaip", cifrada("CLAVE")}})) << noExiste;
        // NOMBRECOMPLETO was not inserted into ipu, so its cell is empty.
        QTest::newRow("tabla utf8mb4")
            << cuerpo(con("tabla", "ipu"))
            << QByteArray("<tr><td>ANA</td><td></td><td>192.0.2.12</td><td>2026-03-05 07:08:09"
                          "</td></tr>");
        QTest::newRow("tabla utf8mb4, contraseña en otras mayusculas")
            << cuerpo(con({{"tabla", "ipu"}, {"contrasenaip", "Secreta"}})) << noExiste;
        QTest::newRow("clave de la BD mala") << cuerpo(con("contrasena", "mala")) << sinConexion;
        // A list of servers: the first one down, the second takes the connection.
        QTcpServer cerrado;
        QVERIFY(cerrado.listen(QHostAddress::LocalHost));
        const QByteArray abajo = "127.0.0.1:" + QByteArray::number(cerrado.serverPort());
        cerrado.close();
        // The list is comma-separated, with a space after the comma; the second entry names the
        // test server's port explicitly.
        QTest::newRow("lista de servidores")
            << cuerpo(con("servidor", abajo + ", 127.0.0.1:" + servidor_->puertoTexto().toLatin1()))
            << fila;
        QTest::newRow("lista sin ninguno")
            << cuerpo(con("servidor", abajo + "," + abajo)) << sinConexion;
        QTest::newRow("BD que no existe") << cuerpo(con("bd", "otra")) << sinConexion;
    }
    // Besides the expected text, no raw "<script>" may appear, since ANA's name contains one.
    void consulta() {
        QFETCH(QByteArray, formulario);
        QFETCH(QByteArray, espera);
        const QByteArray r = pedir(&formulario);
        QVERIFY2(r.contains(espera), r.constData());
        QVERIFY(!r.contains("<script>"));
    }

    // Injection attempts in every field: nothing found, nothing changed.
    void inyeccion_data() {
        QTest::addColumn<QByteArray>("campo");
        QTest::addColumn<QByteArray>("valor");
        QTest::newRow("usuarioip") << QByteArray("usuarioip") << QByteArray("x' OR '1'='1");
        QTest::newRow("contrasenaip")
            << QByteArray("contrasenaip") << QByteArray("' OR '1'='1' -- ");
        QTest::newRow("contrasenaip con barra")
            << QByteArray("contrasenaip") << QByteArray("\\' OR 1=1 #");
        QTest::newRow("tabla") << QByteArray("tabla")
                               << QByteArray("ip` WHERE 1=1 OR `USUARIO` = ? OR ? -- ");
        QTest::newRow("tabla que borra")
            << QByteArray("tabla") << QByteArray("ip`; DROP TABLE ip; -- ");
        QTest::newRow("bd") << QByteArray("bd") << QByteArray("corvelt`; DROP TABLE ip; -- ");
        QTest::newRow("servidor") << QByteArray("servidor") << QByteArray("127.0.0.1' OR '1'='1");
        QTest::newRow("usuario") << QByteArray("usuario") << QByteArray("prueba' OR '1'='1");
        QTest::newRow("contrasena") << QByteArray("contrasena") << QByteArray("' OR '1'='1");
    }
    // Every seeded IP starts with "192.0.2.", so finding "<td>192.0.2." would mean a row leaked.
    // Comparing full snapshots of ip before and after the request catches the DROP attempts.
    void inyeccion() {
        QFETCH(QByteArray, campo);
        QFETCH(QByteArray, valor);
        const auto antes = servidor_->sql("SELECT * FROM ip ORDER BY ID");
        const QByteArray formulario = cuerpo(con(campo, valor));
        const QByteArray r = pedir(&formulario);
        QVERIFY2(!r.contains("<td>192.0.2."), r.constData());
        QVERIFY2(r.contains("El usuario no existe o la contrase&ntilde;a es incorrecta.") ||
                     r.contains("No se pudo conectar a la base de datos"),
                 r.constData());
        QCOMPARE(servidor_->sql("SELECT * FROM ip ORDER BY ID"), antes);
    }
};

// QTEST_MAIN runs the private slots in order. The moc include is needed because Q_OBJECT is
// declared in this .cpp file.
QTEST_MAIN(TstBDPHP)
#include "tst_bd_php.moc"
