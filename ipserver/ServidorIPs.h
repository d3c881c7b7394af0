#pragma once

#include "AlmacenIPs.h"
#include "LimiteSucesos.h"
#include "TablaAcotada.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
namespace protocolo {
struct Peticion;
}

// The IP server: listens on a TCP port and serves the IP exchange protocol from its store.
// Event-driven on the thread that owns it; no widgets. It faces the Internet, so it keeps its
// resources bounded: a cap on connections (overall and per peer address), on the bytes read at
// a time and waiting to be sent on each connection, idle connections closed after a time-out,
// registrations limited per address group and in all, store writes a few a second, and failed
// password checks slowed down per address group (an IPv4 address; an IPv6 /64, /56 and /48)
// and per user name. A user's turns hold only the checks from groups that have failed for
// that name (and not the groups where the user last gave its password right), so an attacker
// cannot lock the user out of a new address. The slowdown's tables are bounded by dropping
// their oldest entries, those that carry a penalty last, never cleared.
class ServidorIPs : public QObject {
    Q_OBJECT
public:
    struct Limites {
        int conexiones = 512;            // simultaneous connections
        int conexionesPorDireccion = 32; // of one peer address
        qint64 bytesPorLectura = 4096;   // kept per connection until read
        qint64 bytesPorEnviar = 65536;   // replies a peer leaves unread before it is dropped
        int inactividadMs = 60000;       // an idle connection is closed after this
        int fallosSinRetardo = 3;        // failed checks of a group or user before checks wait
        int retardoBaseMs = 1000;        // then each check waits 1, 2, 4... seconds
        int retardoMaximoMs = 30000;
        int olvidoFallosMs = 15 * 60 * 1000; // failures older than this are forgotten
        int penalizacionesMaximas = 65536;   // groups and users remembered; the oldest go first
        // A check of a slowed-down group whose turn would come later than this is refused
        // unchecked, so that a flood of guesses cannot queue without bound.
        int esperaMaximaMs = 10 * 60 * 1000;
        int contrasenaMaxima = 64;        // bytes of a password a push may register
        int registrosPorGrupo = 10;       // new users of one address group (each level)...
        int periodoRegistrosMs = 3600000; // ...per hour
        // Once the store holds usuariosBase users, at most registrosGlobales new users in all
        // per period: a flood from many groups delays registration, it does not close it.
        int usuariosBase = 1000;
        int registrosGlobales = 100;
        int usuariosMaximos = 100000; // users in the store (the store's size stays bounded)
        // Groups remembered as having failed for one user name, and for all names together;
        // past them the name's turns hold checks from every group it does not know.
        int gruposFallidosPorUsuario = 4096;
        int gruposFallidosTotales = 262144;
        // A full server closes a connection of an address whose password was right within
        // this time only when no other connection is left to close.
        int confianzaMs = 3600000;
        // Accepted pushes go to the store's journal, synced once per batch (the pushes that
        // arrive meanwhile share the next one); the journal is folded into the store once it
        // holds diarioPorMil thousandths of the store's bytes, or its oldest record is
        // plegadoMaximoMs old, but at most every consolidacionMs; at once when it holds
        // diarioMaximo bytes. consolidacionMs 0: no journal, every batch rewrites the store.
        int guardadoMinimoMs = 0; // between two batches
        int consolidacionMs = 60000;
        int diarioPorMil = 10;
        int plegadoMaximoMs = 3600000;
        qint64 diarioMaximo = 32 * 1024 * 1024;
        // A hand edit of the store is read once the file has stood unchanged this long, and
        // not taken when it would drop more than borradosMaximos users at once.
        int reposoEdicionMs = 2000;
        int borradosMaximos = 10;
        int pausaRespuestasMs = 2000; // between two replies to one read (the client's pause)
    };
    explicit ServidorIPs(QObject* padre = nullptr);
    ~ServidorIPs() override;

    void ponerLimites(const Limites& limites) { limites_ = limites; }
    const Limites& limites() const { return limites_; }
    // The server PC's date and time written with an accepted push (tests fix them).
    void ponerReloj(std::function<QByteArray()> fecha, std::function<QByteArray()> hora);

    // Starts listening on every address of this PC. Throws ErrorPellumbra("ESocketError") when
    // the port cannot be opened; nothing listens then.
    void activar(quint16 puerto, const QString& rutaFichero, std::uint32_t semilla);
    // Stops listening and closes every accepted connection (pending store changes are
    // written first, and the journal folded into the store).
    void desactivar();
    bool activo() const;
    quint16 puerto() const;
    int numeroConexiones() const { return int(conexiones_.size()); }
    // Password checks made (pushes and fetches that reached the store), for the figures.
    quint64 comprobaciones() const { return comprobaciones_; }

