#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// The client side of one conversation of the IP exchange protocol: connects, sends the
// command, pauses, sends "PASOFINAL", then hands every read to its owner, which recognises the
// reply and closes. The pauses are timers, so the thread keeps handling other events; what
// arrives during a pause waits in the connection and is handed over after the "PASOFINAL" has
// gone, as a blocking pause would leave it. Event-driven, no widgets.
//
// Its signals are the socket events its owner handles: connecting, connected, ready to write
// (after both messages have gone), a read, the end of the connection and an error. An error
// ends the conversation without a disconnect event. A connection attempt, and the wait for a
// reply after "PASOFINAL", have time-outs that end as errors; so does a server that closes
// the connection before its owner has recognised a reply, and one that sends more than
// maximoRespuesta bytes (a reply is a few dozen): what the client keeps stays bounded, even
// while it pauses and does not read.
class ClienteIPs : public QObject {
    Q_OBJECT
public:
    enum class Modo { Envio, Obtencion };

    struct Conversacion {
        QString servidor;
        quint16 puerto = 0;
        Modo modo = Modo::Envio;
        QString usuario;
        QString contrasena;
        QString ip; // Envio: the IP to push
    };

    struct Tiempos {
        int pausaMs = 2000;
        int conexionMs = 15000;
        int respuestaMs = 30000;
    };

    // Bytes kept from the server at a time; reaching them fails the conversation.
    static constexpr qint64 maximoRespuesta = 4096;

    explicit ClienteIPs(QObject* padre = nullptr);
    ~ClienteIPs() override;

    void ponerTiempos(const Tiempos& t) { tiempos_ = t; }
    const Tiempos& tiempos() const { return tiempos_; }

    // Closes the conversation that is open (see cerrar) and starts a new one.
    void iniciar(const Conversacion& conversacion);
    // Deactivates: a connected conversation ends with desconectado(); one still connecting
    // ends silently.
    void cerrar();
    bool activo() const { return socket_ != nullptr; }
    bool conectado() const { return conectado_; }

signals:
    void conectando();
    void conectadoA();
    void listoParaEscribir();
    void leido(const QByteArray& texto);
    void desconectado();
    void error(const QString& motivo);

private:
    void alConectar();
    void enviarComando();
    void enviarFinal();
    void alLeer();
    bool demasiadoLargo();
    void fallar(const QString& motivo);
    void soltarSocket();
    void avisarConectando();

    Tiempos tiempos_;
    Conversacion conversacion_;
    QTcpSocket* socket_ = nullptr;
    bool conectado_ = false;
    bool finalEnviado_ = false;
    bool conectandoAvisado_ = false;
    QTimer pausa_;
    QTimer plazo_;
    enum class Paso { Comando, Final } paso_ = Paso::Comando;
};
