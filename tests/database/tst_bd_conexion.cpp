// The connection layer and the data module's shared steps against a private MariaDB server:
// parameters, byte-exact text, time stamps, protocol names, time limits, the table listing.
#include "Cifrado.h"
#include "Errores.h"
#include "EspacioPropio.h"
#include "ServidorMariaDB.h"
#include "Soporte.h"
#include "Texto.h"
#include "UnidadModuloDatos.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Connection values for a test server, with only the protocol name chosen by the caller; the last
// field, the security settings, is left default-constructed.
DatosConexionBD datosDe(const ServidorMariaDB& s,
                        const QString& protocolo = QStringLiteral("mysql-4.1")) {
    return DatosConexionBD{protocolo,
                           ServidorMariaDB::host(),
                           s.puertoTexto(),
                           ServidorMariaDB::baseDatos(),
                           ServidorMariaDB::usuario(),
                           ServidorMariaDB::contrasena(),
                           {}};
}

// The class and message of the ErrorPellumbra that `f` throws ("" when none).
template <typename F> QPair<QString, QString> errorDe(F&& f) {
    // Exceptions of any other type pass through. A call that returns gives a pair of empty
    // strings, which the tests read as success.
    try {
        f();
    } catch (const ErrorPellumbra& e) {
        return {e.clase(), e.mensaje()};
    }
    return {};
}

} // namespace

class TstBDConexion : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorMariaDB> servidor_;
    // Made by the first TLS row of seguridad and kept for the rows after it; certificados_ holds
    // its CA, key and certificate files for the whole run.
    std::unique_ptr<ServidorMariaDB> servidorTLS_;
    QTemporaryDir certificados_;

