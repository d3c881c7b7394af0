/*
 * Runs one client conversation over a QTcpSocket, timed by two single-shot timers: pausa_ spaces
 * the command from the final message, and plazo_ bounds first the connection and then the wait for
 * a reply. iniciar opens the socket and arms plazo_. alConectar sends the command at once for a
 * push, or after one pause for a fetch. The pause handler then sends the command or the final
 * message according to paso_. Reads reach the owner only once finalEnviado_ is set. fallar and
 * cerrar both release the socket through soltarSocket, which resets every per-conversation flag so
 * the next iniciar starts clean.
 */
#include "ClienteIPs.h"

#include "Protocolo.h"

#include <QTcpSocket>

ClienteIPs::ClienteIPs(QObject* padre) : QObject(padre) {
    pausa_.setSingleShot(true);
    pausa_.setTimerType(Qt::PreciseTimer); // never shorter than asked
    plazo_.setSingleShot(true);
    // paso_ is Comando only right after a fetch connects; after enviarComando it is Final, so each
    // expiry sends the next message in order.
    connect(&pausa_, &QTimer::timeout, this, [this] {
        if (paso_ == Paso::Comando) {
            enviarComando();
        } else {
            enviarFinal();
        }
    });
    connect(&plazo_, &QTimer::timeout, this, [this] {
        // plazo_ serves both waits, and conectado_ tells which one expired, so the message names
        // the connection or the reply.
        fallar(conectado_ ? QStringLiteral("El servidor no ha respondido a tiempo")
                          : QStringLiteral("No se ha podido conectar a tiempo"));
    });
}

ClienteIPs::~ClienteIPs() {
    soltarSocket();
}

// Disconnecting before abort keeps the signals abort may raise from re-entering fallar or alLeer;
// deleteLater is used because this can run inside one of the socket's own signal handlers.
void ClienteIPs::soltarSocket() {
    pausa_.stop();
    plazo_.stop();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    conectado_ = false;
    finalEnviado_ = false;
    conectandoAvisado_ = false;
}

void ClienteIPs::iniciar(const Conversacion& conversacion) {
    // Ending the previous conversation first emits its desconectado before the new one starts and
    // clears its flags.
    cerrar();
    conversacion_ = conversacion;
    socket_ = new QTcpSocket(this);
    // Past this Qt stops reading from the connection, so a flooding server fills only the
    // kernel's buffers, not this process's memory.
    socket_->setReadBufferSize(maximoRespuesta);
    connect(socket_, &QTcpSocket::connected, this, &ClienteIPs::alConectar);
    connect(socket_, &QTcpSocket::readyRead, this, &ClienteIPs::alLeer);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        fallar(e == QAbstractSocket::RemoteHostClosedError
                   ? QStringLiteral("El servidor ha cerrado la conexión")
                   : socket_->errorString());
    });
    plazo_.start(tiempos_.conexionMs);
    socket_->connectToHost(conversacion_.servidor, conversacion_.puerto);
    // Told from the event loop, as the socket tells its own events: whoever started the
    // conversation finishes what it was doing first.
    QMetaObject::invokeMethod(
        this,
        [this, s = socket_] {
            // A conversation closed or replaced before this queued call runs no longer owns
            // socket_, so nothing is emitted for it.
            if (socket_ == s) {
                avisarConectando();
            }
        },
        Qt::QueuedConnection);
}

// Both the queued call and alConectar come here, in either order; the flag makes conectando fire
// once per conversation.
void ClienteIPs::avisarConectando() {
    if (!conectandoAvisado_) {
        conectandoAvisado_ = true;
        emit conectando();
    }
}

void ClienteIPs::cerrar() {
    const bool estaba = conectado_;
    soltarSocket();
    if (estaba) {
        emit desconectado();
    }
}

void ClienteIPs::alConectar() {
    avisarConectando();
    plazo_.stop();
    conectado_ = true;
    emit conectadoA();
    if (!socket_) {
        return; // closed by the handler
    }
    if (conversacion_.modo == Modo::Envio) {
        enviarComando();
    } else {
        paso_ = Paso::Comando;
        pausa_.start(tiempos_.pausaMs);
    }
}

void ClienteIPs::enviarComando() {
    if (!socket_) {
        return;
    }
    const Conversacion& c = conversacion_;
    socket_->write(c.modo == Modo::Envio ? protocolo::mensajeDatos(c.usuario, c.ip, c.contrasena)
                                         : protocolo::mensajeObtenerIP(c.usuario, c.contrasena));
    paso_ = Paso::Final;
    pausa_.start(tiempos_.pausaMs);
}

void ClienteIPs::enviarFinal() {
    if (!socket_) {
        return;
    }
    socket_->write(protocolo::mensajeFinal(conversacion_.usuario));
    finalEnviado_ = true;
    // Restarted so it now bounds the wait for the reply rather than the connection.
    plazo_.start(tiempos_.respuestaMs);
    emit listoParaEscribir();
    // What arrived during the pauses is read now.
    if (socket_ && socket_->bytesAvailable() > 0) {
        alLeer();
    }
}

// The read buffer is capped at maximoRespuesta, so reaching it means the cap is hit: 4096 pending
// bytes fail the conversation even before they are read.
bool ClienteIPs::demasiadoLargo() {
    if (socket_ && socket_->bytesAvailable() >= maximoRespuesta) {
        fallar(QStringLiteral("El servidor ha enviado más datos de los que cabe esperar"));
        return true;
    }
    return false;
}

void ClienteIPs::alLeer() {
    // Before the final message has gone, data stays in the socket and is handed over from
    // enviarFinal, but the size check still runs on every readyRead, so a flood during a pause
    // fails.
    if (!socket_ || demasiadoLargo() || !finalEnviado_) {
        return;
    }
    const QByteArray texto = socket_->readAll();
    if (!texto.isEmpty()) {
        emit leido(texto);
    }
}

void ClienteIPs::fallar(const QString& motivo) {
    // After soltarSocket a later timer or error finds no socket, so a conversation fails only
    // once.
    if (!socket_) {
        return;
    }
    // Whatever the server sent before it closed is handed over first (unless it is a flood).
    if (finalEnviado_ && socket_->bytesAvailable() > 0 &&
        socket_->bytesAvailable() < maximoRespuesta) {
        alLeer();
        if (!socket_) {
            return;
        }
    }
    soltarSocket();
    emit error(motivo);
}
