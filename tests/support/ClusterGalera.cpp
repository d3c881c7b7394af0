/*
 * Sets up a local MariaDB Galera cluster for tests in a temporary folder owned by the mysql
 * account. The constructor reserves ports, installs a data folder for node 0 only, starts that
 * node with --wsrep-new-cluster, creates the test database and user, then starts nodes 1 and 2,
 * which copy node 0's data by rsync, and waits until every node reports itself synced. Any failure
 * stores a message in error_ and returns early, leaving the later steps undone. Queries run as
 * root over each node's unix socket. Other helpers pause, resume or kill a node to test failover.
 */
#include "ClusterGalera.h"
#include "ServidorMariaDB.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <mysql.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Account that owns the folders and that mariadb-install-db and mariadbd are told to run as.
const char* const cuenta = "mysql";

// False when the account is missing or chown fails; callers ignore the result.
bool darA(const QString& ruta, const passwd* pw) {
    return pw && ::chown(QFile::encodeName(ruta).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

} // namespace

ClusterGalera::ClusterGalera() {
    const passwd* pw = ::getpwnam(cuenta);
    // Without the folder or the account nothing else can work, so setup stops with only error_
    // set.
    if (!dir_.isValid() || !pw) {
        error_ = QStringLiteral("sin carpeta temporal o sin la cuenta mysql");
        return;
    }
    // Gives the folder to the account that the servers are started with through --user.
    darA(dir_.path(), pw);
    // Every port at once from the system, the listeners held until all are known.
    {
        // Every listener stays open until all ports are drawn, so the system cannot hand out the
        // same port twice; all of them are released when the block ends.
        std::vector<std::unique_ptr<QTcpServer>> escuchas;
        const auto libre = [&] {
            escuchas.push_back(std::make_unique<QTcpServer>());
            escuchas.back()->listen(QHostAddress::LocalHost, 0);
            return escuchas.back()->serverPort();
        };
        // Four ports per node: client, group communication, state transfer (SST) and incremental
        // transfer (IST).
        for (Nodo& n : nodos_) {
            n.puerto = libre();
            n.grupo = libre();
            n.sst = libre();
            n.ist = libre();
        }
    }
    for (int i = 0; i < nodos; ++i) {
        QDir(dir_.path()).mkpath(QStringLiteral("n%1/datos").arg(i));
        QDir(dir_.path()).mkpath(QStringLiteral("n%1/tmp").arg(i));
        for (const QString& d : {QStringLiteral("n%1").arg(i), QStringLiteral("n%1/datos").arg(i),
                                 QStringLiteral("n%1/tmp").arg(i)}) {
            darA(dir_.filePath(d), pw);
        }
    }
    // Only node 0 gets a data folder installed here; the joiners receive theirs from it through
    // SST.
    QProcess instalar;
    instalar.setProcessChannelMode(QProcess::MergedChannels);
    instalar.start(QStringLiteral("mariadb-install-db"),
                   {QStringLiteral("--no-defaults"),
                    QStringLiteral("--datadir=") + ruta(0, "datos"),
                    QStringLiteral("--tmpdir=") + ruta(0, "tmp"),
                    QStringLiteral("--user=") + QLatin1String(cuenta),
                    QStringLiteral("--auth-root-authentication-method=socket"),
                    QStringLiteral("--skip-test-db")});
    // Fails after 60 s or on a non-zero exit; stdout and stderr are merged, so the message holds
    // both.
    if (!instalar.waitForFinished(60000) || instalar.exitCode() != 0) {
        error_ =
            QStringLiteral("mariadb-install-db: ") + QString::fromLocal8Bit(instalar.readAll());
        return;
    }
    // Node 0 must be synced as a one-node cluster before anything is created or anyone joins.
    if (!arrancar(0, true) || !esperarListo(0, 1)) {
        error_ = QStringLiteral("el primer nodo no arranca");
        return;
    }
    const QByteArray preparacion =
        "CREATE DATABASE corvelt; CREATE USER 'prueba'@'127.0.0.1' IDENTIFIED BY 'clave prueba';"
        " GRANT ALL ON corvelt.* TO 'prueba'@'127.0.0.1'";
    // Splitting on ';' only works because no statement has a ';' inside a quoted string.
    for (const QByteArray& s : preparacion.split(';')) {
        sql(0, s.trimmed());
    }
    // The two joiners at once: each receives the first node's data by rsync.
    if (!arrancar(1, false) || !arrancar(2, false)) {
        error_ = QStringLiteral("un nodo no arranca");
        return;
    }
    // Each node has 90 s to see the full cluster; on timeout the last 3000 bytes of its error.log
    // explain why.
    for (int i = 0; i < nodos; ++i) {
        if (!esperarListo(i, nodos, 90000)) {
            QFile registro(ruta(i, QStringLiteral("error.log")));
            registro.open(QIODevice::ReadOnly);
            error_ = QStringLiteral("el nodo %1 no se une: ").arg(i) +
                     QString::fromLocal8Bit(registro.readAll().right(3000));
            return;
        }
    }
}

// A node paused by colgar is resumed first, then killed and waited for up to 10 s.
ClusterGalera::~ClusterGalera() {
    for (int i = 0; i < nodos; ++i) {
        QProcess* p = nodos_[static_cast<size_t>(i)].proceso.get();
        if (p && p->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(p->processId()), SIGCONT);
            p->kill(); // nothing to keep: the folder goes away
            p->waitForFinished(10000);
        }
    }
}

