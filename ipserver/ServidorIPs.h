#pragma once

#include "AlmacenIPs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QTcpSocket;

// The IP server: listens on a TCP port and serves the IP exchange protocol from its store.
// Event-driven on the thread that owns it; no widgets. It faces the Internet, so it keeps its
// resources bounded: a cap on connections (overall and per peer address), on the bytes read at
// a time and waiting to be sent on each connection, idle connections closed after a time-out,
// and password checks from an address that keeps failing slowed down.
class ServidorIPs : public QObject {
    Q_OBJECT
public:
    struct Limites {
        int conexiones = 512;            // simultaneous connections
        int conexionesPorDireccion = 32; // of one peer address
        qint64 bytesPorLectura = 4096;   // kept per connection until read
        qint64 bytesPorEnviar = 65536;   // replies a peer leaves unread before it is dropped
        int inactividadMs = 60000;       // an idle connection is closed after this
        int fallosSinRetardo = 3;        // failed checks from an address before the next waits
        int retardoBaseMs = 1000;        // then each check waits 1, 2, 4... seconds
        int retardoMaximoMs = 30000;
        int olvidoFallosMs = 15 * 60 * 1000; // failures older than this are forgotten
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
    // written first).
    void desactivar();
    bool activo() const;
    quint16 puerto() const;
    int numeroConexiones() const { return int(conexiones_.size()); }

    // The log line of a message: " Recibiendo datos, desde " + address + " -> Comando: " +
    // positions 1-9 + " Datos recibidos: " + the message without its password. Control
    // characters and backslashes from the network are shown escaped (\xNN, \\), and a long
    // message is cut.
    static QString lineaMensaje(const QString& direccion, const QByteArray& mensaje);
    // A peer's address as dotted text (IPv4 addresses mapped into IPv6 shown as IPv4).
    static QString textoDireccion(const QHostAddress& direccion);

signals:
    void clienteConectado(const QString& direccion);
    void clienteDesconectado();
    // Something arrived on a connection (before it is handled).
    void datosRecibidos(const QString& direccion);
    // A message other than "PASOFINAL" was handled.
    void mensajeAtendido(const QString& direccion, const QByteArray& mensaje);
    void errorCliente(const QString& motivo);
    // The store could not be read or written; the message says which file and why.
    void errorFichero(const QString& mensaje);

private:
    struct Conexion {
        QTcpSocket* socket = nullptr;
        QString direccion;
        QElapsedTimer actividad;
        std::deque<QByteArray> pendientes;                 // read, not yet handled
        std::deque<std::pair<QByteArray, quint64>> salida; // replies waiting for a store write
        quint64 envioSinGuardar = 0;                       // write that holds this peer's push
        bool esperando = false;                            // a slowed-down check is scheduled
    };
    struct Penalizacion {
        int fallos = 0;
        qint64 ultimo = 0;
        qint64 hasta = 0;
    };

    void nuevaConexion();
    bool hacerSitio();
    void leer(QTcpSocket* s);
    void procesar(QTcpSocket* s);
    void atender(Conexion& c, const QByteArray& mensaje);
    void responder(Conexion& c, const QByteArray& respuesta);
    void enviar(Conexion& c, const QByteArray& datos);
    void fallo(const QString& direccion);
    qint64 esperaDe(const QString& direccion) const;
    void programarGuardado();
    void guardarAlmacen();
    void cerrar(QTcpSocket* s);
    void barrer();

    Limites limites_;
    QTcpServer* escucha_ = nullptr;
    std::unique_ptr<AlmacenIPs> almacen_;
    std::unordered_map<QTcpSocket*, Conexion> conexiones_;
    QHash<QString, int> porDireccion_;
    QHash<QString, Penalizacion> penalizaciones_;
    QElapsedTimer reloj_;
    QTimer guardado_;
    QTimer barrido_;
    quint64 guardados_ = 0; // store writes done; the pending one is guardados_ + 1
    std::function<QByteArray()> fecha_;
    std::function<QByteArray()> hora_;
};
