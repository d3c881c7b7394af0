#include "ConexionBD.h"

#include "CertificadoCA.h"
#include "Errores.h"
#include "EsperaSegundoPlano.h"
#include "MariaDBDiferido.h"
#include "MotivoSistema.h"
#include "Texto.h"

#include <QFile>
#include <QTemporaryFile>

#include <mysql.h>

#include <poll.h>

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const QString claseConexion = QStringLiteral("EErrorConexionBD");
const QString claseSQL = QStringLiteral("EErrorSQL");

// The client library keeps process-wide state; set it up once, before the first handle (at the
// first connection, so that a program with the database off never loads the library).
void iniciarBiblioteca() {
    static std::once_flag una;
    std::call_once(una, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Server messages come in the connection's charset (latin1), the client's own are ASCII.
QString textoError(const char* mensaje) {
    return texto::desdeAnsi(QByteArray(mensaje ? mensaje : ""));
}

thread_local LimiteEsperaBD* limiteActual = nullptr;

// The bound of the host being tried, while a list has another host after it.
thread_local std::chrono::steady_clock::time_point finServidor =
    std::chrono::steady_clock::time_point::max();
thread_local bool servidorCortado = false;

// The host of each list that took the last call, tried first next time (for the whole
// process: the store, the dialogs and the launch window share what they learn).
std::mutex mutexPreferidos;
QHash<QString, int>& preferidos() {
    static QHash<QString, int> h;
    return h;
}

// Hosts seen without TLS lately ("host:port"): their next connections go in clear at once
// instead of being refused first, for an hour, after which TLS is tried again.
QHash<QString, std::chrono::steady_clock::time_point>& hostsSinTLS() {
    static QHash<QString, std::chrono::steady_clock::time_point> h;
    return h;
}
constexpr std::chrono::hours recuerdoSinTLS{1};

bool recordadoSinTLS(const QString& clave) {
    const std::lock_guard<std::mutex> l(mutexPreferidos);
    const auto it = hostsSinTLS().constFind(clave);
    return it != hostsSinTLS().constEnd() && std::chrono::steady_clock::now() < *it;
}

void recordarSinTLS(const QString& clave) {
    const std::lock_guard<std::mutex> l(mutexPreferidos);
    hostsSinTLS().insert(clave, std::chrono::steady_clock::now() + recuerdoSinTLS);
}

int primerServidor(const QString& lista, int n) {
    const std::lock_guard<std::mutex> l(mutexPreferidos);
    const int i = preferidos().value(lista, 0);
    return i >= 0 && i < n ? i : 0;
}

void recordarServidor(const QString& lista, int i) {
    const std::lock_guard<std::mutex> l(mutexPreferidos);
    preferidos().insert(lista, i);
}

// Failures after which the next host of a list is tried: the host cannot be reached, does not
// answer, is shutting down, has too many connections, or is a cluster node not ready. A
// refused login, an unknown database and the like are the same on every node.
bool siguienteServidor(unsigned numero) {
    switch (numero) {
    case 2002: // CR_CONNECTION_ERROR
    case 2003: // CR_CONN_HOST_ERROR
    case 2005: // CR_UNKNOWN_HOST
    case 2006: // CR_SERVER_GONE_ERROR
    case 2013: // CR_SERVER_LOST
    case 2026: // CR_SSL_CONNECTION_ERROR: another node may have a valid certificate
    case 1040: // ER_CON_COUNT_ERROR
    case 1047: // a Galera node that is not ready
    case 1053: // ER_SERVER_SHUTDOWN
    case 1927: // ER_CONNECTION_KILLED
        return true;
    default:
        return false;
    }
}

// The Spanish reason of a failure, the deadline's own when the limit cut a wait short.
QString motivoBD(unsigned numero) {
    return LimiteEsperaBD::agotado() ? QStringLiteral("Tiempo de espera agotado")
                                     : motivoMariaDB(numero);
}

[[noreturn]] void lanzarSQL(unsigned numero, const char* mensaje) {
    throw ErrorSQLBD(numero, QStringLiteral("Error SQL %1: %2")
                                 .arg(numero)
                                 .arg(conMotivo(motivoBD(numero), textoError(mensaje))));
}

// Every wait of a handle for its socket (connect, read, write) comes here instead of the
// library's own poll: `msLibreria` is the library's time-out for this wait (negative: none).
// With a limit in force the wait also ends at its deadline, and in slices, so that an abandoned
// worker notices. Returns poll's result; 0 is a time-out to the library.
int esperarSocket(my_socket socket, my_bool lectura, int msLibreria) {
    using reloj = std::chrono::steady_clock;
    const auto ahora = reloj::now();
    auto fin =
        msLibreria < 0 ? reloj::time_point::max() : ahora + std::chrono::milliseconds(msLibreria);
    LimiteEsperaBD* limite = limiteActual;
    if (limite && limite->fin < fin) {
        fin = limite->fin;
    }
    const bool porServidor = finServidor < fin;
    if (porServidor) {
        fin = finServidor;
    }
    pollfd p{};
    p.fd = socket;
    p.events = lectura ? POLLIN : POLLOUT;
    for (;;) {
        const auto resto = fin - reloj::now();
        const bool abandonado = limite && segundoPlano::abandonado();
        if (resto <= reloj::duration::zero() || abandonado) {
            if (porServidor && !abandonado) {
                servidorCortado = true;
            } else if (limite && (abandonado || fin == limite->fin)) {
                limite->cortado = true;
            }
            errno = ETIMEDOUT;
            return 0;
        }
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(resto).count();
        if (limite || porServidor) {
            ms = std::min<decltype(ms)>(ms, 100);
        } else if (fin == reloj::time_point::max()) {
            ms = -1;
        }
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30)));
        if (rc != 0 && !(rc < 0 && errno == EINTR)) {
            return rc;
        }
    }
}

