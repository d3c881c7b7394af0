#include "RespuestaPing.h"

#include "Errores.h"
#include "Texto.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

RespuestaPing::RespuestaPing(QObject* padre, int maximoConexiones, int tiempoInactivo)
    : QObject(padre), socPing_(new QTcpServer(this)), maximoConexiones_(qMax(1, maximoConexiones)),
      tiempoInactivo_(tiempoInactivo) {
    socPing_->setObjectName(QStringLiteral("socPing"));
    connect(socPing_, &QTcpServer::newConnection, this, &RespuestaPing::aceptar);
}

RespuestaPing::~RespuestaPing() {
    // Whoever listened may be half destroyed by now: the last closes report nothing.
    blockSignals(true);
    desactivar();
}

bool RespuestaPing::activo() const {
    return socPing_->isListening();
}

void RespuestaPing::activar() {
    if (socPing_->isListening()) {
        return;
    }
    if (puerto_ < 0 || puerto_ > 65535 ||
        !socPing_->listen(QHostAddress::Any, static_cast<quint16>(puerto_))) {
        const QString motivo = puerto_ < 0 || puerto_ > 65535 ? QStringLiteral("Puerto no válido")
                                                              : socPing_->errorString();
        throw ErrorPellumbra(QStringLiteral("ESocketError"),
                             QStringLiteral("Error de socket al escuchar en el puerto %1: %2")
                                 .arg(puerto_)
                                 .arg(motivo));
    }
}

void RespuestaPing::desactivar() {
    socPing_->close();
    const QList<QTcpSocket*> abiertas = conexiones_;
    for (QTcpSocket* c : abiertas) {
        cerrar(c);
    }
}

void RespuestaPing::aceptar() {
    while (QTcpSocket* c = socPing_->nextPendingConnection()) {
        // Room for the newcomer: the oldest connection got its reply long ago.
        while (conexiones_.size() >= maximoConexiones_) {
            cerrar(conexiones_.front());
        }
        conexiones_.append(c);
        // Whatever a peer sends is dropped at once, so it cannot pile up in memory.
        connect(c, &QTcpSocket::readyRead, c, [c] { c->skip(c->bytesAvailable()); });
        connect(c, &QTcpSocket::disconnected, this, [this, c] { socPingClientDisconnect(c); });
        connect(c, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError e) {
            // A peer closing its end is the normal end of a ping, not an error.
            if (e != QAbstractSocket::RemoteHostClosedError) {
                socPingClientError(c);
            }
        });
        if (tiempoInactivo_ > 0) {
            auto* reloj = new QTimer(c);
            reloj->setSingleShot(true);
            connect(reloj, &QTimer::timeout, this, [this, c] { cerrar(c); });
            reloj->start(tiempoInactivo_);
        }
        socPingClientConnect(c);
        socPingClientWrite(c);
    }
}

void RespuestaPing::socPingClientConnect(QTcpSocket* /*conexion*/) {
    emit suceso(QStringLiteral(" Conexión establecida para ping externo"));
    emit estado(QStringLiteral("Conexión establecida para ping"));
}

void RespuestaPing::socPingClientWrite(QTcpSocket* conexion) {
    emit suceso(QStringLiteral(" Enviando texto como respuesta a ping externo"));
    emit estado(QStringLiteral("Enviando texto a ping externo"));
    const QByteArray bytes = texto::aAnsi(texto_);
    if (!bytes.isEmpty()) {
        conexion->write(bytes);
    }
}

void RespuestaPing::socPingClientDisconnect(QTcpSocket* conexion) {
    if (!conexiones_.removeOne(conexion)) {
        return;
    }
    conexion->deleteLater();
    emit suceso(QStringLiteral(" Conexión finalizada para Ping externo"));
    emit estado(QStringLiteral("Conexión finalizada para Ping"));
}

void RespuestaPing::socPingClientError(QTcpSocket* /*conexion*/) {
    emit estado(QStringLiteral("Error en la conexión para Ping"));
}

void RespuestaPing::cerrar(QTcpSocket* conexion) {
    if (!conexiones_.contains(conexion)) {
        return;
    }
    conexion->abort();
    // abort() reports the disconnect itself when the connection was open; otherwise drop it here.
    socPingClientDisconnect(conexion);
}
