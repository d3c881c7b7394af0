/*
 * Runs a throwaway MariaDB server for a test. The constructor initialises a data folder with
 * mariadb-install-db, starts mariadbd on a port picked by the system, and creates the corvelt
 * database and the prueba user. Every statement then goes as root over the Unix socket, on a new
 * connection for each call, and a failing one marks the current test failed. Helpers build the IP
 * table from the application's own CREATE text (with a chosen charset or a HASH key) and insert
 * users whose values are written as hex literals.
 */
#include "ServidorMariaDB.h"

#include "Cifrado.h"
#include "UnidadModuloDatos.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <mysql.h>

namespace {

// Port 0 lets the system choose a free loopback port, which is read back before the listener
// closes; the result is 0 when listening fails.
quint16 puertoLibre() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return s.serverPort();
}

// Output and errors are merged into salida, and success needs a normal exit with code 0. The start
// gets 10 s and the finish 60 s; on either timeout salida holds the QProcess error text instead.
bool correr(const QString& programa, const QStringList& argumentos, QString* salida) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(programa, argumentos);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        *salida = programa + QStringLiteral(": ") + p.errorString();
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    *salida = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

ServidorMariaDB::ServidorMariaDB(QStringList opciones) : opciones_(std::move(opciones)) {
    if (!dir_.isValid()) {
        error_ = QStringLiteral("sin carpeta temporal");
        return;
    }
    // Separate data and temporary folders in the test's own directory, passed to both the
    // installer and the server.
    QDir(dir_.path()).mkdir(QStringLiteral("datos"));
    QDir(dir_.path()).mkdir(QStringLiteral("tmp"));
    QString salida;
    if (!correr(QStringLiteral("mariadb-install-db"),
                {QStringLiteral("--no-defaults"),
                 QStringLiteral("--datadir=") + dir_.filePath(QStringLiteral("datos")),
                 // Its own temporary folder: bootstraps running at once in /tmp can trip
                 // over each other's temporary tables.
                 QStringLiteral("--tmpdir=") + dir_.filePath(QStringLiteral("tmp")),
                 QStringLiteral("--user=root"),
                 QStringLiteral("--auth-root-authentication-method=socket"),
                 QStringLiteral("--skip-test-db")},
                &salida)) {
        error_ = QStringLiteral("mariadb-install-db: ") + salida;
        return;
    }
    puerto_ = puertoLibre();
    // On failure arrancar has already set error_, so the setup statements are skipped.
    if (!arrancar()) {
        return;
    }
    const QByteArray preparacion =
        "CREATE DATABASE corvelt; CREATE USER 'prueba'@'127.0.0.1' IDENTIFIED BY 'clave prueba';"
        " GRANT ALL ON corvelt.* TO 'prueba'@'127.0.0.1'";
    // Each sql() call sends one query, so the text is split at ';'; the first piece starts with
    // CREATE DATABASE and so connects without a default database.
    for (const QByteArray& s : preparacion.split(';')) {
        sql(s.trimmed());
    }
}

ServidorMariaDB::~ServidorMariaDB() {
    parar();
}

// Both conditions are required, so a server that crashed later counts as down.
bool ServidorMariaDB::enMarcha() const {
    return error_.isEmpty() && proceso_.state() == QProcess::Running;
}

bool ServidorMariaDB::arrancar() {
    // Calling it while the server runs does nothing.
    if (proceso_.state() == QProcess::Running) {
        return true;
    }
    const QString socket = dir_.filePath(QStringLiteral("mysqld.sock"));
    // Server errors reach the test's stderr, and its standard output is discarded.
    proceso_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proceso_.setStandardOutputFile(QProcess::nullDevice());
    proceso_.start(
        QStringLiteral("mariadbd"),
        QStringList{
            QStringLiteral("--no-defaults"), QStringLiteral("--user=root"),
            QStringLiteral("--datadir=") + dir_.filePath(QStringLiteral("datos")),
            QStringLiteral("--tmpdir=") + dir_.filePath(QStringLiteral("tmp")),
            QStringLiteral("--port=%1").arg(puerto_), QStringLiteral("--bind-address=127.0.0.1"),
            QStringLiteral("--socket=") + socket,
            QStringLiteral("--pid-file=") + dir_.filePath(QStringLiteral("mysqld.pid")),
            QStringLiteral("--log-error=") + dir_.filePath(QStringLiteral("error.log")),
            QStringLiteral("--skip-name-resolve"), QStringLiteral("--innodb-buffer-pool-size=32M"),
            QStringLiteral("--innodb-log-file-size=16M")} +
            opciones_);
    if (!proceso_.waitForStarted(10000)) {
        error_ = QStringLiteral("mariadbd no arranca: ") + proceso_.errorString();
        return false;
    }
    // Ready when a client can log in over the socket.
    const QDeadlineTimer plazo(30000);
    // Polls every 50 ms for up to 30 s, and gives up early when the process exits.
    while (!plazo.hasExpired() && proceso_.state() == QProcess::Running) {
        MYSQL* m = mysql_init(nullptr);
        const bool ok = mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0,
                                           socket.toLocal8Bit().constData(), 0) != nullptr;
        mysql_close(m);
        if (ok) {
            // A successful start clears an error left by an earlier failed start.
            error_.clear();
            return true;
        }
        QThread::msleep(50);
    }
    // Only the last 2000 bytes of the server log go into the error.
    QFile registro(dir_.filePath(QStringLiteral("error.log")));
    registro.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("mariadbd no responde: ") +
             QString::fromLocal8Bit(registro.readAll().right(2000));
    parar();
    return false;
}