// A private bundle: the system's CAs followed by the user's CA file in PEM. Alive while the
// connection is made (the library reads it during the handshake).
std::unique_ptr<QTemporaryFile> bundleCA(const QString& extra, const QByteArray& sistema,
                                         QString* error) {
    QByteArray pem;
    if (!certificadoCA::leer(extra, &pem, error)) {
        return nullptr;
    }
    QFile propio(QFile::decodeName(sistema));
    QByteArray todo;
    if (propio.open(QIODevice::ReadOnly)) {
        todo = propio.readAll();
        todo += '\n';
    }
    todo += pem;
    auto f = std::make_unique<QTemporaryFile>();
    if (!f->open() || f->write(todo) != todo.size() || !f->flush()) {
        *error =
            QStringLiteral("No se pudo preparar el certificado CA para la BD: ") + f->errorString();
        return nullptr;
    }
    return f;
}

bool esTemporal(enum_field_types t) {
    return t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE ||
           t == MYSQL_TYPE_DATETIME2 || t == MYSQL_TYPE_TIMESTAMP2 || t == MYSQL_TYPE_NEWDATE;
}

// A valid character of a parameter name.
bool caracterNombre(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

struct CerrarSentencia {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct LiberarResultado {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

} // namespace

const QStringList& protocolosBD() {
    static const QStringList nombres{QStringLiteral("mysql-4.1"), QStringLiteral("mysql-4.0"),
                                     QStringLiteral("mysql-3.23"), QStringLiteral("mysql-3.20")};
    return nombres;
}

bool protocoloConocido(const QString& protocolo) {
    return protocolosBD().contains(protocolo);
}

// ---------------------------------------------------------------------------------------------

QList<ServidorBD> servidoresBD(const QString& texto, unsigned puertoPorDefecto) {
    QList<ServidorBD> r;
    for (const QString& parte : texto.split(QLatin1Char(','))) {
        const QString t = parte.trimmed();
        if (t.isEmpty()) {
            continue;
        }
        QString host = t;
        unsigned puerto = puertoPorDefecto;
        // "host:port", "[v6]:port"; a bare IPv6 address (more than one colon) has no port.
        const qsizetype dos = t.lastIndexOf(QLatin1Char(':'));
        const bool corchetes = t.startsWith(QLatin1Char('['));
        if (dos > 0 &&
            (corchetes ? t.at(dos - 1) == QLatin1Char(']') : t.count(QLatin1Char(':')) == 1)) {
            bool ok = false;
            const unsigned p = t.mid(dos + 1).toUInt(&ok);
            if (ok && p > 0 && p < 65536) {
                host = t.left(dos);
                puerto = p;
            }
        }
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
            host = host.mid(1, host.size() - 2);
        }
        r.append(ServidorBD{host.toUtf8(), puerto, t});
    }
    if (r.isEmpty()) {
        r.append(ServidorBD{QByteArray(), puertoPorDefecto, texto});
    }
    return r;
}

PlazoServidor::PlazoServidor(std::chrono::milliseconds plazo) {
    servidorCortado = false;
    finServidor = plazo == std::chrono::milliseconds::max()
                      ? std::chrono::steady_clock::time_point::max()
                      : std::chrono::steady_clock::now() + plazo;
}

PlazoServidor::~PlazoServidor() {
    finServidor = std::chrono::steady_clock::time_point::max();
}

bool PlazoServidor::cortado() {
    return servidorCortado;
}

// ---------------------------------------------------------------------------------------------

LimiteEsperaBD::LimiteEsperaBD(std::chrono::milliseconds plazo)
    : fin(std::chrono::steady_clock::now() + plazo) {
    limiteActual = this;
}

LimiteEsperaBD::~LimiteEsperaBD() {
    if (limiteActual == this) {
        limiteActual = nullptr;
    }
}

bool LimiteEsperaBD::agotado() {
    return limiteActual && limiteActual->cortado;
}

// ---------------------------------------------------------------------------------------------

ConexionBD::ConexionBD() = default;

ConexionBD::~ConexionBD() {
    desconectar();
}

void ConexionBD::conectar() {
    desconectar();
    // Every name selects the client library installed here; another text has none.
    if (!protocoloConocido(Protocol)) {
        throw ErrorPellumbra(claseConexion,
                             QStringLiteral("Protocolo de BD desconocido: \"%1\" (los válidos son "
                                            "%2)")
                                 .arg(Protocol, protocolosBD().join(QStringLiteral(", "))));
    }
    QString sinBiblioteca;
    if (!bibliotecaMariaDB().abrir(&sinBiblioteca)) {
        throw ErrorPellumbra(claseConexion, sinBiblioteca);
    }
    iniciarBiblioteca();
    // The system's CA bundle, or a private copy of it with the user's CA added.
    std::unique_ptr<QTemporaryFile> bundle;
    QByteArray ca = QByteArrayLiteral("/etc/ssl/certs/ca-certificates.crt");
    if (!Seguridad.certificadoCA.isEmpty()) {
        QString error;
        bundle = bundleCA(Seguridad.certificadoCA, ca, &error);
        if (!bundle) {
            throw ErrorPellumbra(claseConexion, error);
        }
        ca = QFile::encodeName(bundle->fileName());
    }
    const QList<ServidorBD> lista = servidoresBD(HostName, static_cast<unsigned>(Port));
    const int n = static_cast<int>(lista.size());
    const int primero = primerServidor(HostName, n);
    QStringList fallos;
    for (int k = 0; k < n; ++k) {
        const int i = (primero + k) % n;
        const ServidorBD& s = lista.at(i);
        const bool ultimo = k == n - 1;
        bool seguir = false;
        try {
            conectarA(s, ca, !ultimo, &seguir);
            recordarServidor(HostName, i);
            servidorUsado_ = s.texto;
            indiceUsado_ = i;
            return;
        } catch (const ErrorPellumbra& e) {
            if (n == 1) {
                throw;
            }
            fallos << s.texto + QStringLiteral(": ") + e.mensaje();
            if (!seguir || ultimo) {
                // A refused login or an unknown database is the same on every node.
                throw ErrorPellumbra(
                    claseConexion,
                    QStringLiteral("No se pudo conectar con ningún servidor de BD de la lista "
                                   "(%1)")
                        .arg(fallos.join(QStringLiteral("; "))));
            }
        }
    }
}

void ConexionBD::descartarServidor() {
    if (indiceUsado_ >= 0) {
        const int n = static_cast<int>(servidoresBD(HostName, static_cast<unsigned>(Port)).size());
        recordarServidor(HostName, (indiceUsado_ + 1) % qMax(n, 1));
    }
}

void ConexionBD::conectarA(const ServidorBD& s, const QByteArray& ca, bool acotado, bool* seguir) {
    // First with TLS, verified; the library then refuses a server that does not offer it, so
    // unless TLS is required such a server is tried again in clear. That is decided on the
    // server's greeting, before any credential is sent.
    const QString clave = QString::fromUtf8(s.host) + QLatin1Char(':') + QString::number(s.puerto);
    const bool soloClaro = !Seguridad.exigir && recordadoSinTLS(clave);
    for (const bool tls : {true, false}) {
        if (tls && soloClaro) {
            continue;
        }
        // With another host to go to, this one gets a short bound for connect, greeting and
        // login, so that a hung node does not hold the call.
        const PlazoServidor plazo(acotado ? plazoPorServidor : std::chrono::milliseconds::max());
        MYSQL* m = abrirManejador(tls, ca);
        unsigned numero = 0;
        QString libreria;
        if (conectarManejador(m, s)) {
            if (comprobarNodo(m, &numero, &libreria)) {
                mysql_ = m;
                return;
            }
            *seguir = true; // a cluster node that is not ready: the next one may be
        } else {
            numero = mysql_errno(m);
            libreria = textoError(mysql_error(m));
            *seguir = siguienteServidor(numero) || PlazoServidor::cortado();
        }
        const bool sinTLS = !(m->server_capabilities & CLIENT_SSL);
        if (tls && numero == 2026 && sinTLS && !Seguridad.exigir) {
            mysql_close(m);
            recordarSinTLS(clave);
            continue;
        }
        QString motivo = PlazoServidor::cortado()
                             ? QStringLiteral("El servidor no ha respondido en %1 s")
                                   .arg(plazoPorServidor.count() / 1000)
                             : motivoBD(numero);
        if (numero == 2026) {
            motivo += Seguridad.exigir && sinTLS
                          ? QStringLiteral(": se exige conexión segura y el servidor no la ofrece")
                          : QStringLiteral(": compruebe el certificado del servidor y, si es de "
                                           "una autoridad propia, indíquela en \"Certificado "
                                           "CA\"");
        }
        const QString detalle =
            motivo.isEmpty()
                ? QStringLiteral("%1 (%2)").arg(libreria).arg(numero)
                : QStringLiteral("%1 (%2, error %3)").arg(motivo, libreria).arg(numero);
        const QString mensaje =
            QStringLiteral("No se pudo conectar con el servidor de BD \"%1\": %2")
                .arg(s.texto, detalle) +
            (numero == 1045 && sinTLS
                 // The account may be one that must use TLS, which this server does not offer.
                 ? QStringLiteral(". Puede que la cuenta exija una conexión segura (TLS), que "
                                  "este servidor no ofrece")
                 : QString());
        mysql_close(m);
        throw ErrorPellumbra(claseConexion, mensaje);
    }
}

st_mysql* ConexionBD::abrirManejador(bool tls, const QByteArray& ca) const {
    MYSQL* m = mysql_init(nullptr);
    if (!m) {
        throw ErrorPellumbra(claseConexion, QStringLiteral("Sin memoria para la conexión de BD"));
    }
    const unsigned conexion = plazoConexion, lectura = plazoLectura, escritura = plazoEscritura;
    // Always TCP to the host and port given: the client library would otherwise take
    // "localhost" for its default Unix socket and drop the port, reaching another server or
    // none.
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &tcp);
    // The session speaks latin1 from the handshake on. The server takes the user name in that
    // charset; the password is hashed here over its bytes, so it goes as UTF-8, the form in
    // which an administrator's console gave it to the server (in Windows-1252 an accented
    // password is refused).
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &conexion);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &lectura);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &escritura);
    mysql_options(m, MARIADB_OPT_IO_WAIT, reinterpret_cast<const void*>(&esperarSocket));
    if (tls) {
        const my_bool si = 1;
        mysql_options(m, MYSQL_OPT_SSL_CA, ca.constData());
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &si);
        if (Seguridad.exigir) {
            mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &si);
        }
    }
    return m;
}

