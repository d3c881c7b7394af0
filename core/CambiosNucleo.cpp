#include "CambiosNucleo.h"

#include "MotivoSistema.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reports read in one go before the event loop gets its turn again; the rest comes at once
// after it.
constexpr int lecturasPorTurno = 64;

void anadir(QByteArray& a, const void* datos, size_t longitud) {
    a.append(static_cast<const char*>(datos), static_cast<qsizetype>(longitud));
}

// One attribute, tagged with its type and length so that two of them never run together.
void anadirAtributo(QByteArray& a, const rtattr* atributo) {
    const auto tipo = static_cast<quint16>(atributo->rta_type);
    const auto longitud = static_cast<quint16>(RTA_PAYLOAD(atributo));
    anadir(a, &tipo, sizeof tipo);
    anadir(a, &longitud, sizeof longitud);
    anadir(a, RTA_DATA(atributo), longitud);
}

// An IPv6 link-local prefix (fe80::/10): every interface that comes up gets one, a container's
// too, and it never reaches past the link.
bool enlaceLocalIPv6(const rtmsg* r, const rtattr* destino) {
    if (r->rtm_family != AF_INET6 || !destino || r->rtm_dst_len < 10 || RTA_PAYLOAD(destino) < 2) {
        return false;
    }
    const auto* b = static_cast<const unsigned char*>(RTA_DATA(destino));
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

// Identity and content of an address; false for one that cannot matter for the public
// address (scope link or host: 127.0.0.1, fe80::…).
bool claveDireccion(const nlmsghdr* m, QByteArray& clave, QByteArray& contenido) {
    if (m->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return false;
    }
    const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(m));
    if (a->ifa_scope >= RT_SCOPE_LINK) {
        return false;
    }
    clave = QByteArrayLiteral("A");
    anadir(clave, &a->ifa_family, sizeof a->ifa_family);
    anadir(clave, &a->ifa_prefixlen, sizeof a->ifa_prefixlen);
    anadir(clave, &a->ifa_index, sizeof a->ifa_index);
    const rtattr* local = nullptr;
    const rtattr* direccion = nullptr;
    int resto = static_cast<int>(IFA_PAYLOAD(m));
    for (auto* at = IFA_RTA(a); RTA_OK(at, resto); at = RTA_NEXT(at, resto)) {
        if (at->rta_type == IFA_LOCAL) {
            local = at;
        } else if (at->rta_type == IFA_ADDRESS) {
            direccion = at;
        }
    }
    // IFA_LOCAL is the address itself; IFA_ADDRESS is the peer on point-to-point links, and
    // the address itself where there is no IFA_LOCAL (IPv6). Flags and lifetimes are left out.
    if (const rtattr* propia = local ? local : direccion) {
        anadirAtributo(clave, propia);
    }
    contenido.clear();
    if (local && direccion) {
        anadirAtributo(contenido, direccion);
    }
    return true;
}

