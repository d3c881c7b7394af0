#pragma once

// Hostile peers on a thread of their own, for the IP server's tests: `conexiones` raw
// connections, each made again (from the address its slot gives for that round) once the
// server has closed or refused it. Each sends mensaje(slot, n) when connected, and again
// every repetirMs (0: once, then it stays open and idle). Replies are read and dropped. Only
// system calls on this thread: the server under test runs on the test's own.
#include <QByteArray>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace inundacion {

// Thousands of these connections take thousands of local ports: marked reusable, they do not
// keep a server of another test (SO_REUSEADDR too) from listening on one of them.
inline void reutilizable(int fd) {
    const int si = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
}

// A non-blocking connection from the IPv4 address `origen` (host order) to 127.0.0.1:puerto,
// with a receive buffer of that size when it is given; -1 when it cannot be made.
inline int desdeIPv4(quint32 origen, quint16 puerto, int bufferRecepcion = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    reutilizable(fd);
    if (bufferRecepcion > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferRecepcion, sizeof bufferRecepcion);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(origen);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(puerto);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same from any IPv6 address (bound freely: in a network namespace where a local route
// makes a whole prefix this host's own) to `destino`.
inline int desdeIPv6(const in6_addr& origen, const char* destino, quint16 puerto) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int si = 1;
    ::setsockopt(fd, SOL_IPV6, IPV6_FREEBIND, &si, sizeof si);
    reutilizable(fd);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = origen;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    ::inet_pton(AF_INET6, destino, &a.sin6_addr);
    a.sin6_port = htons(puerto);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 2001:db8::/48 with the 16-bit subnet `subred` and the host part `anfitrion`.
inline in6_addr enDocumentacion(quint16 subred, quint64 anfitrion) {
    in6_addr a{};
    a.s6_addr[0] = 0x20;
    a.s6_addr[1] = 0x01;
    a.s6_addr[2] = 0x0d;
    a.s6_addr[3] = 0xb8;
    a.s6_addr[6] = quint8(subred >> 8);
    a.s6_addr[7] = quint8(subred);
    for (int i = 0; i < 8; ++i) {
        a.s6_addr[15 - i] = quint8(anfitrion >> (8 * i));
    }
    return a;
}

struct Inundacion {
    int conexiones = 0;
    std::function<int(int ranura, int vuelta)> abrir;
    std::function<QByteArray(int ranura, quint64 n)> mensaje;
    int repetirMs = 0;
    int reabrirMs = 20; // a closed slot waits this long before it connects again

    std::atomic<bool> parar{false};
    std::atomic<quint64> enviados{0};
    std::atomic<quint64> cierres{0}; // connections the server closed or refused
    std::atomic<bool> hecho{false};

    void correr() {
        struct Ranura {
            int fd = -1;
            int vuelta = 0;
            bool conectada = false;
            quint64 n = 0;
            qint64 ultimo = 0;
            qint64 cerrada = -1000;
        };
        std::vector<Ranura> rs(static_cast<size_t>(conexiones));
        QElapsedTimer reloj;
        reloj.start();
        std::vector<pollfd> fds;
        std::vector<size_t> indices;
        char b[4096];
        while (!parar) {
            const qint64 ahora = reloj.elapsed();
            fds.clear();
            indices.clear();
            for (size_t i = 0; i < rs.size(); ++i) {
                Ranura& r = rs[i];
                if (r.fd < 0 && ahora - r.cerrada >= reabrirMs) {
                    r.fd = abrir(int(i), r.vuelta++);
                    r.conectada = false;
                    r.n = 0;
                    if (r.fd < 0) {
                        r.cerrada = ahora;
                    }
                }
                if (r.fd >= 0) {
                    fds.push_back(pollfd{r.fd, short(POLLIN | (r.conectada ? 0 : POLLOUT)), 0});
                    indices.push_back(i);
                }
            }
            ::poll(fds.data(), nfds_t(fds.size()), 2);
            const qint64 despues = reloj.elapsed();
            for (size_t k = 0; k < fds.size(); ++k) {
                Ranura& r = rs[indices[k]];
                bool cerrada = (fds[k].revents & (POLLERR | POLLHUP)) != 0;
                if (!cerrada && (fds[k].revents & POLLIN)) {
                    for (;;) {
                        const ssize_t n = ::recv(r.fd, b, sizeof b, MSG_DONTWAIT);
                        if (n > 0) {
                            continue;
                        }
                        cerrada = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                        break;
                    }
                }
                if (!cerrada && !r.conectada && (fds[k].revents & POLLOUT)) {
                    r.conectada = true;
                }
                if (!cerrada && r.conectada &&
                    (r.n == 0 || (repetirMs > 0 && despues - r.ultimo >= repetirMs))) {
                    const QByteArray m = mensaje(int(indices[k]), r.n++);
                    const ssize_t n =
                        ::send(r.fd, m.constData(), size_t(m.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    r.ultimo = despues;
                    if (n > 0) {
                        ++enviados;
                    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                        cerrada = true;
                    }
                }
                if (cerrada) {
                    ::close(r.fd);
                    r.fd = -1;
                    r.cerrada = despues;
                    ++cierres;
                }
            }
        }
        for (Ranura& r : rs) {
            if (r.fd >= 0) {
                ::close(r.fd);
            }
        }
        hecho = true;
    }
};

} // namespace inundacion
