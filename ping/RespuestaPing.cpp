#include "RespuestaPing.h"

#include "Errores.h"
#include "Texto.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QString textoDireccion(const QHostAddress& direccion) {
    bool v4 = false;
    const quint32 a = direccion.toIPv4Address(&v4);
    return v4 ? QHostAddress(a).toString() : direccion.toString();
}

} // namespace

RespuestaPing::RespuestaPing(QObject* padre, int maximoConexiones, int tiempoInactivo,
                             int maximoPorDireccion)
    : QObject(padre), socPing_(new QTcpServer(this)), sucesosPropios_(new LimiteSucesos(this)),
      maximoConexiones_(qMax(1, maximoConexiones)), tiempoInactivo_(tiempoInactivo),
      maximoPorDireccion_(qMax(1, maximoPorDireccion)) {
    socPing_->setObjectName(QStringLiteral("socPing"));
    // Room in the kernel's queue of new connections, so that a peer that keeps reconnecting
    // does not crowd out others' attempts before they are accepted.
    socPing_->setListenBacklogSize(1024);
    connect(sucesosPropios_, &LimiteSucesos::resumen, this, &RespuestaPing::suceso);
    connect(socPing_, &QTcpServer::newConnection, this, &RespuestaPing::aceptar);
}

RespuestaPing::~RespuestaPing() {
    // Whoever listened may be half destroyed by now: the last closes report nothing.
    blockSignals(true);
    desactivar();
}

void RespuestaPing::ponerLimiteSucesos(LimiteSucesos* limite) {
    compartido_ = limite;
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
        const QString direccion = textoDireccion(c->peerAddress());
        if (porDireccion_.value(direccion) >= maximoPorDireccion_ ||
            (conexiones_.size() >= maximoConexiones_ && !hacerSitio())) {
            c->abort();
            c->deleteLater();
            continue;
        }
        conexiones_.append(c);
        direcciones_.insert(c, direccion);
        ++porDireccion_[direccion];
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

// Room for a newcomer: the oldest connection of the address that holds the most, among those
// whose reply has left. False when there is none (the newcomer is refused).
bool RespuestaPing::hacerSitio() {
    QString mayor;
    int maximo = 0;
    for (auto it = porDireccion_.cbegin(); it != porDireccion_.cend(); ++it) {
        if (it.value() > maximo) {
            maximo = it.value();
            mayor = it.key();
        }
    }
    for (QTcpSocket* c : conexiones_) {
        if (direcciones_.value(c) == mayor && c->bytesToWrite() == 0) {
            cerrar(c);
            return true;
        }
    }
    return false;
}

void RespuestaPing::registrar(QTcpSocket* conexion, const QString& mensaje) {
    LimiteSucesos* limite = compartido_ ? compartido_.data() : sucesosPropios_;
    if (limite->admitir(direcciones_.value(conexion))) {
        emit suceso(mensaje);
    }
}

void RespuestaPing::socPingClientConnect(QTcpSocket* conexion) {
    registrar(conexion, QStringLiteral(" Conexión establecida para ping externo"));
    emit estado(QStringLiteral("Conexión establecida para ping"));
}

void RespuestaPing::socPingClientWrite(QTcpSocket* conexion) {
    registrar(conexion, QStringLiteral(" Enviando texto como respuesta a ping externo"));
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
    registrar(conexion, QStringLiteral(" Conexión finalizada para Ping externo"));
    const QString direccion = direcciones_.take(conexion);
    if (--porDireccion_[direccion] <= 0) {
        porDireccion_.remove(direccion);
    }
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