// For example ruta(1, "tmp") gives <folder>/n1/tmp.
QString ClusterGalera::ruta(int nodo, const QString& nombre) const {
    return dir_.filePath(QStringLiteral("n%1/").arg(nodo) + nombre);
}

QString ClusterGalera::servidor(int nodo) const {
    return QStringLiteral("127.0.0.1:%1").arg(puerto(nodo));
}

QByteArray ClusterGalera::socket(int nodo) const {
    return QFile::encodeName(ruta(nodo, QStringLiteral("mysqld.sock")));
}

QString ClusterGalera::lista(const QList<int>& orden) const {
    QStringList r;
    for (int i : orden) {
        r << servidor(i);
    }
    return r.join(QLatin1Char(','));
}

bool ClusterGalera::arrancar(int nodo, bool primero) {
    Nodo& n = nodos_[static_cast<size_t>(nodo)];
    QStringList direcciones;
    // The cluster address lists every node's group port, its own included.
    for (const Nodo& otro : nodos_) {
        direcciones << QStringLiteral("127.0.0.1:%1").arg(otro.grupo);
    }
    QStringList a{
        QStringLiteral("--no-defaults"), QStringLiteral("--user=") + QLatin1String(cuenta),
        QStringLiteral("--datadir=") + ruta(nodo, QStringLiteral("datos")),
        QStringLiteral("--tmpdir=") + ruta(nodo, QStringLiteral("tmp")),
        QStringLiteral("--port=%1").arg(n.puerto), QStringLiteral("--bind-address=127.0.0.1"),
        QStringLiteral("--socket=") + ruta(nodo, QStringLiteral("mysqld.sock")),
        QStringLiteral("--pid-file=") + ruta(nodo, QStringLiteral("mysqld.pid")),
        QStringLiteral("--log-error=") + ruta(nodo, QStringLiteral("error.log")),
        QStringLiteral("--skip-name-resolve"), QStringLiteral("--innodb-buffer-pool-size=32M"),
        QStringLiteral("--innodb-log-file-size=16M"), QStringLiteral("--binlog-format=ROW"),
        QStringLiteral("--innodb-autoinc-lock-mode=2"), QStringLiteral("--wsrep-on=ON"),
        QStringLiteral("--wsrep-provider=/usr/lib/galera/libgalera_smm.so"),
        QStringLiteral("--wsrep-cluster-address=gcomm://") + direcciones.join(QLatin1Char(',')),
        QStringLiteral("--wsrep-node-address=127.0.0.1:%1").arg(n.grupo),
        QStringLiteral("--wsrep-node-name=n%1").arg(nodo),
        QStringLiteral("--wsrep-sst-method=rsync"),
        QStringLiteral("--wsrep-sst-receive-address=127.0.0.1:%1").arg(n.sst),
        // Quick to leave out a node that died or hangs (the defaults take 5 to 15 s).
        QStringLiteral("--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:%1;"
                       "ist.recv_addr=127.0.0.1:%2;gcache.size=16M;evs.keepalive_period=PT0.3S;"
                       "evs.suspect_timeout=PT1.5S;evs.inactive_timeout=PT3S;"
                       "evs.install_timeout=PT3S;evs.inactive_check_period=PT0.5S")
            .arg(n.grupo)
            .arg(n.ist)};
    // Only the bootstrapping node may start a new cluster; the others join the existing one.
    if (primero) {
        a << QStringLiteral("--wsrep-new-cluster");
    }
    n.proceso = std::make_unique<QProcess>();
    n.proceso->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    n.proceso->setStandardOutputFile(QProcess::nullDevice());
    n.proceso->start(QStringLiteral("mariadbd"), a);
    // True once the process has started, not when the node is ready; esperarListo checks that.
    return n.proceso->waitForStarted(10000);
}

