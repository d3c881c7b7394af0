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
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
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
// password checks slowed down per address group (an IPv6 /64, an IPv4 address) and per user
// name (but not for the groups where the user last gave the password right). The slowdown's
// tables are bounded by dropping their oldest entries, never cleared.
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
        int registrosPorGrupo = 10;       // new users of one address group...
        int periodoRegistrosMs = 3600000; // ...per hour
        int usuariosMaximos = 100000;     // users in the store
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
    struct Conexion {
        QTcpSocket* socket = nullptr;
        QString direccion;
        QString grupo;
        QElapsedTimer actividad;
        std::deque<Pendiente> pendientes;                  // read, not yet handled
        std::deque<std::pair<QByteArray, quint64>> salida; // replies waiting for a store write
        quint64 envioSinGuardar = 0;                       // write that holds this peer's push
        bool esperando = false;                            // a delayed message is scheduled
        qint64 ultimaRespuesta = -1; // server clock of the last whole-text reply
    };
    struct Penalizacion {
        int fallos = 0;
        qint64 ultimo = 0;    // last failure
        qint64 siguiente = 0; // earliest turn of the next check while slowed down
        int turnos = 0;       // turns given out while slowed down
    };
    void nuevaConexion();
    bool hacerSitio();
    void recogerCerradas();
    void leer(QTcpSocket* s);
    void procesar(QTcpSocket* s);
    void atender(Conexion& c, const QByteArray& mensaje, const protocolo::Peticion& p);
    void responder(Conexion& c, const QByteArray& respuesta);
    void enviar(Conexion& c, const QByteArray& datos);
    void fallo(const QString& grupo, const QByteArray& usuario);
    // How long a password check from `grupo` for `usuario` waits now (-1: refused unchecked);
    // reserves its turn.
    qint64 turnoDe(const QString& grupo, const QByteArray& usuario);
    qint64 retardoDe(const Penalizacion& p) const;
    bool penalizada(Penalizacion* p);
    // A check from `grupo` gave the user's password right.
    void acierto(const QString& grupo, const QByteArray& usuario);
    bool registroAdmitido(const QString& grupo);
    void anotarRegistro(const QString& grupo);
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
    TablaAcotada<Penalizacion> penalizacionesGrupo_;
    TablaAcotada<Penalizacion> penalizacionesUsuario_;
    // Small vectors, not deques: a deque takes over half a kilobyte even for one entry, and
    // these tables hold up to penalizacionesMaximas entries.
    TablaAcotada<std::vector<qint64>> registros_;        // per group: times of its new users
    TablaAcotada<std::vector<QString>> gruposConocidos_; // per user: groups that gave it right
    LimiteSucesos* limiteSucesos() { return compartido_ ? compartido_.data() : &sucesosPropios_; }
    LimiteSucesos sucesosPropios_;
    QPointer<LimiteSucesos> compartido_; // a shared limit, while it lives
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