    // The log line of a message: " Recibiendo datos, desde " + address + " -> Comando: " +
    // positions 1-9 + " Datos recibidos: " + the message without its password. Control
    // characters and backslashes from the network are shown escaped (\xNN, \\), and a long
    // message is cut.
    static QString lineaMensaje(const QString& direccion, const QByteArray& mensaje);
    // A peer's address as dotted text (IPv4 addresses mapped into IPv6 shown as IPv4).
    static QString textoDireccion(const QHostAddress& direccion);
    // The group a peer's failures and registrations count in: an IPv6 address's /64, an IPv4
    // address (mapped ones too) by itself.
    static QString grupoDe(const QHostAddress& direccion);
    // Every group the peer counts in: grupoDe, then for IPv6 its /56 and its /48, so that one
    // allocation cannot pass for thousands of groups.
    static QStringList nivelesDe(const QHostAddress& direccion);

    // Whether an event-log line caused by the peer at `direccion` may be written now (at most
    // a few a minute per address and in all); see sucesosOmitidos.
    bool admitirSuceso(const QString& direccion) { return limiteSucesos()->admitir(direccion); }
    // Ends the flood limit's running minute now: its summary lines are emitted.
    void cerrarPeriodoSucesos() { limiteSucesos()->cerrarPeriodo(); }
    // Counts this server's peer lines in `limite`, shared with other sources (null: the server's
    // own limit again). The summaries of a shared limit are its owner's to log: sucesosOmitidos
    // carries only those of the server's own.
    void ponerLimiteSucesos(LimiteSucesos* limite);

signals:
    void clienteConectado(const QString& direccion);
    void clienteDesconectado(const QString& direccion);
    // Something arrived on a connection (before it is handled).
    void datosRecibidos(const QString& direccion);
    // A message other than "PASOFINAL" was handled.
    void mensajeAtendido(const QString& direccion, const QByteArray& mensaje);
    void errorCliente(const QString& motivo);
    // The store could not be read or written; the message says which file and why. Limited
    // like the peers' lines (admitirSuceso), so a full disk does not log every push.
    void errorFichero(const QString& mensaje);
    // A notice of the store for the event log: a hand edit against a pending push, an edit
    // not taken, a damaged journal kept aside.
    void avisoAlmacen(const QString& mensaje);
    // A log line that sums up the lines admitirSuceso left out (it begins with a blank).
    void sucesosOmitidos(const QString& linea);

private:
    struct Pendiente {
        QByteArray mensaje;
        bool unido = false;    // came in the read of the message before it
        bool esperado = false; // has waited its slowdown; is handled when its turn comes
    };
    static constexpr qint64 nunca = std::numeric_limits<qint64>::min();
    // Where a connection comes from, as the slowdown and the registrations count it.
    struct Origen {
        QString grupo;       // grupoDe
        QStringList niveles; // nivelesDe
        bool v6 = false;
        quint64 prefijo = 0; // IPv6: the top 64 bits; IPv4: the address
    };
    struct Conexion {
        QTcpSocket* socket = nullptr;
        QString direccion;
        Origen origen;
        QElapsedTimer actividad;
        std::deque<Pendiente> pendientes;                  // read, not yet handled
        std::deque<std::pair<QByteArray, quint64>> salida; // replies waiting for a store write
        quint64 envioSinGuardar = 0;                       // write that holds this peer's push
        bool esperando = false;                            // a delayed message is scheduled
        qint64 ultimaRespuesta = -1; // server clock of the last whole-text reply
        // Server clock of the address's last right password and last failure or junk.
        qint64 acerto = nunca;
        qint64 fallo = nunca;
        bool leida = false; // something has been read from it
    };
    // A prefix that has failed for a user name: an IPv4 address (32) or /24, an IPv6 /64, /56
    // or /48. `cuenta`: for a /24 or /56 the failed addresses or /64s in it, for a /48 its /56s
    // with a failure.
    struct GrupoFallido {
        quint64 prefijo = 0;
        quint8 nivel = 0;
        quint16 cuenta = 0;
    };
    struct Penalizacion {
        int fallos = 0;
        qint64 ultimo = 0;    // last failure
        qint64 siguiente = 0; // earliest turn of the next check while slowed down
        int turnos = 0;       // turns given out while slowed down
        // User names only: the groups that have failed for it, sorted by level and prefix;
        // saturada once there was no room for more (every group it does not know counts).
        std::vector<GrupoFallido> grupos;
        bool saturada = false;
    };
    static Origen origenDe(const QHostAddress& direccion, const QString& texto);
    void nuevaConexion();
    // Room for a connection from `nueva` (of the IPv4 address or IPv6 /48 `amplio`) in a full
    // server; false: the newcomer is refused.
    bool hacerSitio(const QString& nueva, const QString& amplio);
    // The order in which a full server closes connections (lower first): (right password
    // within confianzaMs, kind), kind 0 for an address (an IPv6 /48) that holds several, 1 for
    // one that has failed or sent junk within that time, 2 otherwise, 3 for one that has just
    // arrived and sent nothing yet.
    std::pair<int, int> rangoDe(qint64 acerto, qint64 fallo, int conexiones,
                                bool recienLlegada) const;
    void recogerCerradas();
    void leer(QTcpSocket* s);
    void procesar(QTcpSocket* s);
    void atender(Conexion& c, const QByteArray& mensaje, const protocolo::Peticion& p);
    void responder(Conexion& c, const QByteArray& respuesta);
    void enviar(Conexion& c, const QByteArray& datos);
    // A failed check from `c`; `existe`: the name is a user of the store (only users' names
    // take a place in the per-user table).
    void fallo(Conexion& c, const QByteArray& usuario, bool existe);
    // How long a password check from `origen` for `usuario` waits now (-1: refused unchecked);
    // reserves its turn.
    qint64 turnoDe(const Origen& origen, const QByteArray& usuario);
    qint64 retardoDe(const Penalizacion& p) const;
    bool penalizada(Penalizacion* p);
    bool haFallado(const Penalizacion& u, const Origen& o) const;
    void anotarFallido(Penalizacion& u, const Origen& o);
    // A check from `c` gave the user's password right; `verificada`: against a stored one.
    void acierto(Conexion& c, const QByteArray& usuario, bool verificada);
    // The peer failed a check, asked for a user that does not exist or sent junk.
    void dudosa(Conexion& c);
    bool registroAdmitido(const Origen& origen);
    // `enTodos`: the store held usuariosBase users or more, so the user counts in all.
    void anotarRegistro(const Origen& origen, bool enTodos);
    void programarGuardado();
    void guardarAlmacen();
    void programarConsolidacion();
    void consolidarAlmacen();
    void errorAlmacen(const QString& mensaje);
    void avisosAlmacen();
    void cerrar(QTcpSocket* s);
    void barrer();