private slots:
    void initTestCase() {
        if (soporte::enEspacioPropio()) {
            return; // the child of sinBibliotecaCliente needs no server, and could not reach one
        }
        servidor_ = std::make_unique<ServidorMariaDB>();
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
    }
    void cleanupTestCase() {
        servidorTLS_.reset();
        servidor_.reset();
    }

    void traduccion_data() {
        // Each named parameter ":name" becomes "?", and the names are listed in the order they
        // appear, repeats included. Text inside quotes, backtick identifiers and comments is left
        // alone.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("traducida");
        QTest::addColumn<QStringList>("nombres");

        QTest::newRow("parametros sueltos")
            << "UPDATE t SET a = :pIP WHERE u = :pUsuario"
            << "UPDATE t SET a = ? WHERE u = ?" << QStringList{"pIP", "pUsuario"};
        QTest::newRow("formato de fecha entre comillas dobles")
            << "SET f = STR_TO_DATE(:pFecha, \"%d/%c/%Y %H:%i:%s\")"
            << "SET f = STR_TO_DATE(?, \"%d/%c/%Y %H:%i:%s\")" << QStringList{"pFecha"};
        // As SQL the literal is 'a:b \' :c'. The backslash escapes the quote, so ":c" is still
        // inside the string and only ":d" is a parameter.
        QTest::newRow("literal simple con dos puntos y comilla escapada")
            << "SELECT 'a:b \\' :c', :d"
            << "SELECT 'a:b \\' :c', ?" << QStringList{"d"};
        // A doubled quote also stays inside the literal, so ":x" is not a parameter.
        QTest::newRow("comilla doblada") << "SELECT 'it''s :x', :y"
                                         << "SELECT 'it''s :x', ?" << QStringList{"y"};
        QTest::newRow("identificador con dos puntos")
            << "SELECT * FROM `t:x` WHERE a = :p"
            << "SELECT * FROM `t:x` WHERE a = ?" << QStringList{"p"};
        QTest::newRow("comentarios")
            << "SELECT :a -- :b\n, :c /* :d */ # :e"
            << "SELECT ? -- :b\n, ? /* :d */ # :e" << QStringList{"a", "c"};
        // Each occurrence gets its own "?", so the name list holds p twice.
        QTest::newRow("nombre repetido") << "SELECT :p, :q, :p"
                                         << "SELECT ?, ?, ?" << QStringList{"p", "q", "p"};
        // The only colon is inside a quoted literal, so the SQL is unchanged and the list is
        // empty.
        QTest::newRow("sin parametros, hora entre cifras")
            << "SELECT '12:30', x.y"
            << "SELECT '12:30', x.y" << QStringList{};
    }
    void traduccion() {
        QFETCH(QString, sql);
        QFETCH(QString, traducida);
        QFETCH(QStringList, nombres);
        const SentenciaTraducida t = traducirParametros(sql);
        QCOMPARE(t.sql, traducida);
        QCOMPARE(t.nombres, nombres);
    }

    // Every byte value survives the way in and the way out, NUL, quotes and backslash included.
    void bytesIntactos() {
        // In a latin1 table every byte 0–255 is one character, so all 256 fit into varchar(300).
        servidor_->sql("DROP TABLE IF EXISTS bytes");
        servidor_->sql("CREATE TABLE bytes (v varchar(300)) DEFAULT CHARSET=latin1");
        QByteArray todos;
        for (int i = 0; i < 256; ++i) {
            todos.append(char(i));
        }
        Tmd m;
        // Opens the connection and attaches tcConsulta to it.
        conectarBD(m.bd, {&m.tcConsulta}, datosDe(*servidor_));
        m.tcConsulta.ponerSQL(QStringLiteral("INSERT INTO bytes (v) VALUES (:pV)"));
        // All 256 bytes are bound as a parameter, not written into the SQL text.
        m.tcConsulta.ponerBytes(QStringLiteral("pV"), todos);
        m.tcConsulta.ExecSQL();

        const auto filas = servidor_->sql("SELECT v FROM bytes");
        QCOMPARE(filas.size(), 1);
        // Checked through the server's own client; a NULL would come back as the text "NULL" and
        // fail the compare.
        QCOMPARE(filas.at(0).at(0).value_or("NULL"), todos);

        // BINARY compares bytes, so only an exact match finds the row, not one that is merely
        // equal under the collation.
        m.tcConsulta.ponerSQL(QStringLiteral("SELECT v FROM bytes WHERE BINARY v = :pV"));
        m.tcConsulta.ponerBytes(QStringLiteral("pV"), todos);
        m.tcConsulta.Open();
        QCOMPARE(m.tcConsulta.numeroFilas(), 1);
        QCOMPARE(m.tcConsulta.valor(0, 0).bytes(), todos);
        // The column is found by name "V" for a column named v. texto() must equal the same bytes
        // decoded by texto::desdeAnsi.
        QCOMPARE(m.tcConsulta.valor(0, QStringLiteral("V")).texto(), texto::desdeAnsi(todos));
    }

    void valoresLeidos() {
        Tmd m;
        conectarBD(m.bd, {&m.tcConsulta}, datosDe(*servidor_));
        m.tcConsulta.ponerSQL(
            QStringLiteral("SELECT NULL, CAST('2026-03-05 07:08:09' AS DATETIME), "
                           "CAST('2026-03-05 00:00:00' AS DATETIME), 'x' FROM DUAL WHERE 1 = :p"));
        m.tcConsulta.ponerTexto(QStringLiteral("p"), QStringLiteral("1"));
        // The values must read the same through both result paths.
        for (int vuelta = 0; vuelta < 2; ++vuelta) {
            // With a parameter (prepared statement), then without (plain text query).
            m.tcConsulta.Open();
            QCOMPARE(m.tcConsulta.numeroFilas(), 1);
            // NULL reads as esNulo and as empty text.
            QVERIFY(m.tcConsulta.valor(0, 0).esNulo());
            QCOMPARE(m.tcConsulta.valor(0, 0).texto(), QString());
            QCOMPARE(m.tcConsulta.valor(0, 1).fechaHora(),
                     QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9)));
            // A datetime with a time part shows as the short date plus the long time; the midnight
            // value in column 2 shows the date alone.
            QCOMPARE(m.tcConsulta.valor(0, 1).texto(),
                     texto::fechaCorta(QDate(2026, 3, 5)) + ' ' + texto::horaLarga(QTime(7, 8, 9)));
            QCOMPARE(m.tcConsulta.valor(0, 2).texto(), texto::fechaCorta(QDate(2026, 3, 5)));
            QCOMPARE(m.tcConsulta.valor(0, 3).texto(), QStringLiteral("x"));
            // The second SQL has no WHERE clause and so no parameter.
            m.tcConsulta.ponerSQL(
                QStringLiteral("SELECT NULL, CAST('2026-03-05 07:08:09' AS DATETIME), "
                               "CAST('2026-03-05 00:00:00' AS DATETIME), 'x'"));
        }
    }

    // The text form STR_TO_DATE reads, whatever the locale; the server gets the same moment.
    void marcaDeTiempo_data() {
        // The expected text is day/month/year with the time, except that midnight is written as
        // the date alone; the server part of the test shows STR_TO_DATE still reads each text back
        // to the same moment.
        QTest::addColumn<QDateTime>("momento");
        QTest::addColumn<QString>("texto");
        QTest::newRow("con hora") << QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9))
                                  << "05/03/2026 07:08:09";
        QTest::newRow("medianoche") << QDateTime(QDate(2026, 12, 31), QTime(0, 0)) << "31/12/2026";
        QTest::newRow("un segundo despues")
            << QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1)) << "01/01/2026 00:00:01";
    }
    void marcaDeTiempo() {
        QFETCH(QDateTime, momento);
        QFETCH(QString, texto);
        const QLocale antes = QLocale();
        // A US English default locale orders dates differently, so a match here shows the text
        // does not follow the locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(textoMarcaTiempoBD(momento), texto);
        QLocale::setDefault(antes);

        Tmd m;
        conectarBD(m.bd, {&m.tcConsulta}, datosDe(*servidor_));
        m.tcConsulta.ponerSQL(QStringLiteral("SELECT STR_TO_DATE(:p, \"%d/%c/%Y %H:%i:%s\")"));
        m.tcConsulta.ponerTexto(QStringLiteral("p"), texto);
        m.tcConsulta.Open();
        QCOMPARE(m.tcConsulta.valor(0, 0).fechaHora(), momento);
    }

    void protocolos_data() {
        // For each protocol name: its long and short labels and whether a connection with it
        // succeeds. Names match case-sensitively, so "MYSQL-4.1" is unknown.
        QTest::addColumn<QString>("protocolo");
        QTest::addColumn<QString>("etiqueta");
        QTest::addColumn<QString>("etiquetaCorta");
        QTest::addColumn<bool>("conecta");
        QTest::newRow("4.1") << "mysql-4.1"
                             << "Necesitará la librería: libmysql41.dll"
                             << "Librería: libmysql41.dll" << true;
        QTest::newRow("4.0") << "mysql-4.0"
                             << "Necesitará la librería: libmysql40.dll"
                             << "Librería: libmysql40.dll" << true;
        QTest::newRow("3.23") << "mysql-3.23"
                              << "Necesitará la librería: libmysql323.dll"
                              << "Librería: libmysql323.dll" << true;
        QTest::newRow("3.20") << "mysql-3.20"
                              << "Necesitará la librería: libmysql320.dll"
                              << "Librería: libmysql320.dll" << true;
        QTest::newRow("otro") << "mysql-5"
                              << "Protocolo desconocido"
                              << "Protocolo desconocido" << false;
        QTest::newRow("mayusculas") << "MYSQL-4.1"
                                    << "Protocolo desconocido"
                                    << "Protocolo desconocido" << false;
    }
    void protocolos() {
        QFETCH(QString, protocolo);
        QFETCH(QString, etiqueta);
        QFETCH(QString, etiquetaCorta);
        QFETCH(bool, conecta);
        QCOMPARE(textoInfoProtocolo(protocolo), etiqueta);
        QCOMPARE(textoInfoProtocolo(protocolo, true), etiquetaCorta);
        Tmd m;
        // An empty statement list, so only the connection itself is tested.
        const auto error = errorDe([&] { conectarBD(m.bd, {}, datosDe(*servidor_, protocolo)); });
        if (conecta) {
            QCOMPARE(error.first, QString());
            QVERIFY(m.bd.conectado());
        } else {
            QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
            // The unknown protocol name appears in the message.
            QVERIFY2(error.second.contains(protocolo), qPrintable(error.second));
            QVERIFY(!m.bd.conectado());
        }
    }

    // "localhost" reaches the port given over TCP, not the client library's default socket.
    void localhostPorTCP() {
        DatosConexionBD d = datosDe(*servidor_);
        d.servidor = QStringLiteral("localhost");
        Tmd m;
        const auto conexion = errorDe([&] { conectarBD(m.bd, {&m.tcConsulta}, d); });
        QVERIFY2(conexion.first.isEmpty(), qPrintable(conexion.second));
        m.tcConsulta.ponerSQL(
            QStringLiteral("SELECT @@port, HOST FROM information_schema.PROCESSLIST "
                           "WHERE ID = CONNECTION_ID()"));
        m.tcConsulta.Open();
        QCOMPARE(m.tcConsulta.numeroFilas(), 1);
        // @@port equal to the test server's port shows this is the server that was reached.
        QCOMPARE(m.tcConsulta.valor(0, 0).texto(), servidor_->puertoTexto());
        // A TCP session shows the client's address and port; a socket one shows "localhost".
        QVERIFY2(m.tcConsulta.valor(0, 1).texto().startsWith(QStringLiteral("127.0.0.1:")),
                 qPrintable(m.tcConsulta.valor(0, 1).texto()));

        // Nothing on the port: no connection.
        QTcpServer libre;
        // Listening and closing at once gives a port with nothing on it.
        QVERIFY(libre.listen(QHostAddress::LocalHost));
        d.puerto = QString::number(libre.serverPort());
        libre.close();
        const auto error = errorDe([&] { conectarBD(m.bd, {}, d); });
        QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
        QVERIFY(!m.bd.conectado());
    }

    void fallosDeConexion_data() {
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("valor");
        QTest::addColumn<QString>("clase");
        // Port text that is not a number, including empty text, fails with EConvertError; the
        // other rows reach a server and fail with EErrorConexionBD.
        QTest::newRow("puerto con letra") << "puerto"
                                          << "33o6"
                                          << "EConvertError";
        QTest::newRow("puerto vacio") << "puerto"
                                      << ""
                                      << "EConvertError";
        QTest::newRow("contraseña mala") << "contrasena"
                                         << "otra"
                                         << "EErrorConexionBD";
        QTest::newRow("base inexistente") << "bd"
                                          << "no_existe"
                                          << "EErrorConexionBD";
        QTest::newRow("puerto cerrado") << "puerto"
                                        << "1"
                                        << "EErrorConexionBD";
    }
    void fallosDeConexion() {
        QFETCH(QString, campo);
        QFETCH(QString, valor);
        QFETCH(QString, clase);
        // A listener on the port the values name: a bad port text must fail before trying it.
        QTcpServer escucha;
        QVERIFY(escucha.listen(QHostAddress::LocalHost));
        DatosConexionBD d = datosDe(*servidor_);
        if (campo == QLatin1String("puerto")) {
            d.puerto = valor;
        } else if (campo == QLatin1String("contrasena")) {
            d.contrasena = valor;
        } else {
            d.bd = valor;
        }
        Tmd m;
        // A good connection with an open result first, so the test can show that a failing
        // conectarBD drops both.
        conectarBD(m.bd, {&m.tcConsulta}, datosDe(*servidor_));
        m.tcConsulta.ponerSQL(QStringLiteral("SELECT 1"));
        m.tcConsulta.Open();
        const auto error = errorDe([&] { conectarBD(m.bd, {&m.tcConsulta}, d); });
        QCOMPARE(error.first, clase);
        QVERIFY(!error.second.isEmpty());
        // The previous connection and result are gone, whatever failed.
        QVERIFY(!m.bd.conectado());
        QVERIFY(!m.tcConsulta.activa());
        QVERIFY(!escucha.waitForNewConnection(0));
    }

    // Accounts as an administrator makes them with a UTF-8 console: a name and password with
    // accents log in (sent as UTF-8, while the session stays latin1); an account that only
    // logs in through the local socket (Debian's root) gets its Spanish reason with the hint.
    void cuentas_data() {
        QTest::addColumn<QByteArray>("creacion"); // UTF-8, "%1" the account
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("contrasena");
        QTest::addColumn<QString>("motivo"); // empty: it logs in
        QTest::newRow("acentos") << QByteArray("IDENTIFIED BY 'contraseña'") << "josé"
                                 << "contraseña"
                                 << "";
        QTest::newRow("acentos, otra") << QByteArray("IDENTIFIED BY 'contraseña'") << "josé"
                                       << "contrasena"
                                       << "El servidor ha rechazado el usuario o la contraseña";
        QTest::newRow("solo socket") << QByteArray("IDENTIFIED VIA unix_socket") << "zocalo"
                                     << ""
                                     << "root solo entra por el socket local";
    }
    void cuentas() {
        QFETCH(QByteArray, creacion);
        QFETCH(QString, usuario);
        QFETCH(QString, contrasena);
        QFETCH(QString, motivo);
        const QByteArray cuenta = "'" + usuario.toUtf8() + "'@'127.0.0.1'";
        // Runs in utf8mb4 so the accented name and password are stored as a UTF-8 console would
        // send them. DROP USER IF EXISTS also clears an account left by a row that failed before
        // its final drop.
        servidor_->sql("DROP USER IF EXISTS " + cuenta, "utf8mb4");
        servidor_->sql("CREATE USER " + cuenta + " " + creacion, "utf8mb4");
        servidor_->sql("GRANT ALL ON corvelt.* TO " + cuenta, "utf8mb4");
        DatosConexionBD d = datosDe(*servidor_);
        d.usuario = usuario;
        d.contrasena = contrasena;
        Tmd m;
        const auto error = errorDe([&] { conectarBD(m.bd, {&m.tcConsulta}, d); });
        // An empty motivo means the login succeeds: the session's client charset must still be
        // latin1, and CURRENT_USER must be the accented account.
        if (motivo.isEmpty()) {
            QVERIFY2(error.first.isEmpty(), qPrintable(error.second));
            m.tcConsulta.ponerSQL(QStringLiteral("SELECT @@character_set_client, CURRENT_USER()"));
            m.tcConsulta.Open();
            QCOMPARE(m.tcConsulta.valor(0, 0).texto(), QStringLiteral("latin1"));
            QCOMPARE(m.tcConsulta.valor(0, 1).texto(), usuario + QStringLiteral("@127.0.0.1"));
        } else {
            QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
            QVERIFY2(error.second.contains(motivo), qPrintable(error.second));
            // The message must give the reason and name the user.
            QVERIFY2(error.second.contains(usuario), qPrintable(error.second));
        }
        servidor_->sql("DROP USER " + cuenta, "utf8mb4");
    }

    // TLS to the database. A server that requires a secure transport, with a certificate for
    // 127.0.0.1 signed by a CA the test makes: reached with that CA as "Certificado CA",
    // refused without it (the system's CAs do not know it). The plain test server: reached in
    // clear, refused when TLS is required; an account that must use TLS gets the hint.
    void seguridad_data() {
        QTest::addColumn<bool>("conTLS");
        QTest::addColumn<bool>("conCA");
        QTest::addColumn<bool>("exigir");
        QTest::addColumn<QString>("motivo"); // empty: it connects
        QTest::newRow("TLS con CA") << true << true << false << "";
        QTest::newRow("TLS con CA, exigida") << true << true << true << "";
        QTest::newRow("TLS sin CA") << true << false << false << "Certificado CA";
        QTest::newRow("en claro") << false << false << false << "";
        QTest::newRow("en claro, exigida")
            << false << false << true << "se exige conexión segura y el servidor no la ofrece";
    }
    void seguridad() {
        QFETCH(bool, conTLS);
        QFETCH(bool, conCA);
        QFETCH(bool, exigir);
        QFETCH(QString, motivo);
        if (conTLS && !servidorTLS_) {
            QVERIFY(certificados_.isValid());
            const QString d = certificados_.path() + QLatin1Char('/');
            const QStringList pasos[] = {
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out",
                 d + "ca.pem", "-subj", "/CN=CA de prueba", "-days", "2"},
                {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "servidor.key", "-out",
                 d + "servidor.csr", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1"},
                {"x509", "-req", "-in", d + "servidor.csr", "-CA", d + "ca.pem", "-CAkey",
                 d + "ca.key", "-CAcreateserial", "-out", d + "servidor.pem", "-days", "2",
                 "-copy_extensions", "copy"}};
            for (const QStringList& a : pasos) {
                QProcess p;
                p.setProcessChannelMode(QProcess::MergedChannels);
                p.start(QStringLiteral("openssl"), a);
                // Each step gets up to 60 s; on a non-zero exit the merged output becomes the
                // failure message.
                QVERIFY(p.waitForFinished(60000));
                QVERIFY2(p.exitCode() == 0, p.readAll().constData());
            }
            // With require-secure-transport on, no clear connection to this server can succeed.
            servidorTLS_ = std::make_unique<ServidorMariaDB>(
                QStringList{QStringLiteral("--ssl-ca=") + d + "ca.pem",
                            QStringLiteral("--ssl-cert=") + d + "servidor.pem",
                            QStringLiteral("--ssl-key=") + d + "servidor.key",
                            QStringLiteral("--require-secure-transport=ON")});
            QVERIFY2(servidorTLS_->enMarcha(), qPrintable(servidorTLS_->error()));
        }
        DatosConexionBD d = datosDe(conTLS ? *servidorTLS_ : *servidor_);
        if (conCA) {
            d.seguridad.certificadoCA = certificados_.filePath(QStringLiteral("ca.pem"));
        }
        // exigir makes the client refuse a server that offers no TLS.
        d.seguridad.exigir = exigir;
        Tmd m;
        const auto error = errorDe([&] { conectarBD(m.bd, {&m.tcConsulta}, d); });
        if (!motivo.isEmpty()) {
            QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
            QVERIFY2(error.second.contains(motivo), qPrintable(error.second));
            return;
        }
        QVERIFY2(error.first.isEmpty(), qPrintable(error.second));
        m.tcConsulta.ponerSQL(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
        m.tcConsulta.Open();
        // Ssl_cipher is non-empty only on an encrypted session, so it must be set exactly when the
        // TLS server was used.
        QCOMPARE(!m.tcConsulta.valor(0, 1).texto().isEmpty(), conTLS);
    }

    // A server seen without TLS is then reached in clear at once: one connection per call,
    // not a refused TLS attempt first every time.
    void enClaroSinIntentoTLS() {
        Tmd m;
        conectarBD(m.bd, {}, datosDe(*servidor_));
        // Reads the server's total connection count; the query itself opens one more.
        const auto conexiones = [this] {
            return servidor_->sql("SHOW GLOBAL STATUS LIKE 'Connections'")
                .value(0)
                .value(1)
                .value_or("0")
                .toInt();
        };
        const int antes = conexiones();
        // The second call reuses what the first learned about this server.
        conectarBD(m.bd, {}, datosDe(*servidor_));
        // This call's one connection and the count's own.
        QCOMPARE(conexiones() - antes, 2);
    }

    void cuentaConTLS() {
        // REQUIRE SSL on the plain server, which offers no TLS, so the login cannot succeed and
        // the message must carry the TLS hint.
        servidor_->sql("CREATE USER 'segura'@'127.0.0.1' IDENTIFIED BY 'clave' REQUIRE SSL");
        DatosConexionBD d = datosDe(*servidor_);
        d.usuario = QStringLiteral("segura");
        d.contrasena = QStringLiteral("clave");
        Tmd m;
        const auto error = errorDe([&] { conectarBD(m.bd, {}, d); });
        // Dropped before the checks, so a failing check does not leave the account behind.
        servidor_->sql("DROP USER 'segura'@'127.0.0.1'");
        QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
        QVERIFY2(error.second.contains(
                     QStringLiteral("Puede que la cuenta exija una conexión segura (TLS)")),
                 qPrintable(error.second));
    }

    void listaServidores_data() {
        QTest::addColumn<QString>("texto");
        // The text is split on commas, with spaces trimmed and empty entries dropped. ":port" is
        // taken when it is a number; "c:x" stays whole as the host, with the default 3306.
        // Brackets hold an IPv6 host with a port; a bare "::1" is a host with no port.
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QList<unsigned>>("puertos");
        QTest::newRow("uno") << "db.example" << QStringList{"db.example"} << QList<unsigned>{3306};
        QTest::newRow("lista") << " a , b:3307,c:x " << QStringList{"a", "b", "c:x"}
                               << QList<unsigned>{3306, 3307, 3306};
        QTest::newRow("IPv6") << "[::1]:3308,::1,[fe80::1]" << QStringList{"::1", "::1", "fe80::1"}
                              << QList<unsigned>{3308, 3306, 3306};
        QTest::newRow("comas de sobra") << ",a,," << QStringList{"a"} << QList<unsigned>{3306};
    }
    void listaServidores() {
        QFETCH(QString, texto);
        QFETCH(QStringList, hosts);
        QFETCH(QList<unsigned>, puertos);
        const QList<ServidorBD> l = servidoresBD(texto, 3306);
        QStringList h;
        QList<unsigned> p;
        for (const ServidorBD& s : l) {
            // host is bytes, so it is turned into text for the compare.
            h << QString::fromUtf8(s.host);
            p << s.puerto;
        }
        QCOMPARE(h, hosts);
        QCOMPARE(p, puertos);
    }

    // A list whose first host is silent (its port accepts, nothing answers, as a hung server)
    // and whose second is down: the third takes the call, the first is given up within its
    // bound, and the next call goes straight to the host that took the last one.
    void listaPasaDeLargo() {
        // mudo takes the TCP connection but never sends a greeting; cerrado's port is freed at
        // once, so nothing answers there.
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        QTcpServer cerrado;
        QVERIFY(cerrado.listen(QHostAddress::LocalHost));
        const quint16 puertoCerrado = cerrado.serverPort();
        cerrado.close();
        DatosConexionBD d = datosDe(*servidor_);
        // The spaces around entries must be trimmed. The third entry names no port and is the one
        // that reaches the test server.
        d.servidor = QStringLiteral("127.0.0.1:%1, 127.0.0.1:%2 ,127.0.0.1")
                         .arg(mudo.serverPort())
                         .arg(puertoCerrado);
        Tmd m;
        QElapsedTimer reloj;
        reloj.start();
        const auto error = errorDe([&] { conectarBD(m.bd, {}, d); });
        const qint64 ms = reloj.elapsed();
        QVERIFY2(error.first.isEmpty(), qPrintable(error.second));
        QCOMPARE(m.bd.servidorUsado(), QStringLiteral("127.0.0.1"));
        // plazoConexion is in seconds; the whole list must take less than one such limit.
        QVERIFY2(ms < ConexionBD::plazoConexion * 1000, qPrintable(QString::number(ms)));
        // The silent host was tried. Its pending socket is taken and deleted so that the later
        // check counts only new attempts.
        QVERIFY(mudo.waitForNewConnection(1000));
        delete mudo.nextPendingConnection();

        // The second call must start at the host that answered last, so the silent host gets no
        // new connection within 200 ms.
        conectarBD(m.bd, {}, d);
        QCOMPARE(m.bd.servidorUsado(), QStringLiteral("127.0.0.1"));
        QVERIFY(!mudo.waitForNewConnection(200));
    }

    // A refused login is the same on every host: the list stops there, and the message says
    // what each host tried answered.
    void listaSeDetieneEnElAcceso() {
        QTcpServer otro;
        QVERIFY(otro.listen(QHostAddress::LocalHost));
        DatosConexionBD d = datosDe(*servidor_);
        // otro would be the second host. A wrong password on the first stops the list, so otro
        // must see no connection.
        d.servidor = QStringLiteral("127.0.0.1,127.0.0.1:%1").arg(otro.serverPort());
        d.contrasena = QStringLiteral("mala");
        Tmd m;
        const auto error = errorDe([&] { conectarBD(m.bd, {}, d); });
        QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
        QVERIFY2(error.second.contains(
                     QStringLiteral("El servidor ha rechazado el usuario o la contraseña")),
                 qPrintable(error.second));
        QVERIFY(!otro.waitForNewConnection(200));
    }

    // The client library is opened at the first connection: when it cannot be loaded, the
    // connection fails with the library's name and the loader's reason, and nothing crashes.
    void sinBibliotecaCliente() {
        // The outer run checks that the library exists and runs this test again through
        // soporte::ejecutarEnEspacioPropio, with that file's content replaced by bytes that are
        // not a library. It skips when the system refuses, and otherwise passes only if the child
        // exits with 0.
        if (!soporte::enEspacioPropio()) {
            const QString biblioteca = soporte::rutaBiblioteca("libmariadb.so.3");
            QVERIFY2(!biblioteca.isEmpty(), "libmariadb.so.3 no está instalada");
            const auto r = soporte::ejecutarEnEspacioPropio(
                {{biblioteca, QByteArray("no es una biblioteca")}});
            if (r.rechazado) {
                QSKIP(qPrintable(r.motivo));
            }
            QVERIFY2(r.codigo == 0, r.salida.constData());
            return;
        }
        // In the child: there is no server, and the listener shows the failure comes before any
        // network attempt.
        QTcpServer escucha;
        QVERIFY(escucha.listen(QHostAddress::LocalHost));
        // Literal values, since the child has no server to take them from.
        const DatosConexionBD d{QStringLiteral("mysql-4.1"),
                                QStringLiteral("127.0.0.1"),
                                QString::number(escucha.serverPort()),
                                QStringLiteral("corvelt"),
                                QStringLiteral("prueba"),
                                QStringLiteral("x"),
                                {}};
        Tmd m;
        const auto error = errorDe([&] { conectarBD(m.bd, {&m.tcConsulta}, d); });
        QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
        // The message starts with the library's name, and the loader's reason follows the colon.
        QVERIFY2(error.second.startsWith(
                     QStringLiteral("No se puede cargar la biblioteca libmariadb.so.3: ")),
                 qPrintable(error.second));
        QVERIFY(!m.bd.conectado());
        QVERIFY(!escucha.waitForNewConnection(0));
    }

    // A server that accepts and never greets gives up after the connect time limit.
    void servidorMudo() {
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        DatosConexionBD d = datosDe(*servidor_);
        d.puerto = QString::number(mudo.serverPort());
        Tmd m;
        QElapsedTimer reloj;
        reloj.start();
        const auto error = errorDe([&] { conectarBD(m.bd, {}, d); });
        QCOMPARE(error.first, QStringLiteral("EErrorConexionBD"));
        // It is given up to plazoConexion seconds plus 5 s of slack.
        QVERIFY2(reloj.elapsed() < ConexionBD::plazoConexion * 1000 + 5000,
                 qPrintable(QString::number(reloj.elapsed())));
    }

    void tablas() {
        // An empty database the test user may use, and two tables in the default one, one of them
        // with a space in its name. The bytes table left by bytesIntactos is dropped so the
        // listing holds exactly these two.
        servidor_->sql("DROP DATABASE IF EXISTS vacia");
        servidor_->sql("CREATE DATABASE vacia");
        servidor_->sql("GRANT ALL ON vacia.* TO 'prueba'@'127.0.0.1'");
        servidor_->sql("DROP TABLE IF EXISTS bytes");
        servidor_->crearTablaIP(QStringLiteral("ip"));
        servidor_->crearTablaIP(QStringLiteral("otra tabla"));
        Tmd m;
        DatosConexionBD d = datosDe(*servidor_);
        conectarBD(m.bd, {}, d);
        QStringList t = listarTablas(m.tcConsultaCreacion);
        // Sorted, since the order of the listing is not what is checked.
        t.sort();
        QCOMPARE(t, (QStringList{"ip", "otra tabla"}));

        d.bd = QStringLiteral("vacia");
        conectarBD(m.bd, {}, d);
        // The empty database gives an empty list.
        QCOMPARE(listarTablas(m.tcConsultaCreacion), QStringList());

        // Not connected: the listing fails inside and gives nothing.
        m.bd.desconectar();
        QCOMPARE(listarTablas(m.tcConsultaCreacion), QStringList());
    }

    void mayusculas_data() {
        QTest::addColumn<QString>("usuario");
        // usuarioBD uppercases letter by letter. A letter whose uppercase would change the length
        // (ß) or that has no uppercase in the code page (µ) stays as it is.
        QTest::addColumn<QString>("tabla");
        QTest::newRow("ascii") << "ana Pérez 7"
                               << "ANA PÉREZ 7";
        QTest::newRow("acentos y eñe") << "josé ñu çà"
                                       << "JOSÉ ÑU ÇÀ";
        QTest::newRow("eszett conserva la longitud") << "straße"
                                                     << "STRAßE";
        QTest::newRow("y con diéresis") << "ÿ"
                                        << "Ÿ";
        QTest::newRow("micro sin mayúscula en la página de códigos") << "µa"
                                                                     << "µA";
    }
    void mayusculas() {
        QFETCH(QString, usuario);
        QFETCH(QString, tabla);
        QCOMPARE(usuarioBD(usuario), tabla);
    }

    void parametroDesconocido() {
        Tmd m;
        // m is never connected: a name that the SQL lacks fails with EErrorSQL at binding time.
        m.tcConsulta.ponerSQL(QStringLiteral("SELECT :pA"));
        const auto error = errorDe([&] { m.tcConsulta.ponerTexto(QStringLiteral("pB"), "x"); });
        QCOMPARE(error.first, QStringLiteral("EErrorSQL"));
    }

    void sentenciaRechazada() {
        Tmd m;
        conectarBD(m.bd, {}, datosDe(*servidor_));
        // A misspelled keyword. The server's syntax error number, 1064, must appear in the
        // message.
        m.tcConsulta.ponerSQL(QStringLiteral("SELEC 1"));
        const auto error = errorDe([&] { m.tcConsulta.ExecSQL(); });
        QCOMPARE(error.first, QStringLiteral("EErrorSQL"));
        QVERIFY2(error.second.contains(QStringLiteral("1064")), qPrintable(error.second));
    }
};

QTEST_MAIN(TstBDConexion)
#include "tst_bd_conexion.moc"
