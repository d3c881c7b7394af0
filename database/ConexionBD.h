#pragma once

#include "Configuracion.h"
#include "Errores.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// A MySQL/MariaDB connection and its queries, over MariaDB Connector/C.
//
// The connection always speaks latin1, the charset of the ip table, so text travels as the
// program's Windows-1252 bytes and every byte value of a scrambled password reaches a column
// and comes back unchanged; the password alone goes as UTF-8, as the server's accounts hold it.
// TLS is used whenever the server offers it, and verified. It always goes over TCP to the host and
// port given, "localhost" included. Connecting, reading and writing are bounded in time, so a
// server that is down, silent or slow cannot hold the caller for more than those limits.
//
// Errors are thrown as ErrorPellumbra: "EErrorConexionBD" (unknown protocol name, server not
// reachable, login refused, unknown database), "EErrorSQL" (a statement the server rejects, a
// parameter that the statement does not name).

struct st_mysql;

// "EErrorSQL" with the server's (or the client library's) error number.
class ErrorSQLBD : public ErrorPellumbra {
public:
    ErrorSQLBD(unsigned numero, QString mensaje)
        : ErrorPellumbra(QStringLiteral("EErrorSQL"), std::move(mensaje)), numero_(numero) {}
    unsigned numero() const { return numero_; }

private:
    unsigned numero_;
};

// While it lives, bounds every network wait of the connections used on the thread that made
// it: connecting, the handshake and the statements together end `plazo` from now at the latest,
// however slowly the server sends, and on a background worker that has been given up
// (segundoPlano::abandonado) they stop within a tenth of a second. Without one, each wait has
// only the per-read time-outs below. One per thread at a time; a handle is used by one thread.
class LimiteEsperaBD {
public:
    explicit LimiteEsperaBD(std::chrono::milliseconds plazo);
    ~LimiteEsperaBD();
    LimiteEsperaBD(const LimiteEsperaBD&) = delete;
    LimiteEsperaBD& operator=(const LimiteEsperaBD&) = delete;

    // True when a wait on this thread was cut short by the limit in force.
    static bool agotado();

    std::chrono::steady_clock::time_point fin;
    bool cortado = false;
};

// One host of the "Servidor" list ("host[:port],host[:port],..."): its name or address, its
// port (the "Puerto" value when it names none) and the entry as typed.
struct ServidorBD {
    QByteArray host;
    unsigned puerto = 0;
    QString texto;
};
QList<ServidorBD> servidoresBD(const QString& texto, unsigned puertoPorDefecto);

// While it lives, the connect, greeting and login waits of this thread end `plazo` from now
// (max: no bound of its own). cortado(): a wait was cut by it.
class PlazoServidor {
public:
    explicit PlazoServidor(std::chrono::milliseconds plazo);
    ~PlazoServidor();
    PlazoServidor(const PlazoServidor&) = delete;
    PlazoServidor& operator=(const PlazoServidor&) = delete;
    static bool cortado();
};

// The four client protocol names offered by the database dialogs, in their order.
const QStringList& protocolosBD();
// True for one of the four names (exact text).
bool protocoloConocido(const QString& protocolo);

class ConexionBD {
public:
    ConexionBD();
    ~ConexionBD();
    ConexionBD(const ConexionBD&) = delete;
    ConexionBD& operator=(const ConexionBD&) = delete;

    // Connection values; they take effect at the next conectar().
    QString Protocol = QStringLiteral("mysql-4.1");
    // One host, or an ordered list "host[:port],host[:port],..." (a cluster's nodes): tried in
    // order, the one that took the last call first, each but the last within plazoPorServidor,
    // moving on when a host cannot be reached, does not answer or is a node that is not ready.
    QString HostName;
    int Port = 0; // 0: the client library's default (3306)
    QString Database;
    QString User;
    QString Password;
    // TLS: used whenever the server offers it, the server's certificate verified (its name
    // included) against the system's CAs and the CA file given; required with `exigir`.
    SeguridadBD Seguridad;
    // The program never asks for a login: kept false, for the callers that set it.
    bool LoginPrompt = false;

    // Time limits, in seconds.
    static constexpr unsigned plazoConexion = 10;
    static constexpr unsigned plazoLectura = 30;
    static constexpr unsigned plazoEscritura = 30;
    static constexpr std::chrono::milliseconds plazoPorServidor{3000};