    Limites limites_;
    QTcpServer* escucha_ = nullptr;
    std::unique_ptr<AlmacenIPs> almacen_;
    std::unordered_map<QTcpSocket*, Conexion> conexiones_;
    QHash<QString, int> porDireccion_;
    QHash<QString, int> porGrupoAmplio_; // per IPv4 address or IPv6 /48, for hacerSitio
    TablaAcotada<Penalizacion> penalizacionesGrupo_;
    TablaAcotada<Penalizacion> penalizacionesUsuario_;
    // Small vectors, not deques: a deque takes over half a kilobyte even for one entry, and
    // these tables hold up to penalizacionesMaximas entries.
    TablaAcotada<std::vector<qint64>> registros_;        // per group: times of its new users
    TablaAcotada<std::vector<QString>> gruposConocidos_; // per user: groups that gave it right
    LimiteSucesos* limiteSucesos() { return compartido_ ? compartido_.data() : &sucesosPropios_; }
    LimiteSucesos sucesosPropios_;
    QPointer<LimiteSucesos> compartido_;    // a shared limit, while it lives
    std::vector<qint64> registrosTotales_;  // times of the latest new users
    qint64 gruposFallidos_ = 0;             // GrupoFallido entries in all
    TablaAcotada<qint64> confiables_;       // per address: the last right password
    TablaAcotada<qint64> dudosas_;          // per address: the last failure or junk
    std::pair<int, int> rangoMinimo_{0, 0}; // the lowest rank open when last looked
    qint64 rangoMinimoEn_ = -1000000;
    qint64 ultimoGuardado_ = -1000000;
    QElapsedTimer reloj_;
    QTimer guardado_;
    QTimer consolidacion_;
    qint64 ultimaConsolidacion_ = 0;
    qint64 diarioDesde_ = -1; // when the journal got its oldest record not folded yet
    QTimer barrido_;
    quint64 comprobaciones_ = 0;
    quint64 guardados_ = 0; // store writes done; the pending one is guardados_ + 1
    std::function<QByteArray()> fecha_;
    std::function<QByteArray()> hora_;
};