// terminate sends SIGTERM and waits up to 30 s for shutdown before a kill.
void ServidorMariaDB::parar() {
    if (proceso_.state() != QProcess::NotRunning) {
        proceso_.terminate();
        if (!proceso_.waitForFinished(30000)) {
            proceso_.kill();
            proceso_.waitForFinished(5000);
        }
    }
}

// Opens one connection per statement with the given client character set, and returns the rows of
// the result, empty for statements without rows. On failure QTest::qFail marks the running test
// failed but returns here, so the caller gets an empty list and carries on.
QList<ServidorMariaDB::Fila> ServidorMariaDB::sql(const QByteArray& sentencia,
                                                  const char* juego) const {
    QList<Fila> filas;
    // An empty statement, such as the piece after a trailing ';' in the constructor, is not sent.
    if (sentencia.isEmpty()) {
        return filas;
    }
    const QByteArray socket = dir_.filePath(QStringLiteral("mysqld.sock")).toLocal8Bit();
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, juego);
    // CREATE DATABASE runs before corvelt exists, so it connects with no default database.
    const char* base = sentencia.startsWith("CREATE DATABASE") ? nullptr : "corvelt";
    if (!mysql_real_connect(m, nullptr, "root", nullptr, base, 0, socket.constData(), 0) ||
        mysql_real_query(m, sentencia.constData(), static_cast<unsigned long>(sentencia.size())) !=
            0) {
        QTest::qFail(QStringLiteral("SQL de la prueba falla: %1: %2")
                         .arg(QString::fromLatin1(sentencia), QString::fromLatin1(mysql_error(m)))
                         .toLocal8Bit()
                         .constData(),
                     __FILE__, __LINE__);
        mysql_close(m);
        return filas;
    }
    filas = ServidorMariaDB::filasDe(m);
    mysql_close(m);
    return filas;
}

// NULL stays distinct from an empty value: NULL becomes nullopt, and anything else a byte array
// sized by the returned lengths, so embedded zero bytes survive. A statement with no result set
// gives an empty list.
QList<ServidorMariaDB::Fila> ServidorMariaDB::filasDe(MYSQL* m) {
    QList<Fila> filas;
    if (MYSQL_RES* r = mysql_store_result(m)) {
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW f = mysql_fetch_row(r)) {
            const unsigned long* largos = mysql_fetch_lengths(r);
            Fila fila;
            for (unsigned i = 0; i < n; ++i) {
                fila << (f[i] ? std::optional<QByteArray>(
                                    QByteArray(f[i], static_cast<qsizetype>(largos[i])))
                              : std::nullopt);
            }
            filas << fila;
        }
        mysql_free_result(r);
    }
    return filas;
}

void ServidorMariaDB::insertarUsuario(const UsuarioIP& u, const QString& tabla) const {
    // Values are written as hex literals, so no bytes need quoting: "ANA" becomes X'414e41'.
    const auto valor = [](const std::optional<QByteArray>& v) {
        if (!v) {
            return QByteArray("NULL");
        }
        return QByteArray("X'") + v->toHex() + '\'';
    };
    // The table name goes in backquotes, with each inner backquote doubled. The date is inserted
    // as a quoted string exactly as given, and the password passes through cifrarBytes with
    // semillaBDPorDefecto.
    sql("INSERT INTO `" + tabla.toLatin1().replace('`', "``") +
        "` (USUARIO, CONTRASENA, IPACTUAL, FECHACAMBIO, NOMBRECOMPLETO) VALUES (" +
        valor(u.usuario) + ", " + valor(cifrarBytes(u.contrasena, semillaBDPorDefecto)) + ", " +
        valor(u.ip) + ", " + (u.fechaCambio ? "'" + *u.fechaCambio + "'" : QByteArray("NULL")) +
        ", " + valor(u.nombre) + ")");
}

void ServidorMariaDB::insertarUsuariosConsulta(const QString& tabla) const {
    // Two fixed users: one with every column set, and one with only a name and password, so its
    // other columns are NULL.
    insertarUsuario({"ANA", "secreta", QByteArray("192.0.2.9"), QByteArray("2026-03-05 07:08:09"),
                     QByteArray("Ana L\xF3pez")},
                    tabla);
    insertarUsuario({"LUIS", "otra", std::nullopt, std::nullopt, std::nullopt}, tabla);
}

void ServidorMariaDB::crearTablaIP(const QString& tabla, const QByteArray& juego) const {
    // The table is dropped first, so each call starts from an empty one.
    sql(sentenciasBD::eliminacion(tabla).toLatin1());
    sql(creacionTablaIP(tabla, juego));
}

void ServidorMariaDB::crearTablaIPAntigua(const QString& tabla) const {
    QByteArray texto = creacionTablaIP(tabla);
    // The only change from crearTablaIP is that the unique key on USUARIO is declared TYPE HASH;
    // if the text does not appear, replace leaves the statement unchanged.
    texto.replace("UNIQUE KEY id_usuario_ip (USUARIO)",
                  "UNIQUE KEY id_usuario_ip TYPE HASH (USUARIO)");
    sql(sentenciasBD::eliminacion(tabla).toLatin1());
    sql(texto);
}

QByteArray ServidorMariaDB::creacionTablaIP(const QString& tabla, const QByteArray& juego) {
    // creacion41's lines are joined into one latin1 statement, and only its DEFAULT CHARSET=latin1
    // clause takes the requested charset: "utf8mb4" gives DEFAULT CHARSET=utf8mb4.
    QByteArray texto = sentenciasBD::creacion41(tabla).join(QLatin1Char('\n')).toLatin1();
    texto.replace("DEFAULT CHARSET=latin1", "DEFAULT CHARSET=" + juego);
    return texto;
}
