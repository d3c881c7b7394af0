#include "ServidorIPs.h"

#include "Errores.h"
#include "Protocolo.h"
#include "Texto.h"

#include <QDateTime>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr int maximoMostrado = 200; // characters of a message shown in the log

QString escapar(const QByteArray& datos) {
    QString s;
    const QByteArray mostrado = datos.left(maximoMostrado);
    for (char c : mostrado) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            s += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        } else if (c == '\\') {
            s += QStringLiteral("\\\\");
        } else {
            s += texto::desdeAnsi(QByteArray(1, c));
        }
    }
    if (datos.size() > maximoMostrado) {
        s += QStringLiteral("... (%1 bytes)").arg(datos.size());
    }
    return s;
}

} // namespace

ServidorIPs::ServidorIPs(QObject* padre) : QObject(padre) {
    escucha_ = new QTcpServer(this);
    connect(escucha_, &QTcpServer::newConnection, this, &ServidorIPs::nuevaConexion);
    guardado_.setSingleShot(true);
    guardado_.setInterval(0);
    connect(&guardado_, &QTimer::timeout, this, &ServidorIPs::guardarAlmacen);
    barrido_.setInterval(1000);
    connect(&barrido_, &QTimer::timeout, this, &ServidorIPs::barrer);
    reloj_.start();
    fecha_ = [] { return texto::aAnsi(texto::fechaCorta(QDate::currentDate())); };
    hora_ = [] { return texto::aAnsi(texto::horaLarga(QTime::currentTime())); };
}

ServidorIPs::~ServidorIPs() {
    try {
        desactivar();
    } catch (...) {
        // Ending: nothing is left to tell.
    }
}

void ServidorIPs::ponerReloj(std::function<QByteArray()> fecha, std::function<QByteArray()> hora) {
    fecha_ = std::move(fecha);
    hora_ = std::move(hora);
}

void ServidorIPs::activar(quint16 puerto, const QString& rutaFichero, std::uint32_t semilla) {
    desactivar();
    almacen_ = std::make_unique<AlmacenIPs>(rutaFichero, semilla);
    if (!escucha_->listen(QHostAddress::Any, puerto)) {
        const QString motivo = escucha_->errorString();
        almacen_.reset();
        throw ErrorPellumbra(
            QStringLiteral("ESocketError"),
            QStringLiteral("No se puede abrir el puerto %1 del servidor de IPs: %2")
                .arg(puerto)
                .arg(motivo));
    }
}

void ServidorIPs::desactivar() {
    escucha_->close();
    if (almacen_ && almacen_->pendiente()) {
        guardarAlmacen();
    }
    while (!conexiones_.empty()) {
        cerrar(conexiones_.begin()->first);
    }
    barrido_.stop();
    penalizaciones_.clear();
    almacen_.reset();
}

bool ServidorIPs::activo() const {
    return escucha_->isListening();
}

quint16 ServidorIPs::puerto() const {
    return escucha_->serverPort();
}

QString ServidorIPs::textoDireccion(const QHostAddress& direccion) {
    bool v4 = false;
    const quint32 a = direccion.toIPv4Address(&v4);
    return v4 ? QHostAddress(a).toString() : direccion.toString();
}

QString ServidorIPs::lineaMensaje(const QString& direccion, const QByteArray& mensaje) {
    return QStringLiteral(" Recibiendo datos, desde ") + direccion +
           QStringLiteral(" -> Comando: ") + escapar(mensaje.left(9)) +
           QStringLiteral(" Datos recibidos: ") + escapar(protocolo::sinContrasena(mensaje));
}

void ServidorIPs::nuevaConexion() {
    while (QTcpSocket* s = escucha_->nextPendingConnection()) {
        const QString direccion = textoDireccion(s->peerAddress());
        if (porDireccion_.value(direccion) >= limites_.conexionesPorDireccion ||
            (int(conexiones_.size()) >= limites_.conexiones && !hacerSitio())) {
            s->abort();
            s->deleteLater();
            continue;
        }
        s->setReadBufferSize(limites_.bytesPorLectura);
        Conexion& c = conexiones_[s];
        c.socket = s;
        c.direccion = direccion;
        c.actividad.start();
        ++porDireccion_[direccion];
        connect(s, &QTcpSocket::readyRead, this, [this, s] { leer(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] { cerrar(s); });
        connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError) {
                return; // the client's close: "disconnected" follows
            }
            emit errorCliente(s->errorString());
            // Deferred: the socket may still be inside its own signal.
            QMetaObject::invokeMethod(
                this,
                [this, p = QPointer<QTcpSocket>(s)] {
                    if (p) {
                        cerrar(p);
                    }
                },
                Qt::QueuedConnection);
        });
        if (!barrido_.isActive()) {
            barrido_.start();
        }
        emit clienteConectado(direccion);
    }
}

