#include "ServidorIPs.h"

#include "Errores.h"
#include "Protocolo.h"
#include "Texto.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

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

QString plegado(const QByteArray& usuario) {
    return texto::desdeAnsi(usuario).toCaseFolded();
}

} // namespace

ServidorIPs::ServidorIPs(QObject* padre) : QObject(padre) {
    escucha_ = new QTcpServer(this);
    // Room in the kernel's queue of new connections, so that a peer that keeps reconnecting
    // does not crowd out others' attempts before they are accepted.
    escucha_->setListenBacklogSize(1024);
    connect(escucha_, &QTcpServer::newConnection, this, &ServidorIPs::nuevaConexion);
    guardado_.setSingleShot(true);
    guardado_.setInterval(0);
    connect(&guardado_, &QTimer::timeout, this, &ServidorIPs::guardarAlmacen);
    consolidacion_.setSingleShot(true);
    connect(&consolidacion_, &QTimer::timeout, this, &ServidorIPs::consolidarAlmacen);
    barrido_.setInterval(1000);
    connect(&barrido_, &QTimer::timeout, this, &ServidorIPs::barrer);
    reloj_.start();
    connect(&sucesosPropios_, &LimiteSucesos::resumen, this, &ServidorIPs::sucesosOmitidos);
    // The failed groups a user name's entry takes with it when the table drops it.
    penalizacionesUsuario_.alSoltar(
        [this](Penalizacion& p) { gruposFallidos_ -= qint64(p.grupos.size()); });
    // The date and time written with each push, formatted once per second.
    struct Momento {
        std::time_t segundo = -1;
        QByteArray fecha, hora;
        void actualizar() {
            const std::time_t t = std::time(nullptr);
            if (t != segundo) {
                const QDateTime ahora = QDateTime::currentDateTime();
                segundo = t;
                fecha = texto::aAnsi(texto::fechaCorta(ahora.date()));
                hora = texto::aAnsi(texto::horaLarga(ahora.time()));
            }
        }
    };
    auto momento = std::make_shared<Momento>();
    fecha_ = [momento] {
        momento->actualizar();
        return momento->fecha;
    };
    hora_ = [momento] {
        momento->actualizar();
        return momento->hora;
    };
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
    almacen_->usarDiario(limites_.consolidacionMs > 0);
    almacen_->ponerReposo(limites_.reposoEdicionMs);
    almacen_->ponerBorradosMaximos(limites_.borradosMaximos);
    ultimaConsolidacion_ = reloj_.elapsed();
    diarioDesde_ = -1;
    if (!escucha_->listen(QHostAddress::Any, puerto)) {
        const QString motivo = escucha_->errorString();
        almacen_.reset();
        throw ErrorPellumbra(
            QStringLiteral("ESocketError"),
            QStringLiteral("No se puede abrir el puerto %1 del servidor de IPs: %2")
                .arg(puerto)
                .arg(motivo));
    }
    if (QFile::exists(almacen_->rutaDiario())) {
        // A journal left by a crash goes into the file at once (on the next turn of the loop,
        // once the caller has connected to errorFichero).
        consolidacion_.start(0);
    }
}

void ServidorIPs::desactivar() {
    escucha_->close();
    consolidarAlmacen(); // writes what is pending, then folds the journal
    while (!conexiones_.empty()) {
        cerrar(conexiones_.begin()->first);
    }
    barrido_.stop();
    penalizacionesGrupo_.vaciar();
    penalizacionesUsuario_.vaciar();
    registros_.vaciar();
    gruposConocidos_.vaciar();
    registrosTotales_.clear();
    gruposFallidos_ = 0;
    confiables_.vaciar();
    dudosas_.vaciar();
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
    if (!v4) {
        return direccion.toString();
    }
    // Dotted decimal, as QHostAddress writes it, without its general formatter: every
    // connection comes through here.
    char texto[16];
    char* q = texto;
    for (int desplazamiento = 24; desplazamiento >= 0; desplazamiento -= 8) {
        const unsigned b = (a >> desplazamiento) & 0xFF;
        if (b >= 100) {
            *q++ = char('0' + b / 100);
        }
        if (b >= 10) {
            *q++ = char('0' + b / 10 % 10);
        }
        *q++ = char('0' + b % 10);
        if (desplazamiento > 0) {
            *q++ = '.';
        }
    }
    return QString::fromLatin1(texto, q - texto);
}