    // Connects with the values above (disconnecting first). Throws on failure.
    void conectar();
    void desconectar();
    bool conectado() const { return mysql_ != nullptr; }

    // The list entry that took the connection (as typed).
    const QString& servidorUsado() const { return servidorUsado_; }
    // The host that took the connection goes to the end of its list for the next connection
    // (a node that failed a statement as not ready).
    void descartarServidor();

    // The open handle; throws "EErrorConexionBD" when not connected.
    st_mysql* manejador() const;

    // Takes over `otra`'s values and open handle (this one disconnected first), leaving `otra`
    // disconnected: a connection opened on a worker passes to the thread that goes on with it,
    // once the worker is done with it.
    void adoptar(ConexionBD& otra);

private:
    void conectarA(const ServidorBD& s, const QByteArray& ca, bool acotado, bool* seguir);
    st_mysql* abrirManejador(bool tls, const QByteArray& ca) const;
    bool conectarManejador(st_mysql* m, const ServidorBD& s) const;
    // A Galera node: false when not ready (1047); a ready one reads its own cluster's writes.
    bool comprobarNodo(st_mysql* m, unsigned* numero, QString* libreria) const;

    st_mysql* mysql_ = nullptr;
    QString servidorUsado_;
    int indiceUsado_ = -1;
};

// One column value of a result row.
class ValorBD {
public:
    ValorBD() = default;
    ValorBD(std::optional<QByteArray> bytes, bool temporal)
        : bytes_(std::move(bytes)), temporal_(temporal) {}

    bool esNulo() const { return !bytes_.has_value(); }
    // The bytes as the server sent them (empty for NULL).
    QByteArray bytes() const { return bytes_.value_or(QByteArray()); }
    // As text: NULL is empty; a date-time column is the PC's date-time text (short date, a
    // blank, long time; the time left out at exactly midnight); other columns are their
    // Windows-1252 text.
    QString texto() const;
    // A date-time column's value (invalid for NULL or another type).
    QDateTime fechaHora() const;

private:
    std::optional<QByteArray> bytes_;
    bool temporal_ = false;
};

// A named parameter of a statement (":pNombre" in the text).
struct ParametroBD {
    enum class Tipo { Nulo, Texto, FechaHora };
    QString nombre;
    Tipo tipo = Tipo::Nulo;
    QByteArray texto;
    QDateTime fechaHora;
};

// The statement text with each ":name" outside quotes and comments replaced by "?", and the
// names in the order they appear (a name used twice appears twice).
struct SentenciaTraducida {
    QString sql;
    QStringList nombres;
};
SentenciaTraducida traducirParametros(const QString& sql);

// A statement on a connection: its text, its named parameters, and after Open() the rows it
// returned, all fetched.
class ConsultaBD {
public:
    explicit ConsultaBD(ConexionBD* conexion) : Connection(conexion) {}

    ConexionBD* Connection;

    // Replaces the text; the parameter list is rebuilt from it (values cleared).
    void ponerSQL(const QString& sql);
    const QString& sql() const { return sql_; }
    const QList<ParametroBD>& parametros() const { return parametros_; }

    // Parameter values, found by name; throws "EErrorSQL" for a name the text lacks.
    void ponerTexto(const QString& nombre, const QString& valor);
    void ponerBytes(const QString& nombre, const QByteArray& valor);
    void ponerFechaHora(const QString& nombre, const QDateTime& valor);

    // Runs a statement that returns rows and fetches them all.
    void Open();
    // Runs a statement that returns none.
    void ExecSQL();
    // Drops the rows of the last Open().
    void Close();

    bool activa() const { return activa_; }
    int numeroFilas() const { return static_cast<int>(filas_.size()); }
    const QStringList& columnas() const { return columnas_; }
    // A value of a row, by column position or by name (case-insensitive); throws "EErrorSQL"
    // when out of range or unknown.
    ValorBD valor(int fila, int columna) const;
    ValorBD valor(int fila, const QString& columna) const;
    // Rows changed by the last ExecSQL().
    quint64 filasAfectadas() const { return afectadas_; }

private:
    void ejecutar(bool conFilas);
    ParametroBD& parametro(const QString& nombre);

    QString sql_;
    QList<ParametroBD> parametros_;
    QStringList columnas_;
    QList<QList<ValorBD>> filas_;
    quint64 afectadas_ = 0;
    bool activa_ = false;
};