// Identity (what the kernel tells routes apart by) and content (where it sends) of a route;
// false for the kernel's own local and broadcast routes, cached copies and link-local
// prefixes, which come and go with addresses and links.
bool claveRuta(const nlmsghdr* m, QByteArray& clave, QByteArray& contenido) {
    if (m->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return false;
    }
    const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(m));
    if ((r->rtm_flags & RTM_F_CLONED) != 0) {
        return false;
    }
    switch (r->rtm_type) {
    case RTN_LOCAL:
    case RTN_BROADCAST:
    case RTN_ANYCAST:
    case RTN_MULTICAST:
        return false;
    default:
        break;
    }
    quint32 tabla = r->rtm_table;
    const rtattr* destino = nullptr;
    QByteArray identidad;
    contenido.clear();
    anadir(contenido, &r->rtm_type, sizeof r->rtm_type);
    int resto = static_cast<int>(RTM_PAYLOAD(m));
    for (auto* at = RTM_RTA(r); RTA_OK(at, resto); at = RTA_NEXT(at, resto)) {
        switch (at->rta_type) {
        case RTA_TABLE:
            if (RTA_PAYLOAD(at) >= sizeof tabla) {
                std::memcpy(&tabla, RTA_DATA(at), sizeof tabla);
            }
            break;
        case RTA_DST:
            destino = at;
            anadirAtributo(identidad, at);
            break;
        case RTA_SRC:
        case RTA_PRIORITY:
            anadirAtributo(identidad, at);
            break;
        case RTA_GATEWAY:
        case RTA_OIF:
        case RTA_PREFSRC:
        case RTA_MULTIPATH:
        case RTA_VIA:
        case RTA_NH_ID:
            anadirAtributo(contenido, at);
            break;
        default:
            break; // lifetimes, metrics, cache figures
        }
    }
    if (tabla == RT_TABLE_LOCAL || enlaceLocalIPv6(r, destino)) {
        return false;
    }
    clave = QByteArrayLiteral("R");
    anadir(clave, &r->rtm_family, sizeof r->rtm_family);
    anadir(clave, &tabla, sizeof tabla);
    anadir(clave, &r->rtm_dst_len, sizeof r->rtm_dst_len);
    anadir(clave, &r->rtm_src_len, sizeof r->rtm_src_len);
    anadir(clave, &r->rtm_tos, sizeof r->rtm_tos);
    clave += identidad;
    return true;
}

} // namespace

CambiosNucleo::CambiosNucleo(QObject* padre) : QObject(padre) {}

CambiosNucleo::~CambiosNucleo() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CambiosNucleo::abrir(QString* error) {
    if (fd_ >= 0) {
        return true;
    }
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        if (error) {
            *error = motivoSistema(errno);
        }
        return false;
    }
    sockaddr_nl propia{};
    propia.nl_family = AF_NETLINK;
    propia.nl_groups =
        RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    socklen_t longitud = sizeof propia;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&propia), sizeof propia) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&propia), &longitud) != 0) {
        const int e = errno;
        ::close(fd);
        if (error) {
            *error = motivoSistema(e);
        }
        return false;
    }
    fd_ = fd;
    puerto_ = propia.nl_pid;
    aviso_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(aviso_, &QSocketNotifier::activated, this, &CambiosNucleo::leer);
    pedirEstado();
    return true;
}

bool CambiosNucleo::ponerBufer(int bytes) {
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

void CambiosNucleo::cerrar(const QString& motivo) {
    aviso_->setEnabled(false);
    aviso_->deleteLater(); // we may be inside its signal
    aviso_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    volcando_ = 0;
    conocido_ = false;
    vistos_.clear();
    emit fallo(motivo);
}

// Reads what is there again: at the start, and after reports were lost.
void CambiosNucleo::pedirEstado() {
    if (volcando_ != 0) {
        repetir_ = true; // one dump at a time: the next one once this ends
        return;
    }
    conocido_ = false;
    ++vuelta_;
    if (pedir(RTM_GETADDR)) {
        volcando_ = RTM_GETADDR;
    }
}

// What a complete dump of addresses ('A') or routes ('R') did not list is gone.
void CambiosNucleo::olvidarNoVistos(char clase) {
    for (auto i = vistos_.begin(); i != vistos_.end();) {
        if (i->first.startsWith(clase) && i->second.vuelta != vuelta_) {
            i = vistos_.erase(i);
        } else {
            ++i;
        }
    }
}

void CambiosNucleo::volcadoTerminado() {
    const int acabado = volcando_;
    volcando_ = 0;
    if (repetir_) {
        repetir_ = false;
        pedirEstado();
        return;
    }
    olvidarNoVistos(acabado == RTM_GETADDR ? 'A' : 'R');
    if (acabado == RTM_GETADDR) {
        if (pedir(RTM_GETROUTE)) { // the addresses are read: now the routes
            volcando_ = RTM_GETROUTE;
        }
    } else {
        conocido_ = true;
    }
}

bool CambiosNucleo::pedir(int tipo) {
    struct {
        nlmsghdr cabecera;
        rtmsg cuerpo; // as large as ifaddrmsg's, and all zero: every family, every table
    } peticion{};
    peticion.cabecera.nlmsg_len =
        NLMSG_LENGTH(tipo == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(rtmsg));
    peticion.cabecera.nlmsg_type = static_cast<quint16>(tipo);
    peticion.cabecera.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    peticion.cabecera.nlmsg_seq = ++secuencia_;
    sockaddr_nl nucleo{};
    nucleo.nl_family = AF_NETLINK;
    // Refused, what is known stays as it was (conocido() false) and the reports are followed
    // all the same.
    return ::sendto(fd_, &peticion, peticion.cabecera.nlmsg_len, 0,
                    reinterpret_cast<const sockaddr*>(&nucleo), sizeof nucleo) >= 0;
}

void CambiosNucleo::leer() {
    alignas(nlmsghdr) char datos[64 * 1024]; // the kernel's largest dump message is 32 KB
    bool cambiado = false;
    for (int i = 0; i < lecturasPorTurno && fd_ >= 0; ++i) {
        sockaddr_nl origen{};
        iovec trozo{datos, sizeof datos};
        msghdr mensaje{};
        mensaje.msg_name = &origen;
        mensaje.msg_namelen = sizeof origen;
        mensaje.msg_iov = &trozo;
        mensaje.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd_, &mensaje, 0);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) {
                continue;
            }
            if (e == EAGAIN || e == EWOULDBLOCK) {
                break;
            }
            if (e == ENOBUFS) {
                // The buffer overflowed and the kernel dropped reports: something may have
                // changed, and what is known is no longer sure.
                cambiado = true;
                pedirEstado();
                continue;
            }
            cerrar(motivoSistema(e));
            break;
        }
        if ((mensaje.msg_flags & MSG_TRUNC) != 0) {
            cambiado = true; // a report cut short: as if lost
            pedirEstado();
            continue;
        }
        if (origen.nl_pid != 0) {
            continue; // only the kernel speaks for the kernel
        }
        cambiado = procesar(datos, static_cast<int>(n)) || cambiado;
    }
    if (cambiado) {
        emit cambio();
    }
}