// A full server makes room for a peer whose address is under its own cap: it closes the
// connection idle the longest, with nothing pending, of the address that holds the most. Idle
// peers from a few addresses then cannot lock everybody else out until they time out.
bool ServidorIPs::hacerSitio() {
    QString mayor;
    int maximo = 0;
    for (auto it = porDireccion_.cbegin(); it != porDireccion_.cend(); ++it) {
        if (it.value() > maximo) {
            maximo = it.value();
            mayor = it.key();
        }
    }
    QTcpSocket* elegida = nullptr;
    qint64 inactiva = -1;
    for (const auto& [s, c] : conexiones_) {
        if (c.direccion != mayor || c.esperando || !c.pendientes.empty() || !c.salida.empty()) {
            continue;
        }
        if (const qint64 e = c.actividad.elapsed(); e > inactiva) {
            inactiva = e;
            elegida = s;
        }
    }
    if (!elegida) {
        return false;
    }
    cerrar(elegida);
    return true;
}

void ServidorIPs::leer(QTcpSocket* s) {
    auto it = conexiones_.find(s);
    if (it == conexiones_.end()) {
        return;
    }
    Conexion& c = it->second;
    c.actividad.restart();
    const QByteArray lectura = s->readAll();
    if (lectura.isEmpty()) {
        return;
    }
    emit datosRecibidos(c.direccion);
    for (const QByteArray& m : protocolo::separarLectura(lectura)) {
        c.pendientes.push_back(m);
    }
    // A flood of reads waiting behind a slowed-down check is bounded like the read buffer.
    while (c.pendientes.size() > 16) {
        c.pendientes.pop_front();
    }
    procesar(s);
}

qint64 ServidorIPs::esperaDe(const QString& direccion) const {
    const auto it = penalizaciones_.constFind(direccion);
    if (it == penalizaciones_.cend()) {
        return 0;
    }
    return std::max<qint64>(0, it->hasta - reloj_.elapsed());
}

void ServidorIPs::procesar(QTcpSocket* s) {
    auto it = conexiones_.find(s);
    if (it == conexiones_.end()) {
        return;
    }
    Conexion& c = it->second;
    while (!c.pendientes.empty() && !c.esperando) {
        const QByteArray& m = c.pendientes.front();
        const protocolo::Comando comando = protocolo::leerPeticion(m).comando;
        const bool compruebaContrasena =
            comando == protocolo::Comando::Datos || comando == protocolo::Comando::ObtenerIP;
        const qint64 espera = compruebaContrasena ? esperaDe(c.direccion) : 0;
        if (espera > 0) {
            c.esperando = true;
            QTimer::singleShot(int(espera), this, [this, p = QPointer<QTcpSocket>(s)] {
                if (!p) {
                    return;
                }
                auto i = conexiones_.find(p.data());
                if (i != conexiones_.end()) {
                    i->second.esperando = false;
                    procesar(p);
                }
            });
            return;
        }
        const QByteArray mensaje = m;
        c.pendientes.pop_front();
        atender(c, mensaje);
        if (conexiones_.find(s) == conexiones_.end()) {
            return; // dropped while answering
        }
    }
}

void ServidorIPs::atender(Conexion& c, const QByteArray& mensaje) {
    using protocolo::Comando;
    const protocolo::Peticion p = protocolo::leerPeticion(mensaje);
    if (p.comando == Comando::Final) {
        responder(c, protocolo::finalServidor);
        return;
    }
    const QString direccion = c.direccion;
    QTcpSocket* s = c.socket;
    try {
        if (p.comando == Comando::ObtenerIP) {
            std::optional<AlmacenIPs::Usuario> u;
            if (AlmacenIPs::nombreValido(p.usuario)) {
                u = almacen_->buscar(p.usuario);
            }
            if (!u || u->nombre.isEmpty()) {
                responder(c, protocolo::usuarioNoExiste);
            } else if (u->contrasena != p.contrasena) {
                fallo(direccion);
                responder(c, protocolo::contrasenaNoValida);
            } else {
                responder(c, protocolo::mensajeIP(u->ip, u->fecha, u->hora));
            }
        } else if (p.comando == Comando::Datos) {
            switch (almacen_->registrar(p.usuario, p.contrasena, p.ip, fecha_(), hora_())) {
            case AlmacenIPs::ResultadoEnvio::Aceptado:
                c.envioSinGuardar = guardados_ + 1;
                programarGuardado();
                break;
            case AlmacenIPs::ResultadoEnvio::ContrasenaNoValida:
                fallo(direccion);
                responder(c, protocolo::contrasenaNoValida);
                break;
            case AlmacenIPs::ResultadoEnvio::NombreNoValido:
                // A name the store cannot hold is no user of it.
                responder(c, protocolo::usuarioNoExiste);
                break;
            }
        }
    } catch (const ErrorPellumbra& e) {
        emit errorFichero(e.mensaje());
    }
    if (conexiones_.count(s)) {
        emit mensajeAtendido(direccion, mensaje);
    }
}