// An empty statement returns no rows without connecting.
std::optional<QList<ClusterGalera::Fila>> ClusterGalera::sqlSinFallo(int nodo,
                                                                     const QByteArray& s) const {
    QList<Fila> filas;
    if (s.isEmpty()) {
        return filas;
    }
    const QByteArray socket = QFile::encodeName(ruta(nodo, QStringLiteral("mysqld.sock")));
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    const unsigned plazo = 10;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &plazo);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &plazo);
    // CREATE DATABASE and SHOW run with no default database, since corvelt may not exist yet;
    // everything else runs in corvelt.
    const char* base =
        s.startsWith("CREATE DATABASE") || s.startsWith("SHOW") ? nullptr : "corvelt";
    // Connects as root with no password through the node's socket; a failed connect or query gives
    // nullopt.
    if (!mysql_real_connect(m, nullptr, "root", nullptr, base, 0, socket.constData(), 0) ||
        mysql_real_query(m, s.constData(), static_cast<unsigned long>(s.size())) != 0) {
        mysql_close(m);
        return std::nullopt;
    }
    filas = ServidorMariaDB::filasDe(m);
    mysql_close(m);
    return filas;
}

QList<ClusterGalera::Fila> ClusterGalera::sql(int nodo, const QByteArray& s) const {
    const auto r = sqlSinFallo(nodo, s);
    // qFail marks the test as failed but returns here, so the caller goes on with an empty list.
    if (!r) {
        QTest::qFail(QStringLiteral("SQL de la prueba falla en el nodo %1: %2")
                         .arg(nodo)
                         .arg(QString::fromLatin1(s))
                         .toLocal8Bit()
                         .constData(),
                     __FILE__, __LINE__);
        return {};
    }
    return *r;
}

QByteArray ClusterGalera::estado(int nodo, const QByteArray& variable) const {
    const auto r = sqlSinFallo(nodo, "SHOW STATUS LIKE '" + variable + "'");
    // The value is in the second column of the first row; empty when the query fails, finds no row
    // or returns NULL.
    return r && !r->isEmpty() ? r->first().value(1).value_or(QByteArray()) : QByteArray();
}

// Polls every 100 ms until the node is ready, sees tamano members and is Synced, or until ms runs
// out.
bool ClusterGalera::esperarListo(int nodo, int tamano, int ms) const {
    const QDeadlineTimer plazo(ms);
    while (!plazo.hasExpired()) {
        if (estado(nodo, "wsrep_ready") == "ON" &&
            estado(nodo, "wsrep_cluster_size") == QByteArray::number(tamano) &&
            estado(nodo, "wsrep_local_state_comment") == "Synced") {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

// Waits for the node to notice it has lost the cluster.
bool ClusterGalera::esperarNoListo(int nodo, int ms) const {
    const QDeadlineTimer plazo(ms);
    while (!plazo.hasExpired()) {
        if (estado(nodo, "wsrep_ready") == "OFF") {
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

// SIGSTOP freezes the server without closing its sockets, so the others must detect it by timeout;
// soltar resumes it.
void ClusterGalera::colgar(int nodo) {
    ::kill(static_cast<pid_t>(nodos_[static_cast<size_t>(nodo)].proceso->processId()), SIGSTOP);
}

void ClusterGalera::soltar(int nodo) {
    ::kill(static_cast<pid_t>(nodos_[static_cast<size_t>(nodo)].proceso->processId()), SIGCONT);
}

void ClusterGalera::matar(int nodo) {
    QProcess* p = nodos_[static_cast<size_t>(nodo)].proceso.get();
    p->kill();
    p->waitForFinished(10000);
}

// False for a node never started, killed or exited.
bool ClusterGalera::vivo(int nodo) const {
    const QProcess* p = nodos_[static_cast<size_t>(nodo)].proceso.get();
    return p && p->state() == QProcess::Running;
}