bool ConexionBD::comprobarNodo(st_mysql* m, unsigned* numero, QString* libreria) const {
    // One statement's first value (nullopt on an error, its number in `error`).
    const auto valor = [m](const char* q, unsigned* error) -> std::optional<QByteArray> {
        if (mysql_real_query(m, q, static_cast<unsigned long>(std::strlen(q))) != 0) {
            *error = mysql_errno(m);
            return std::nullopt;
        }
        QByteArray v;
        if (MYSQL_RES* r = mysql_store_result(m)) {
            const unsigned nc = mysql_num_fields(r);
            if (MYSQL_ROW f = mysql_fetch_row(r); f && nc > 0 && f[nc - 1]) {
                v = f[nc - 1];
            }
            mysql_free_result(r);
        }
        return v;
    };
    unsigned error = 0;
    const auto fallo = [&](unsigned n, const QString& texto) {
        *numero = n;
        *libreria = texto;
        return false;
    };
    const auto encendido = valor("SELECT @@wsrep_on", &error);
    if (!encendido) {
        if (error == 1047 || error >= 2000) {
            return fallo(error, textoError(mysql_error(m)));
        }
        return true; // a server without the variable is no cluster node
    }
    if (*encendido != "1") {
        return true;
    }
    const auto listo = valor("SHOW STATUS LIKE 'wsrep_ready'", &error);
    if (!listo || *listo != "ON") {
        return fallo(1047, QStringLiteral("wsrep_ready OFF"));
    }
    // A look-up through this node waits until it has applied what other nodes committed
    // before it, so a row just stored elsewhere is seen.
    if (!valor("SET SESSION wsrep_sync_wait = 1", &error) && error >= 2000) {
        return fallo(error, textoError(mysql_error(m)));
    }
    return true;
}

