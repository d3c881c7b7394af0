#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;
class QTimer;

// The ping sweep: tries the addresses prefijo + "." + n for n from the first octet up to the
// last one, one connection at a time, and reports per address whether the connection was made
// and what the peer sent. Each attempt has a time-out: no connection within it counts as
// "No disponible", and a peer that connects and then sends nothing within it (or closes
// without sending) counts as "Sin respuesta"; the sweep then moves on.
class EnvioPing : public QObject {
    Q_OBJECT
public:
    static constexpr int tiempoEsperaPorDefecto = 5000;

    explicit EnvioPing(QObject* padre = nullptr);
    ~EnvioPing() override;

    void ponerTiempoEspera(int ms) { tiempoEspera_ = qMax(1, ms); }
    int tiempoEspera() const { return tiempoEspera_; }

    // The last octet, read afresh at every advance (the user may change it while sweeping).
    void ponerLectorHasta(std::function<QString()> lector) { leerHasta_ = std::move(lector); }

    // Starts a sweep from prefijo + "." + desde on the port; every octet is read in decimal,
    // leading zeros included ("010" is ten). A first octet or a port that is
    // not a whole number throws ErrorPellumbra("EConvertError") before anything is tried; the
    // sweep is then marked as running all the same, as the buttons are (see detener()).
    void iniciar(const QString& prefijo, const QString& desde, const QString& puerto);
    // Stops the sweep at once; no line is added for the address being tried.
    void detener();

    bool pingEnCurso() const { return pingEnCurso_; }
    int octetoActual() const { return octetoActual_; }
    QString direccionActual() const;

    // The whole number a text holds, or ErrorPellumbra("EConvertError").
    static int aEntero(const QString& texto);

signals:
    void estado(const QString& texto);
    void linea(const QString& texto);
    // The sweep ended by itself ("Ping finalizado").
    void finalizado();
    // The last octet could not be read at an advance; the sweep waits for detener().
    void fallo(const QString& mensaje);

private:
    void conectar();
    void socEnvioPingConnecting();
    void socEnvioPingConnect();
    void socEnvioPingRead();
    void socEnvioPingError();
    void socEnvioPingDisconnect();
    void tiempoAgotado();
    void sinRespuesta();
    void avanzar();
    void desactivar();

    QTcpSocket* socEnvioPing_ = nullptr;
    QTimer* reloj_;
    std::function<QString()> leerHasta_;
    QString prefijo_;
    quint16 puerto_ = 0;
    bool pingEnCurso_ = false;
    bool conectado_ = false;
    int octetoActual_ = 0;
    int tiempoEspera_ = tiempoEsperaPorDefecto;
};