void ServidorIPs::responder(Conexion& c, const QByteArray& respuesta) {
    // While a store write is pending, replies wait for it: a "PASOFINALSERVIDOR" must not tell
    // of a push that is not on disk yet.
    if (almacen_ && almacen_->pendiente()) {
        c.salida.emplace_back(respuesta, guardados_ + 1);
    } else if (!c.salida.empty()) {
        c.salida.emplace_back(respuesta, c.salida.back().second);
    } else {
        enviar(c, respuesta);
    }
}

void ServidorIPs::enviar(Conexion& c, const QByteArray& datos) {
    c.socket->write(datos);
    if (c.socket->bytesToWrite() > limites_.bytesPorEnviar) {
        // A peer that never reads its replies.
        QMetaObject::invokeMethod(
            this,
            [this, p = QPointer<QTcpSocket>(c.socket)] {
                if (p) {
                    cerrar(p);
                }
            },
            Qt::QueuedConnection);
    }
}

void ServidorIPs::fallo(const QString& direccion) {
    const qint64 ahora = reloj_.elapsed();
    if (penalizaciones_.size() > 4096) {
        for (auto it = penalizaciones_.begin(); it != penalizaciones_.end();) {
            it = ahora - it->ultimo > limites_.olvidoFallosMs ? penalizaciones_.erase(it)
                                                              : std::next(it);
        }
        if (penalizaciones_.size() > 4096) {
            penalizaciones_.clear();
        }
    }
    Penalizacion& p = penalizaciones_[direccion];
    if (p.fallos > 0 && ahora - p.ultimo > limites_.olvidoFallosMs) {
        p.fallos = 0;
    }
    ++p.fallos;
    p.ultimo = ahora;
    const int exceso = p.fallos - limites_.fallosSinRetardo + 1;
    if (exceso > 0) {
        const qint64 retardo = std::min<qint64>(
            qint64(limites_.retardoBaseMs) << std::min(exceso - 1, 20), limites_.retardoMaximoMs);
        p.hasta = ahora + retardo;
    }
}

void ServidorIPs::programarGuardado() {
    if (!guardado_.isActive()) {
        guardado_.start();
    }
}

void ServidorIPs::guardarAlmacen() {
    guardado_.stop();
    if (!almacen_ || !almacen_->pendiente()) {
        return;
    }
    const quint64 generacion = guardados_ + 1;
    bool bien = true;
    try {
        almacen_->guardar();
    } catch (const ErrorPellumbra& e) {
        bien = false;
        emit errorFichero(e.mensaje());
    }
    guardados_ = generacion;
    std::vector<QTcpSocket*> fallidos;
    for (auto& [s, c] : conexiones_) {
        if (!bien && (c.envioSinGuardar == generacion ||
                      (!c.salida.empty() && c.salida.front().second <= generacion))) {
            // The push was not stored: the client must not hear of success.
            fallidos.push_back(s);
            continue;
        }
        while (!c.salida.empty() && c.salida.front().second <= generacion) {
            enviar(c, c.salida.front().first);
            c.salida.pop_front();
        }
    }
    for (QTcpSocket* s : fallidos) {
        cerrar(s);
    }
}

void ServidorIPs::cerrar(QTcpSocket* s) {
    auto it = conexiones_.find(s);
    if (it == conexiones_.end()) {
        return;
    }
    const QString direccion = it->second.direccion;
    conexiones_.erase(it);
    if (--porDireccion_[direccion] <= 0) {
        porDireccion_.remove(direccion);
    }
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    if (conexiones_.empty()) {
        barrido_.stop();
    }
    emit clienteDesconectado();
}

void ServidorIPs::barrer() {
    std::vector<QTcpSocket*> inactivas;
    for (const auto& [s, c] : conexiones_) {
        if (c.actividad.elapsed() > limites_.inactividadMs && !c.esperando) {
            inactivas.push_back(s);
        }
    }
    for (QTcpSocket* s : inactivas) {
        cerrar(s);
    }
}