bool ConexionBD::conectarManejador(st_mysql* m, const ServidorBD& s) const {
    const QByteArray& host = s.host;
    const QByteArray usuario = texto::aAnsi(User);
    const QByteArray clave = Password.toUtf8();
    const QByteArray base = texto::aAnsi(Database);
    return mysql_real_connect(m, host.isEmpty() ? nullptr : host.constData(), usuario.constData(),
                              clave.constData(), base.isEmpty() ? nullptr : base.constData(),
                              s.puerto, nullptr, 0) != nullptr;
}

void ConexionBD::desconectar() {
    if (mysql_) {
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

void ConexionBD::adoptar(ConexionBD& otra) {
    if (&otra == this) {
        return;
    }
    desconectar();
    Protocol = otra.Protocol;
    HostName = otra.HostName;
    Port = otra.Port;
    Database = otra.Database;
    User = otra.User;
    Password = otra.Password;
    Seguridad = otra.Seguridad;
    servidorUsado_ = otra.servidorUsado_;
    indiceUsado_ = otra.indiceUsado_;
    LoginPrompt = otra.LoginPrompt;
    mysql_ = otra.mysql_;
    otra.mysql_ = nullptr;
}

st_mysql* ConexionBD::manejador() const {
    if (!mysql_) {
        throw ErrorPellumbra(claseConexion, QStringLiteral("No hay conexión con la BD"));
    }
    return mysql_;
}

// ---------------------------------------------------------------------------------------------

QDateTime ValorBD::fechaHora() const {
    if (!temporal_ || !bytes_) {
        return {};
    }
    const QString t = QString::fromLatin1(*bytes_);
    QDateTime r = QDateTime::fromString(t.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!r.isValid()) {
        const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
        if (d.isValid()) {
            r = QDateTime(d, QTime(0, 0));
        }
    }
    return r;
}

QString ValorBD::texto() const {
    if (!bytes_) {
        return {};
    }
    if (temporal_) {
        const QDateTime f = fechaHora();
        if (f.isValid()) {
            QString t = texto::fechaCorta(f.date());
            if (f.time() != QTime(0, 0)) {
                t += QLatin1Char(' ') + texto::horaLarga(f.time());
            }
            return t;
        }
    }
    return texto::desdeAnsi(*bytes_);
}

// ---------------------------------------------------------------------------------------------

SentenciaTraducida traducirParametros(const QString& sql) {
    SentenciaTraducida r;
    r.sql.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // A quoted literal or identifier: copied whole. A doubled quote is the next literal
            // run; a backslash escapes the next character inside string literals.
            const qsizetype inicio = i++;
            while (i < n && sql.at(i) != c) {
                if (sql.at(i) == QLatin1Char('\\') && c != QLatin1Char('`') && i + 1 < n) {
                    ++i;
                }
                ++i;
            }
            i = qMin(i + 1, n);
            r.sql += sql.mid(inicio, i - inicio);
        } else if ((c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) ||
                   c == QLatin1Char('#')) {
            const qsizetype fin = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype hasta = fin < 0 ? n : fin;
            r.sql += sql.mid(i, hasta - i);
            i = hasta;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype fin = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype hasta = fin < 0 ? n : fin + 2;
            r.sql += sql.mid(i, hasta - i);
            i = hasta;
        } else if (c == QLatin1Char(':') && i + 1 < n && caracterNombre(sql.at(i + 1)) &&
                   !(i > 0 && caracterNombre(sql.at(i - 1)))) {
            qsizetype fin = i + 1;
            while (fin < n && caracterNombre(sql.at(fin))) {
                ++fin;
            }
            r.nombres << sql.mid(i + 1, fin - i - 1);
            r.sql += QLatin1Char('?');
            i = fin;
        } else {
            r.sql += c;
            ++i;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------------------------

void ConsultaBD::ponerSQL(const QString& sql) {
    Close();
    sql_ = sql;
    parametros_.clear();
    for (const QString& nombre : traducirParametros(sql).nombres) {
        const bool repetido =
            std::any_of(parametros_.cbegin(), parametros_.cend(), [&](const ParametroBD& p) {
                return p.nombre.compare(nombre, Qt::CaseInsensitive) == 0;
            });
        if (!repetido) {
            parametros_.append(ParametroBD{nombre, ParametroBD::Tipo::Nulo, {}, {}});
        }
    }
}

ParametroBD& ConsultaBD::parametro(const QString& nombre) {
    for (ParametroBD& p : parametros_) {
        if (p.nombre.compare(nombre, Qt::CaseInsensitive) == 0) {
            return p;
        }
    }
    throw ErrorPellumbra(claseSQL,
                         QStringLiteral("La sentencia no tiene el parámetro %1").arg(nombre));
}

void ConsultaBD::ponerTexto(const QString& nombre, const QString& valor) {
    ponerBytes(nombre, texto::aAnsi(valor));
}

void ConsultaBD::ponerBytes(const QString& nombre, const QByteArray& valor) {
    ParametroBD& p = parametro(nombre);
    p.tipo = ParametroBD::Tipo::Texto;
    p.texto = valor;
}

void ConsultaBD::ponerFechaHora(const QString& nombre, const QDateTime& valor) {
    ParametroBD& p = parametro(nombre);
    p.tipo = ParametroBD::Tipo::FechaHora;
    p.fechaHora = valor;
}

void ConsultaBD::Open() {
    ejecutar(true);
}

void ConsultaBD::ExecSQL() {
    ejecutar(false);
    Close();
}

void ConsultaBD::Close() {
    filas_.clear();
    columnas_.clear();
    activa_ = false;
}

ValorBD ConsultaBD::valor(int fila, int columna) const {
    if (fila < 0 || fila >= filas_.size() || columna < 0 || columna >= columnas_.size()) {
        throw ErrorPellumbra(
            claseSQL, QStringLiteral("No existe el campo %1 de la fila %2").arg(columna).arg(fila));
    }
    return filas_.at(fila).at(columna);
}

ValorBD ConsultaBD::valor(int fila, const QString& columna) const {
    for (int i = 0; i < columnas_.size(); ++i) {
        if (columnas_.at(i).compare(columna, Qt::CaseInsensitive) == 0) {
            return valor(fila, i);
        }
    }
    throw ErrorPellumbra(claseSQL, QStringLiteral("No existe el campo %1").arg(columna));
}

void ConsultaBD::ejecutar(bool conFilas) {
    Close();
    if (!Connection) {
        throw ErrorPellumbra(claseConexion, QStringLiteral("La consulta no tiene conexión"));
    }
    MYSQL* m = Connection->manejador();
    const SentenciaTraducida traducida = traducirParametros(sql_);
    afectadas_ = 0;

    if (traducida.nombres.isEmpty()) {
        // No parameters: the text goes as it stands, as a console client would send it.
        const QByteArray q = texto::aAnsi(sql_);
        if (mysql_real_query(m, q.constData(), static_cast<unsigned long>(q.size())) != 0) {
            lanzarSQL(mysql_errno(m), mysql_error(m));
        }
        std::unique_ptr<MYSQL_RES, LiberarResultado> res(mysql_store_result(m));
        if (!res) {
            if (mysql_field_count(m) != 0) {
                lanzarSQL(mysql_errno(m), mysql_error(m));
            }
            afectadas_ = mysql_affected_rows(m);
        } else {
            const unsigned nc = mysql_num_fields(res.get());
            const MYSQL_FIELD* campos = mysql_fetch_fields(res.get());
            std::vector<bool> temporal(nc);
            for (unsigned c = 0; c < nc; ++c) {
                columnas_ << texto::desdeAnsi(QByteArray(campos[c].name));
                temporal[c] = esTemporal(campos[c].type);
            }
            while (MYSQL_ROW fila = mysql_fetch_row(res.get())) {
                const unsigned long* largos = mysql_fetch_lengths(res.get());
                QList<ValorBD> valores;
                valores.reserve(nc);
                for (unsigned c = 0; c < nc; ++c) {
                    valores << (fila[c] ? ValorBD(QByteArray(fila[c],
                                                             static_cast<qsizetype>(largos[c])),
                                                  temporal[c])
                                        : ValorBD(std::nullopt, temporal[c]));
                }
                filas_ << valores;
            }
            if (mysql_errno(m) != 0) {
                lanzarSQL(mysql_errno(m), mysql_error(m));
            }
        }
        activa_ = conFilas;
        return;
    }

    // With parameters: a prepared statement, each value bound by name, so no value ever
    // becomes part of the statement's text.
    std::unique_ptr<MYSQL_STMT, CerrarSentencia> st(mysql_stmt_init(m));
    if (!st) {
        lanzarSQL(mysql_errno(m), mysql_error(m));
    }
    const QByteArray q = texto::aAnsi(traducida.sql);
    if (mysql_stmt_prepare(st.get(), q.constData(), static_cast<unsigned long>(q.size())) != 0) {
        lanzarSQL(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
    }
    const qsizetype np = traducida.nombres.size();
    std::vector<MYSQL_BIND> enlaces(static_cast<size_t>(np));
    std::vector<MYSQL_TIME> tiempos(static_cast<size_t>(np));
    std::vector<unsigned long> largos(static_cast<size_t>(np));
    for (qsizetype k = 0; k < np; ++k) {
        const ParametroBD& p = parametro(traducida.nombres.at(k));
        MYSQL_BIND& b = enlaces[static_cast<size_t>(k)];
        b = MYSQL_BIND{};
        switch (p.tipo) {
        case ParametroBD::Tipo::Nulo:
            b.buffer_type = MYSQL_TYPE_NULL;
            break;
        case ParametroBD::Tipo::Texto:
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(p.texto.constData());
            b.buffer_length = static_cast<unsigned long>(p.texto.size());
            largos[static_cast<size_t>(k)] = b.buffer_length;
            b.length = &largos[static_cast<size_t>(k)];
            break;
        case ParametroBD::Tipo::FechaHora: {
            MYSQL_TIME& t = tiempos[static_cast<size_t>(k)];
            t = MYSQL_TIME{};
            const QDate d = p.fechaHora.date();
            const QTime h = p.fechaHora.time();
            t.year = static_cast<unsigned>(d.year());
            t.month = static_cast<unsigned>(d.month());
            t.day = static_cast<unsigned>(d.day());
            t.hour = static_cast<unsigned>(h.hour());
            t.minute = static_cast<unsigned>(h.minute());
            t.second = static_cast<unsigned>(h.second());
            t.time_type = MYSQL_TIMESTAMP_DATETIME;
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &t;
            b.buffer_length = sizeof t;
            break;
        }
        }
    }
    if (mysql_stmt_bind_param(st.get(), enlaces.data()) != 0 || mysql_stmt_execute(st.get()) != 0) {
        lanzarSQL(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
    }
    std::unique_ptr<MYSQL_RES, LiberarResultado> meta(mysql_stmt_result_metadata(st.get()));
    if (!meta) {
        afectadas_ = mysql_stmt_affected_rows(st.get());
        activa_ = conFilas;
        return;
    }
    const my_bool si = 1;
    mysql_stmt_attr_set(st.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &si);
    if (mysql_stmt_store_result(st.get()) != 0) {
        lanzarSQL(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
    }
    const unsigned nc = mysql_num_fields(meta.get());
    const MYSQL_FIELD* campos = mysql_fetch_fields(meta.get());
    std::vector<MYSQL_BIND> salida(nc);
    std::vector<QByteArray> buferes(nc);
    std::vector<unsigned long> largosSalida(nc);
    std::vector<my_bool> nulos(nc);
    std::vector<bool> temporal(nc);
    for (unsigned c = 0; c < nc; ++c) {
        columnas_ << texto::desdeAnsi(QByteArray(campos[c].name));
        temporal[c] = esTemporal(campos[c].type);
        buferes[c].resize(static_cast<qsizetype>(qMax<unsigned long>(campos[c].max_length, 64)));
        MYSQL_BIND& b = salida[c];
        b = MYSQL_BIND{};
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buferes[c].data();
        b.buffer_length = static_cast<unsigned long>(buferes[c].size());
        b.length = &largosSalida[c];
        b.is_null = &nulos[c];
    }
    if (mysql_stmt_bind_result(st.get(), salida.data()) != 0) {
        lanzarSQL(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
    }
    for (;;) {
        const int rc = mysql_stmt_fetch(st.get());
        if (rc == MYSQL_NO_DATA) {
            break;
        }
        if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) {
            lanzarSQL(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
        }
        QList<ValorBD> valores;
        valores.reserve(nc);
        for (unsigned c = 0; c < nc; ++c) {
            if (nulos[c]) {
                valores << ValorBD(std::nullopt, temporal[c]);
                continue;
            }
            const unsigned long largo = largosSalida[c];
            QByteArray v;
            if (largo > salida[c].buffer_length) {
                // Longer than the buffer: read the whole value on its own.
                v.resize(static_cast<qsizetype>(largo));
                MYSQL_BIND b = MYSQL_BIND{};
                unsigned long leido = 0;
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = v.data();
                b.buffer_length = largo;
                b.length = &leido;
                if (mysql_stmt_fetch_column(st.get(), &b, c, 0) != 0) {
                    lanzarSQL(mysql_stmt_errno(st.get()), mysql_stmt_error(st.get()));
                }
            } else {
                v = QByteArray(buferes[c].constData(), static_cast<qsizetype>(largo));
            }
            valores << ValorBD(v, temporal[c]);
        }
        filas_ << valores;
    }
    activa_ = conFilas;
}
