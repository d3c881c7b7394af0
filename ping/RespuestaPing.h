#pragma once

#include "LimiteSucesos.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The ping responder: listens on a TCP port and sends every peer that connects the configured
// text (cp1252 bytes, nothing added). It never interprets what a peer sends and leaves closing
// to the peer, within bounds: a connection idle for `tiempoInactivo` ms is closed; one address
// holds at most `maximoPorDireccion` connections (more are refused); and when
// `maximoConexiones` are open, an answered connection of the address that holds the most makes
// room for the new one. A connection is closed to make room only once its reply has left, so
// idle peers can never keep it from answering others. The log lines peers cause are limited
// per address and in all (LimiteSucesos, its own or one shared with other sources).
class RespuestaPing : public QObject {
    Q_OBJECT
public:
    static constexpr int maximoConexionesPorDefecto = 64;
    static constexpr int tiempoInactivoPorDefecto = 60000;
    static constexpr int maximoPorDireccionPorDefecto = 8;

    explicit RespuestaPing(QObject* padre = nullptr,
                           int maximoConexiones = maximoConexionesPorDefecto,
                           int tiempoInactivo = tiempoInactivoPorDefecto,
                           int maximoPorDireccion = maximoPorDireccionPorDefecto);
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

    // Counts the peers' lines in `limite`, shared with other sources (null: the responder's own
    // limit again). The summaries of a shared limit are its owner's to log: suceso carries only
    // those of the responder's own.
    void ponerLimiteSucesos(LimiteSucesos* limite);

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
    bool hacerSitio();
    void registrar(QTcpSocket* conexion, const QString& mensaje);

    QTcpServer* socPing_;
    QList<QTcpSocket*> conexiones_; // oldest first
    QHash<QTcpSocket*, QString> direcciones_;
    QHash<QString, int> porDireccion_;
    LimiteSucesos* sucesosPropios_;
    QPointer<LimiteSucesos> compartido_; // a shared limit, while it lives
    QString texto_;
    int puerto_ = 0;
    int maximoConexiones_;
    int tiempoInactivo_;
    int maximoPorDireccion_;
};