QString ServidorIPs::grupoDe(const QHostAddress& direccion) {
    bool v4 = false;
    const quint32 a = direccion.toIPv4Address(&v4);
    if (v4) {
        return QHostAddress(a).toString();
    }
    Q_IPV6ADDR b = direccion.toIPv6Address();
    for (int i = 8; i < 16; ++i) {
        b[i] = 0;
    }
    return QHostAddress(b).toString() + QStringLiteral("/64");
}

void ServidorIPs::ponerLimiteSucesos(LimiteSucesos* limite) {
    compartido_ = limite;
}

QStringList ServidorIPs::nivelesDe(const QHostAddress& direccion) {
    bool v4 = false;
    const quint32 a = direccion.toIPv4Address(&v4);
    if (v4) {
        return {QHostAddress(a).toString()};
    }
    QStringList r;
    Q_IPV6ADDR b = direccion.toIPv6Address();
    for (int bytes : {8, 7, 6}) {
        for (int i = bytes; i < 16; ++i) {
            b[i] = 0;
        }
        r << QHostAddress(b).toString() + QStringLiteral("/%1").arg(bytes * 8);
    }
    return r;
}

ServidorIPs::Origen ServidorIPs::origenDe(const QHostAddress& direccion, const QString& texto) {
    Origen o;
    bool v4 = false;
    const quint32 a = direccion.toIPv4Address(&v4);
    if (v4) {
        // An IPv4 peer's group is its address: the text is shared, not made again.
        o.grupo = texto;
        o.niveles = QStringList{texto};
        o.prefijo = a;
        return o;
    }
    o.v6 = true;
    o.niveles = nivelesDe(direccion);
    o.grupo = o.niveles.front();
    const Q_IPV6ADDR b = direccion.toIPv6Address();
    for (int i = 0; i < 8; ++i) {
        o.prefijo = (o.prefijo << 8) | b[i];
    }
    return o;
}

QString ServidorIPs::lineaMensaje(const QString& direccion, const QByteArray& mensaje) {
    return QStringLiteral(" Recibiendo datos, desde ") + direccion +
           QStringLiteral(" -> Comando: ") + escapar(mensaje.left(9)) +
           QStringLiteral(" Datos recibidos: ") + escapar(protocolo::sinContrasena(mensaje));
}

void ServidorIPs::nuevaConexion() {
    bool recogidas = false;
    while (QTcpSocket* s = escucha_->nextPendingConnection()) {
        const QHostAddress par = s->peerAddress();
        const QString direccion = textoDireccion(par);
        if (!recogidas && (porDireccion_.value(direccion) >= limites_.conexionesPorDireccion ||
                           int(conexiones_.size()) >= limites_.conexiones)) {
            // Peers that have closed but whose end this thread has not read yet count no more.
            recogerCerradas();
            recogidas = true;
        }
        if (porDireccion_.value(direccion) >= limites_.conexionesPorDireccion) {
            s->abort();
            s->deleteLater();
            continue;
        }
        Origen origen = origenDe(par, direccion);
        if (int(conexiones_.size()) >= limites_.conexiones &&
            !hacerSitio(direccion, origen.niveles.back())) {
            s->abort();
            s->deleteLater();
            continue;
        }
        s->setReadBufferSize(limites_.bytesPorLectura);
        Conexion& c = conexiones_[s];
        c.socket = s;
        c.direccion = direccion;
        c.origen = std::move(origen);
        if (const qint64* t = confiables_.buscar(direccion)) {
            c.acerto = *t;
        }
        if (const qint64* t = dudosas_.buscar(direccion)) {
            c.fallo = *t;
        }
        c.actividad.start();
        ++porDireccion_[direccion];
        ++porGrupoAmplio_[c.origen.niveles.back()];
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

// Connections whose peer has already closed (or reset) them while their end waits, unread, in
// the event queue: closed now, as their "disconnected" would close them, so that they stop
// counting against the caps before a live connection is evicted or a new one refused. One
// poll() over every descriptor. A connection with bytes still unread is left to the usual
// read, which handles them before it sees the end.
void ServidorIPs::recogerCerradas() {
    std::vector<pollfd> fds;
    std::vector<QTcpSocket*> sockets;
    fds.reserve(conexiones_.size());
    sockets.reserve(conexiones_.size());
    for (const auto& [s, c] : conexiones_) {
        const qintptr d = s->socketDescriptor();
        if (d >= 0) {
            fds.push_back(pollfd{int(d), POLLIN | POLLRDHUP, 0});
            sockets.push_back(s);
        }
    }
    if (fds.empty() || ::poll(fds.data(), nfds_t(fds.size()), 0) <= 0) {
        return;
    }
    std::vector<QTcpSocket*> cerradas;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            continue;
        }
        int sinLeer = 0;
        if (sockets[i]->bytesAvailable() == 0 && ::ioctl(fds[i].fd, FIONREAD, &sinLeer) == 0 &&
            sinLeer == 0) {
            cerradas.push_back(sockets[i]);
        }
    }
    for (QTcpSocket* s : cerradas) {
        cerrar(s);
    }
}