bool CambiosNucleo::procesar(const char* datos, int longitud) {
    bool cambiado = false;
    for (auto* m = reinterpret_cast<const nlmsghdr*>(datos); NLMSG_OK(m, longitud);
         m = NLMSG_NEXT(m, longitud)) {
        const bool delVolcado =
            volcando_ != 0 && m->nlmsg_pid == puerto_ && m->nlmsg_seq == secuencia_;
        if (delVolcado && (m->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            repetir_ = true; // the tables changed while being read
        }
        switch (m->nlmsg_type) {
        case NLMSG_DONE:
            if (delVolcado) {
                volcadoTerminado();
            }
            break;
        case NLMSG_ERROR:
            if (delVolcado) {
                // Refused: removals keep counting, and so does what was not seen before.
                volcando_ = 0;
                repetir_ = false;
            }
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            cambiado = aplicar(m, delVolcado) || cambiado;
            break;
        default:
            break;
        }
    }
    return cambiado;
}

// Brings what is known up to date with one report; true when it changed something (a report
// of the dump only fills in what is there).
bool CambiosNucleo::aplicar(const nlmsghdr* m, bool delVolcado) {
    QByteArray clave;
    QByteArray contenido;
    const bool direccion = m->nlmsg_type == RTM_NEWADDR || m->nlmsg_type == RTM_DELADDR;
    if (!(direccion ? claveDireccion(m, clave, contenido) : claveRuta(m, clave, contenido))) {
        return false;
    }
    if (m->nlmsg_type == RTM_DELADDR || m->nlmsg_type == RTM_DELROUTE) {
        // The kernel reports only the removal of what was there.
        vistos_.erase(clave);
        return !delVolcado;
    }
    const auto [sitio, nueva] = vistos_.try_emplace(clave, Visto{contenido, vuelta_});
    if (nueva) {
        return !delVolcado;
    }
    sitio->second.vuelta = vuelta_;
    if (sitio->second.contenido == contenido) {
        return false; // announced again as it was (a renewed lease, a refreshed lifetime)
    }
    sitio->second.contenido = contenido; // replaced: another gateway, another interface
    return !delVolcado;
}
