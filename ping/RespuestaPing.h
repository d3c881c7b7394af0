#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The ping responder: listens on a TCP port and sends every peer that connects the configured
// text (cp1252 bytes, nothing added). It never interprets what a peer sends and leaves closing
// to the peer, within bounds: a connection idle for `tiempoInactivo` ms is closed, and when
// `maximoConexiones` are open the oldest one (long since answered) makes room for the new one,
// so idle peers can never keep it from answering others.
class RespuestaPing : public QObject {
    Q_OBJECT
public:
    static constexpr int maximoConexionesPorDefecto = 64;
    static constexpr int tiempoInactivoPorDefecto = 60000;

    explicit RespuestaPing(QObject* padre = nullptr,
                           int maximoConexiones = maximoConexionesPorDefecto,
                           int tiempoInactivo = tiempoInactivoPorDefecto);
    ~RespuestaPing() override;

    // The reply sent to each new connection.
    void ponerTexto(const QString& texto) { texto_ = texto; }
    const QString& texto() const { return texto_; }

    void ponerPuerto(int puerto) { puerto_ = puerto; }
    int puerto() const { return puerto_; }

    // Starts listening on every interface. A port that cannot be opened throws ErrorPellumbra
    // with the socket's error; the responder then stays inactive.
    void activar();
    // Stops listening and closes every accepted connection.
    void desactivar();
    bool activo() const;

    int conexionesAbiertas() const { return static_cast<int>(conexiones_.size()); }

signals:
    // A line for the event log (it begins with a blank) and a status text.
    void suceso(const QString& mensaje);
    void estado(const QString& texto);

private:
    void aceptar();
    void socPingClientConnect(QTcpSocket* conexion);
    void socPingClientWrite(QTcpSocket* conexion);
    void socPingClientDisconnect(QTcpSocket* conexion);
    void socPingClientError(QTcpSocket* conexion);
    void cerrar(QTcpSocket* conexion);

    QTcpServer* socPing_;
    QList<QTcpSocket*> conexiones_; // oldest first
    QString texto_;
    int puerto_ = 0;
    int maximoConexiones_;
    int tiempoInactivo_;
};