// A full server makes room for a peer whose address is under its own cap by closing one
// connection, chosen in this order: of an address (an IPv6 /48) that holds several (the most
// first), then of an address that has failed a check or sent junk, then any other, then one
// that has just arrived and sent nothing yet (its first message, a user's push from a new
// address among them, is read before a churn of newcomers gets to it); an address whose
// password was right within confianzaMs last of all. Within a
// rank, one idle with nothing pending first, the longest idle. A newcomer that ranks before every
// connection open is refused instead: peers from a few addresses, idle or queued behind a slowdown,
// and floods of junk or registrations then cannot push out the users the server knows.
std::pair<int, int> ServidorIPs::rangoDe(qint64 acerto, qint64 fallo, int conexiones,
                                         bool recienLlegada) const {
    const qint64 ahora = reloj_.elapsed();
    auto reciente = [&](qint64 t) { return t != nunca && ahora - t < limites_.confianzaMs; };
    int clase = recienLlegada ? 3 : 2;
    if (conexiones > 1) {
        clase = 0;
    } else if (reciente(fallo)) {
        clase = 1;
    }
    return {reciente(acerto) ? 1 : 0, clase};
}

namespace {
constexpr qint64 llegadaMs = 250; // a connection that has sent nothing is new this long
}

bool ServidorIPs::hacerSitio(const QString& nueva, const QString& amplio) {
    const qint64 ahora = reloj_.elapsed();
    const qint64* acerto = confiables_.buscar(nueva);
    const qint64* fallo = dudosas_.buscar(nueva);
    const std::pair<int, int> rangoNueva = rangoDe(acerto ? *acerto : nunca, fallo ? *fallo : nunca,
                                                   porGrupoAmplio_.value(amplio) + 1, true);
    // A flood of newcomers that rank before everyone is refused without a look at every
    // connection each time: the lowest rank found stands for a moment.
    if (ahora - rangoMinimoEn_ < 50 && rangoNueva < rangoMinimo_) {
        return false;
    }
    QTcpSocket* elegida = nullptr;
    std::pair<int, int> rangoElegida{INT_MAX, INT_MAX};
    int conexionesElegida = 0;
    bool ociosaElegida = false;
    qint64 inactivaElegida = -1;
    for (const auto& [s, c] : conexiones_) {
        const int n = porGrupoAmplio_.value(c.origen.niveles.back());
        const qint64 e = c.actividad.elapsed();
        const std::pair<int, int> r = rangoDe(c.acerto, c.fallo, n, !c.leida && e < llegadaMs);
        const bool ociosa = !c.esperando && c.pendientes.empty() && c.salida.empty();
        // (rank, more connections first, idle first, longest idle first)
        const bool mejor = r != rangoElegida
                               ? r < rangoElegida
                               : (n != conexionesElegida
                                      ? n > conexionesElegida
                                      : (ociosa != ociosaElegida ? ociosa : e > inactivaElegida));
        if (mejor) {
            elegida = s;
            rangoElegida = r;
            conexionesElegida = n;
            ociosaElegida = ociosa;
            inactivaElegida = e;
        }
    }
    rangoMinimo_ = rangoElegida;
    rangoMinimoEn_ = ahora;
    if (!elegida || rangoNueva < rangoElegida) {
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
    c.leida = true;
    emit datosRecibidos(c.direccion);
    const QList<QByteArray> partes = protocolo::separarLectura(lectura);
    for (qsizetype i = 0; i < partes.size(); ++i) {
        c.pendientes.push_back(Pendiente{partes[i], i > 0, false});
    }
    // A flood of reads waiting behind a slowed-down check is bounded like the read buffer.
    while (c.pendientes.size() > 16) {
        c.pendientes.pop_front();
    }
    procesar(s);
}

void ServidorIPs::procesar(QTcpSocket* s) {
    auto it = conexiones_.find(s);
    if (it == conexiones_.end()) {
        return;
    }
    Conexion& c = it->second;
    while (!c.pendientes.empty() && !c.esperando) {
        Pendiente& m = c.pendientes.front();
        qint64 espera = 0;
        std::optional<protocolo::Peticion> leida; // parsed once, for the turn and the answer
        if (!m.esperado) {
            const protocolo::Peticion& p = leida.emplace(protocolo::leerPeticion(m.mensaje));
            if (p.comando == protocolo::Comando::Datos ||
                p.comando == protocolo::Comando::ObtenerIP) {
                espera = turnoDe(c.origen, p.usuario);
                if (espera < 0) {
                    // Its turn is too far off: refused without a check (and counted as a
                    // failure of the peer's when a full server chooses whom to close).
                    const QByteArray mensaje = m.mensaje;
                    c.pendientes.pop_front();
                    dudosa(c);
                    responder(c, protocolo::contrasenaNoValida);
                    emit mensajeAtendido(c.direccion, mensaje);
                    continue;
                }
            }
            m.esperado = true; // a check waits once: a slowdown never holds it twice
        }
        // After a reply that a client recognises only as a whole read, the reply to a message
        // that came in the same read leaves in a write of its own, after the client's usual
        // pause: the client reads each as one reply only then.
        if (espera == 0 && m.unido && c.ultimaRespuesta >= 0) {
            const qint64 desde = reloj_.elapsed() - c.ultimaRespuesta;
            if (desde < limites_.pausaRespuestasMs) {
                espera = limites_.pausaRespuestasMs - desde;
            }
        }
        if (espera > 0) {
            c.esperando = true;
            QTimer::singleShot(int(std::min<qint64>(espera, INT_MAX)), Qt::PreciseTimer, this,
                               [this, p = QPointer<QTcpSocket>(s)] {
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
        const QByteArray mensaje = m.mensaje;
        c.pendientes.pop_front();
        atender(c, mensaje, leida ? *leida : protocolo::leerPeticion(mensaje));
        if (conexiones_.find(s) == conexiones_.end()) {
            return; // dropped while answering
        }
    }
}

void ServidorIPs::atender(Conexion& c, const QByteArray& mensaje, const protocolo::Peticion& p) {
    using protocolo::Comando;
    if (p.comando == Comando::Final) {
        responder(c, protocolo::finalServidor);
        return;
    }
    const QString direccion = c.direccion;
    QTcpSocket* s = c.socket;
    bool almacenIlegible = false;
    bool registroRechazado = false;
    auto existente = [&]() -> std::optional<AlmacenIPs::Usuario> {
        std::optional<AlmacenIPs::Usuario> u;
        if (AlmacenIPs::nombreValido(p.usuario)) {
            u = almacen_->buscar(p.usuario);
        }
        if (u && u->nombre.isEmpty()) {
            u.reset();
        }
        return u;
    };
    try {
        if (p.comando == Comando::ObtenerIP) {
            ++comprobaciones_;
            const std::optional<AlmacenIPs::Usuario> u = existente();
            if (!u) {
                dudosa(c);
                responder(c, protocolo::usuarioNoExiste);
            } else if (u->contrasena != p.contrasena) {
                fallo(c, p.usuario, true);
                responder(c, protocolo::contrasenaNoValida);
            } else {
                acierto(c, p.usuario, true);
                responder(c, protocolo::mensajeIP(u->ip, u->fecha, u->hora));
            }
        } else if (p.comando == Comando::Datos) {
            ++comprobaciones_;
            if (!AlmacenIPs::nombreValido(p.usuario)) {
                // A name the store cannot hold is no user of it.
                dudosa(c);
                responder(c, protocolo::usuarioNoExiste);
            } else if (p.contrasena.size() > limites_.contrasenaMaxima) {
                // No client sends such a password; it would only grow the store. A name that
                // is no user takes no place in the per-user table.
                fallo(c, p.usuario, existente().has_value());
                responder(c, protocolo::contrasenaNoValida);
            } else {
                const std::optional<AlmacenIPs::Usuario> actual = almacen_->buscar(p.usuario);
                const bool nuevo = !actual || actual->nombre.isEmpty();
                const bool sobreBase = almacen_->numeroUsuarios() >= limites_.usuariosBase;
                if (nuevo && (!registroAdmitido(c.origen) ||
                              almacen_->numeroUsuarios() >= limites_.usuariosMaximos)) {
                    // Registrations are open, within bounds: the user is not created, and the
                    // connection is dropped without an answer, so the client tries again.
                    registroRechazado = true;
                } else {
                    switch (almacen_->registrar(p.usuario, p.contrasena, p.ip, fecha_(), hora_(),
                                                actual)) {
                    case AlmacenIPs::ResultadoEnvio::Aceptado:
                        if (nuevo) {
                            anotarRegistro(c.origen, sobreBase);
                        }
                        acierto(c, p.usuario, !nuevo && !actual->contrasena.isEmpty());
                        c.envioSinGuardar = guardados_ + 1;
                        programarGuardado();
                        break;
                    case AlmacenIPs::ResultadoEnvio::ContrasenaNoValida:
                        fallo(c, p.usuario, true);
                        responder(c, protocolo::contrasenaNoValida);
                        break;
                    case AlmacenIPs::ResultadoEnvio::NombreNoValido:
                        dudosa(c);
                        responder(c, protocolo::usuarioNoExiste);
                        break;
                    }
                }
            }
        } else {
            dudosa(c); // junk
        }
    } catch (const ErrorPellumbra& e) {
        // The store cannot be read: a push cannot be stored and a fetch has no address to
        // give. The connection is dropped, so no "PASOFINALSERVIDOR" tells of a success and the
        // client tries again.
        almacenIlegible = true;
        errorAlmacen(e.mensaje());
    }
    avisosAlmacen();
    if (conexiones_.count(s)) {
        emit mensajeAtendido(direccion, mensaje);
    }
    if (almacenIlegible || registroRechazado) {
        cerrar(s);
    }
    if (almacen_ && almacen_->consolidacionUrgente()) {
        consolidacion_.start(0); // a hand edit met the journal: the file gets both now
    }
}

void ServidorIPs::responder(Conexion& c, const QByteArray& respuesta) {
    // A client recognises these only as the whole text of a read ("PASOIP" by its prefix).
    if (!respuesta.startsWith(protocolo::prefijoIP)) {
        c.ultimaRespuesta = reloj_.elapsed();
    }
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
    // A reply fits in the kernel's send buffer nearly always: sent at once when nothing waits
    // before it, without Qt's write buffer and its write notifier (set up and torn down for
    // every reply, each time waking the event loop). What the kernel does not take, and any
    // error, go through the socket as before.
    qsizetype enviados = 0;
    const qintptr d = c.socket->socketDescriptor();
    if (d >= 0 && c.socket->bytesToWrite() == 0 &&
        c.socket->state() == QAbstractSocket::ConnectedState) {
        ssize_t n;
        do {
            n = ::send(int(d), datos.constData(), size_t(datos.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        enviados = n > 0 ? qsizetype(n) : 0;
    }
    if (enviados < datos.size()) {
        c.socket->write(datos.constData() + enviados, datos.size() - enviados);
    }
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

qint64 ServidorIPs::retardoDe(const Penalizacion& p) const {
    // A turn given out counts as a failure to come: queued guesses are spaced 1, 2, 4... s.
    const int exceso = p.fallos + p.turnos - limites_.fallosSinRetardo;
    if (exceso < 0) {
        return 0;
    }
    return std::min<qint64>(qint64(limites_.retardoBaseMs) << std::min(exceso, 20),
                            limites_.retardoMaximoMs);
}

// Whether the group or user is slowed down now; failures long past are forgotten first.
bool ServidorIPs::penalizada(Penalizacion* p) {
    if (!p) {
        return false;
    }
    if (p->fallos > 0 && reloj_.elapsed() - p->ultimo > limites_.olvidoFallosMs) {
        gruposFallidos_ -= qint64(p->grupos.size());
        *p = Penalizacion{};
    }
    return p->fallos >= limites_.fallosSinRetardo;
}

namespace {

// A failed group of a user's entry, kept sorted by (level, prefix).
template <typename V> auto buscarGrupo(V& grupos, quint8 nivel, quint64 prefijo) {
    return std::lower_bound(grupos.begin(), grupos.end(), std::pair{nivel, prefijo},
                            [](const auto& g, const std::pair<quint8, quint64>& k) {
                                return std::pair{g.nivel, g.prefijo} < k;
                            });
}

// The failed groups a check counts in: (level, prefix) for the address or /64 itself, then the
// wider prefix that gathers them, then (IPv6) the widest.
struct Niveles {
    std::pair<quint8, quint64> propio, medio, amplio;
    bool v6;
};

Niveles nivelesFallidos(bool v6, quint64 prefijo) {
    if (v6) {
        return {
            {64, prefijo}, {56, prefijo & ~quint64(0xFF)}, {48, prefijo & ~quint64(0xFFFF)}, true};
    }
    return {{32, prefijo}, {24, prefijo & ~quint64(0xFF)}, {0, 0}, false};
}

// Two failed addresses or /64s make their /24 or /56 count as failed; two /56s with a failure
// make their /48 count: one allocation gets no more than a few checks of its own.
constexpr int fallidosParaAgrupar = 2;

} // namespace

bool ServidorIPs::haFallado(const Penalizacion& u, const Origen& o) const {
    if (u.saturada) {
        return true;
    }
    const Niveles n = nivelesFallidos(o.v6, o.prefijo);
    auto cuenta = [&](std::pair<quint8, quint64> k) {
        const auto it = buscarGrupo(u.grupos, k.first, k.second);
        return it != u.grupos.end() && it->nivel == k.first && it->prefijo == k.second
                   ? int(it->cuenta)
                   : 0;
    };
    return cuenta(n.propio) > 0 || cuenta(n.medio) >= fallidosParaAgrupar ||
           (n.v6 && cuenta(n.amplio) >= fallidosParaAgrupar);
}

void ServidorIPs::anotarFallido(Penalizacion& u, const Origen& o) {
    if (u.saturada) {
        return;
    }
    const Niveles n = nivelesFallidos(o.v6, o.prefijo);
    auto it = buscarGrupo(u.grupos, n.propio.first, n.propio.second);
    if (it != u.grupos.end() && it->nivel == n.propio.first && it->prefijo == n.propio.second) {
        return; // already failed from here
    }
    const int nuevas = n.v6 ? 3 : 2; // at most
    if (int(u.grupos.size()) + nuevas > limites_.gruposFallidosPorUsuario ||
        gruposFallidos_ + nuevas > limites_.gruposFallidosTotales) {
        // No room: from now on every group the name does not know counts as failed.
        gruposFallidos_ -= qint64(u.grupos.size());
        u.grupos = {};
        u.saturada = true;
        return;
    }
    // The count of a (level, prefix), made when missing; returns the new count.
    auto sumar = [&](std::pair<quint8, quint64> k) {
        auto i = buscarGrupo(u.grupos, k.first, k.second);
        if (i == u.grupos.end() || i->nivel != k.first || i->prefijo != k.second) {
            i = u.grupos.insert(i, GrupoFallido{k.second, k.first, 0});
            ++gruposFallidos_;
        }
        if (i->cuenta < 0xFFFF) {
            ++i->cuenta;
        }
        return int(i->cuenta);
    };
    sumar(n.propio);
    if (sumar(n.medio) == 1 && n.v6) {
        sumar(n.amplio); // a /56 with its first failure
    }
}

void ServidorIPs::fallo(Conexion& c, const QByteArray& usuario, bool existe) {
    const qint64 ahora = reloj_.elapsed();
    auto penalizar = [&](Penalizacion& p) {
        penalizada(&p);
        ++p.fallos;
        p.ultimo = ahora;
        p.siguiente = std::max(p.siguiente, ahora + retardoDe(p));
        return p.fallos >= limites_.fallosSinRetardo;
    };
    for (const QString& nivel : c.origen.niveles) {
        const bool frenado =
            penalizar(penalizacionesGrupo_.obtener(nivel, limites_.penalizacionesMaximas));
        penalizacionesGrupo_.retener(nivel, frenado);
    }
    if (existe) {
        const QString clave = plegado(usuario);
        Penalizacion& u = penalizacionesUsuario_.obtener(clave, limites_.penalizacionesMaximas);
        penalizada(&u);
        anotarFallido(u, c.origen);
        penalizacionesUsuario_.retener(clave, penalizar(u));
    }
    dudosa(c);
}

void ServidorIPs::dudosa(Conexion& c) {
    c.fallo = reloj_.elapsed();
    dudosas_.obtener(c.direccion, limites_.penalizacionesMaximas) = c.fallo;
}

// Checks take turns, one per delay: those of a slowed-down group (an IPv4 address, an IPv6
// /64, /56 or /48), however many connections and addresses of the group they come from, and
// those for a slowed-down user name from the groups that have failed for it, so guesses
// spread over many addresses of one allocation are slowed down as much as guesses from one.
// The user's own checks are not held by the user's slowdown: a check from a group that has not
// failed for the name, or where the user's password was last given right, goes without the
// user's turn. A check whose turn is beyond esperaMaximaMs is refused unchecked (-1).
qint64 ServidorIPs::turnoDe(const Origen& origen, const QByteArray& usuario) {
    if (penalizacionesGrupo_.tamano() == 0 && penalizacionesUsuario_.tamano() == 0) {
        return 0; // no failure remembered: nobody is slowed down
    }
    const qint64 ahora = reloj_.elapsed();
    const QString clave = plegado(usuario);
    Penalizacion* grupos[3] = {};
    int frenados = 0;
    qint64 turno = ahora;
    for (const QString& nivel : origen.niveles) {
        Penalizacion* g = penalizacionesGrupo_.buscar(nivel);
        if (penalizada(g) && frenados < 3) {
            grupos[frenados++] = g;
            turno = std::max(turno, g->siguiente);
        }
    }
    Penalizacion* u = penalizacionesUsuario_.buscar(clave);
    bool usuarioFrenado = penalizada(u) && haFallado(*u, origen);
    if (usuarioFrenado) {
        if (const std::vector<QString>* conocidos = gruposConocidos_.buscar(clave)) {
            usuarioFrenado =
                std::find(conocidos->begin(), conocidos->end(), origen.grupo) == conocidos->end();
        }
    }
    if (frenados == 0 && !usuarioFrenado) {
        return 0;
    }
    if (usuarioFrenado) {
        turno = std::max(turno, u->siguiente);
    }
    if (turno - ahora > limites_.esperaMaximaMs) {
        return -1;
    }
    for (int i = 0; i < frenados; ++i) {
        grupos[i]->siguiente = turno + retardoDe(*grupos[i]);
        ++grupos[i]->turnos;
    }
    if (usuarioFrenado) {
        u->siguiente = turno + retardoDe(*u);
        ++u->turnos;
    }
    return turno - ahora;
}

void ServidorIPs::acierto(Conexion& c, const QByteArray& usuario, bool verificada) {
    if (verificada) {
        c.acerto = reloj_.elapsed();
        confiables_.obtener(c.direccion, limites_.penalizacionesMaximas) = c.acerto;
    }
    const QString& grupo = c.origen.grupo;
    std::vector<QString>& conocidos =
        gruposConocidos_.obtener(plegado(usuario), limites_.penalizacionesMaximas);
    if (!conocidos.empty() && conocidos.back() == grupo) {
        return; // the same group as last time, as with a client that pushes from home
    }
    const auto it = std::find(conocidos.begin(), conocidos.end(), grupo);
    if (it != conocidos.end()) {
        conocidos.erase(it);
    }
    conocidos.push_back(grupo);
    if (conocidos.size() > 4) {
        conocidos.erase(conocidos.begin());
    }
}

// New users per group, at each of its levels (an office behind one IPv4 address, a home's
// /64, /56 and /48 each get registrosPorGrupo an hour), and, once the store holds usuariosBase
// users, registrosGlobales in all.
bool ServidorIPs::registroAdmitido(const Origen& origen) {
    const qint64 ahora = reloj_.elapsed();
    auto vigentes = [&](std::vector<qint64>& r) {
        r.erase(std::remove_if(r.begin(), r.end(),
                               [&](qint64 t) { return ahora - t >= limites_.periodoRegistrosMs; }),
                r.end());
        return int(r.size());
    };
    if (limites_.registrosPorGrupo <= 0) {
        return false;
    }
    for (const QString& nivel : origen.niveles) {
        std::vector<qint64>* r = registros_.buscar(nivel);
        if (r && vigentes(*r) >= limites_.registrosPorGrupo) {
            return false;
        }
    }
    return almacen_->numeroUsuarios() < limites_.usuariosBase ||
           vigentes(registrosTotales_) < limites_.registrosGlobales;
}

void ServidorIPs::anotarRegistro(const Origen& origen, bool enTodos) {
    auto anotar = [&](std::vector<qint64>& r, int maximo) {
        r.push_back(reloj_.elapsed());
        if (int(r.size()) > maximo) {
            r.erase(r.begin(), r.end() - std::max(0, maximo));
        }
    };
    for (const QString& nivel : origen.niveles) {
        anotar(registros_.obtener(nivel, limites_.penalizacionesMaximas),
               limites_.registrosPorGrupo);
    }
    if (enTodos) {
        anotar(registrosTotales_, std::max(limites_.registrosGlobales, 0));
    }
}

// Store writes are gathered: at most one every guardadoMinimoMs, the pushes that arrive
// meanwhile all go in the next one (each acknowledged after it).
void ServidorIPs::programarGuardado() {
    if (guardado_.isActive()) {
        return;
    }
    const qint64 desde = reloj_.elapsed() - ultimoGuardado_;
    guardado_.start(int(std::max<qint64>(0, limites_.guardadoMinimoMs - desde)));
}

void ServidorIPs::guardarAlmacen() {
    guardado_.stop();
    if (!almacen_ || !almacen_->pendiente()) {
        return;
    }
    const quint64 generacion = guardados_ + 1;
    bool bien = true;
    try {
        if (!almacen_->guardar()) {
            // The whole file must be written and a hand edit of it is not settled yet: the
            // pushes wait (unacknowledged) and the write is tried again shortly.
            avisosAlmacen();
            guardado_.start(std::clamp(limites_.reposoEdicionMs / 4, 50, 500));
            return;
        }
    } catch (const ErrorPellumbra& e) {
        bien = false;
        errorAlmacen(e.mensaje());
    }
    avisosAlmacen();
    guardados_ = generacion;
    ultimoGuardado_ = reloj_.elapsed();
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
    if (bien && almacen_->registrosDiario() > 0) {
        programarConsolidacion();
    } else if (bien) {
        diarioDesde_ = -1; // the batch rewrote the store, journal and all
    }
}

// A fold rewrites the whole store, so it waits until the journal is worth it: a share of the
// store's size, or an old enough record; a large store with few pushes is rewritten hourly,
// not every minute.
void ServidorIPs::programarConsolidacion() {
    const qint64 ahora = reloj_.elapsed();
    if (almacen_->registrosDiario() > 0 && diarioDesde_ < 0) {
        diarioDesde_ = ahora;
    }
    const qint64 minimo = ultimaConsolidacion_ + limites_.consolidacionMs;
    qint64 cuando;
    if (almacen_->bytesDiario() >= limites_.diarioMaximo) {
        cuando = ahora;
    } else if (almacen_->consolidacionUrgente() ||
               almacen_->bytesDiario() * 1000 >=
                   almacen_->bytesFichero() * qint64(limites_.diarioPorMil)) {
        cuando = minimo;
    } else {
        cuando =
            std::max(minimo, (diarioDesde_ < 0 ? ahora : diarioDesde_) + limites_.plegadoMaximoMs);
    }
    const qint64 espera = std::clamp<qint64>(cuando - ahora, 0, INT_MAX);
    if (!consolidacion_.isActive() || consolidacion_.remainingTime() > espera) {
        consolidacion_.start(int(espera));
    }
}

// Folds the journal into the store: one rewrite of the whole file.
void ServidorIPs::consolidarAlmacen() {
    consolidacion_.stop();
    if (!almacen_) {
        return;
    }
    if (almacen_->pendiente()) {
        guardarAlmacen(); // the pushes waiting for a write are acknowledged by their own
    }
    bool hecho = false;
    try {
        hecho = almacen_->consolidar();
        if (hecho) {
            ultimaConsolidacion_ = reloj_.elapsed();
            if (almacen_->registrosDiario() == 0) {
                diarioDesde_ = -1;
            }
        } else if (escucha_->isListening()) {
            // A hand edit is settling (or was not taken): the journal keeps everything.
            consolidacion_.start(std::max(limites_.reposoEdicionMs, 100));
        }
    } catch (const ErrorPellumbra& e) {
        // The journal still holds every push; the fold is tried again later.
        ultimaConsolidacion_ = reloj_.elapsed();
        errorAlmacen(e.mensaje());
        if (escucha_->isListening()) {
            programarConsolidacion();
        }
    }
    avisosAlmacen();
}

// The store's errors count as lines of the store's own origin in the peers' limit: a full
// disk during a flood of pushes writes a few lines a minute and a summary, not one per push.
void ServidorIPs::errorAlmacen(const QString& mensaje) {
    if (admitirSuceso(almacen_ ? almacen_->ruta() : QStringLiteral("IPs.ini"))) {
        emit errorFichero(mensaje);
    }
}

void ServidorIPs::avisosAlmacen() {
    if (!almacen_) {
        return;
    }
    for (const QString& m : almacen_->tomarAvisos()) {
        emit avisoAlmacen(m);
    }
}

void ServidorIPs::cerrar(QTcpSocket* s) {
    auto it = conexiones_.find(s);
    if (it == conexiones_.end()) {
        return;
    }
    const QString direccion = it->second.direccion;
    const QString amplio = it->second.origen.niveles.back();
    conexiones_.erase(it);
    if (--porDireccion_[direccion] <= 0) {
        porDireccion_.remove(direccion);
    }
    if (--porGrupoAmplio_[amplio] <= 0) {
        porGrupoAmplio_.remove(amplio);
    }
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    if (conexiones_.empty()) {
        barrido_.stop();
    }
    emit clienteDesconectado(direccion);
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
