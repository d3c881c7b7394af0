// The two listeners (IP server and ping responder), in this process on 127.0.0.1, under abuse:
// 1,000 idle connections, a flood of random bytes from several connections and a peer that
// never reads. Meanwhile a legitimate client from another address must get its answer within
// a second, and the process's memory must stay bounded. Last, 480 slow clients that keep
// coming back must all be served without one of them being dropped.
#include "Cifrado.h"
#include "Protocolo.h"
#include "RespuestaPing.h"
#include "ServidorIPs.h"

#include "../ping/RedPrueba.h"
#include "ClientePrueba.h"
#include "Inundacion.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace protocolo;

namespace {

const std::uint32_t semilla = semillaConfiguracionPorDefecto;

qint64 rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith("VmRSS:")) {
            return l.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// A non-blocking socket from 127.0.0.<origen> to 127.0.0.1:puerto; -1 when it cannot be made.
int abrir(int origen, quint16 puerto, int bufferRecepcion = 0) {
    return inundacion::desdeIPv4(0x7F000000u | quint32(origen), puerto, bufferRecepcion);
}

// Reads what is waiting; true when the peer has closed the connection (or it failed).
bool cerrada(int fd) {
    char b[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

struct Descriptores {
    std::vector<int> fds;
    ~Descriptores() {
        for (int fd : fds) {
            ::close(fd);
        }
    }
};

} // namespace

class TstAbuso : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void abuso_data();
    void abuso();
    void clientesPausadosNoSeCaen();
    void usuarioConocidoNoEsDesalojado();
};

void TstAbuso::initTestCase() {
    rlimit l{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &l) == 0);
    // Both ends of every connection live in this process.
    l.rlim_cur = std::min<rlim_t>(l.rlim_max, 8192);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &l) == 0);
    if (l.rlim_cur < 2600) {
        QSKIP("the file descriptor limit cannot be raised to 2,600");
    }
}

void TstAbuso::abuso_data() {
    QTest::addColumn<QString>("servidor");
    QTest::addColumn<int>("direcciones"); // the idle connections come from this many addresses
    QTest::newRow("servidor de IPs, 8 direcciones") << QStringLiteral("ips") << 8;
    QTest::newRow("servidor de IPs, 40 direcciones") << QStringLiteral("ips") << 40;
    QTest::newRow("respuesta a ping, 8 direcciones") << QStringLiteral("ping") << 8;
    QTest::newRow("respuesta a ping, 40 direcciones") << QStringLiteral("ping") << 40;
}

void TstAbuso::abuso() {
    QFETCH(QString, servidor);
    QFETCH(int, direcciones);
    const bool ips = servidor == QLatin1String("ips");
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("IPs.ini"));
    const QString textoPing = QStringLiteral("Pellumbra responde ") + QString(2000, u'x');
    std::unique_ptr<ServidorIPs> sIPs;
    std::unique_ptr<RespuestaPing> sPing;
    quint16 puerto = 0;
    if (ips) {
        QFile f(ruta);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[JUAN]\r\nNombre=JUAN\r\nContrase\xF1"
                "a=" +
                cifrarBytes("clave", semilla) +
                "\r\nIP=192.0.2.15\r\nFecha cambio=14/12/2008\r\nHora cambio=18:05:31\r\n");
        f.close();
        sIPs = std::make_unique<ServidorIPs>();
        sIPs->activar(0, ruta, semilla);
        QVERIFY(sIPs->activo());
        puerto = sIPs->puerto();
    } else {
        sPing = std::make_unique<RespuestaPing>();
        sPing->ponerTexto(textoPing);
        sPing->ponerPuerto(redPrueba::puertoLibre());
        sPing->activar();
        QVERIFY(sPing->activo());
        puerto = quint16(sPing->puerto());
    }
    QTest::qWait(50);
    const qint64 rssAntes = rssKiB();

    // 1,000 idle connections from 127.0.0.100 on.
    Descriptores inactivas, basura, lenta;
    for (int i = 0; i < 1000; ++i) {
        const int fd = abrir(100 + i % direcciones, puerto);
        QVERIFY2(fd >= 0, qPrintable(QString::fromLocal8Bit(strerror(errno))));
        inactivas.fds.push_back(fd);
        if (i % 25 == 0) {
            QTest::qWait(1); // let the server accept
        }
    }
    // A peer with a small receive buffer that asks and never reads.
    const int fdLenta = abrir(30, puerto, 4096);
    QVERIFY(fdLenta >= 0);
    lenta.fds.push_back(fdLenta);
    // Eight connections that send random bytes.
    for (int k = 0; k < 8; ++k) {
        const int fd = abrir(20 + k, puerto);
        QVERIFY(fd >= 0);
        basura.fds.push_back(fd);
    }
    QTest::qWait(100);

    QByteArray ruido(16 * 1024, '\0');
    const QByteArray pregunta = mensajeObtenerIP(QStringLiteral("JUAN"), QStringLiteral("clave"));
    qint64 enviados = 0;
    // Floods for a while; returns when `hecho` says so or after `ms`.
    auto inundar = [&](int ms, const std::function<bool()>& hecho) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !hecho()) {
            for (int fd : basura.fds) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(ruido.data()),
                                                      ruido.size() / 4);
                const ssize_t n = ::send(fd, ruido.constData(), size_t(ruido.size()),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                enviados += n > 0 ? n : 0;
            }
            if (ips) {
                ::send(fdLenta, pregunta.constData(), size_t(pregunta.size()),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            QTest::qWait(2);
        }
    };
    inundar(1000, [] { return false; });

    // The legitimate client, from 127.0.0.1, while the flood goes on.
    QTcpSocket c;
    QVERIFY(c.bind(QHostAddress::LocalHost));
    QElapsedTimer reloj;
    reloj.start();
    c.connectToHost(QHostAddress::LocalHost, puerto);
    QByteArray recibido;
    auto leer = [&] {
        recibido += c.readAll();
        return false;
    };
    qint64 primeraMs = -1, segundaMs = -1;
    QByteArray esperado; // the whole answer
    if (ips) {
        const QByteArray respuesta = mensajeIP("192.0.2.15", "14/12/2008", "18:05:31");
        esperado = respuesta + finalServidor;
        inundar(5000, [&] { return c.state() == QAbstractSocket::ConnectedState; });
        c.write(pregunta);
        inundar(5000, [&] { return leer() || recibido.contains(respuesta); });
        primeraMs = reloj.elapsed();
        if (recibido == respuesta) {
            reloj.restart();
            c.write(mensajeFinal(QStringLiteral("JUAN")));
            inundar(5000, [&] { return leer() || recibido.endsWith(finalServidor); });
            segundaMs = reloj.elapsed();
        }
    } else {
        esperado = textoPing.toLatin1();
        inundar(5000, [&] { return leer() || recibido.size() >= esperado.size(); });
        primeraMs = reloj.elapsed();
    }
    inundar(300, [] { return false; });
    const qint64 rssDespues = rssKiB();

    int abiertas = 0;
    for (int fd : inactivas.fds) {
        abiertas += cerrada(fd) ? 0 : 1;
    }
    const int conexionesServidor = ips ? sIPs->numeroConexiones() : sPing->conexionesAbiertas();
    qInfo(
        "%s, %d addresses: idle connections still open %d, closed or refused %d; server holds %d; "
        "junk "
        "sent %lld KiB; slow reader %s; legit answer in %lld ms%s; VmRSS %lld KiB -> %lld KiB",
        qPrintable(servidor), direcciones, abiertas, int(inactivas.fds.size()) - abiertas,
        conexionesServidor, enviados / 1024, cerrada(fdLenta) ? "dropped" : "still open", primeraMs,
        segundaMs >= 0 ? qPrintable(QStringLiteral(", end of conversation in %1 ms").arg(segundaMs))
                       : "",
        rssAntes, rssDespues);
    // With the idle connections spread over enough addresses to fill the server's 512, the
    // new peer still gets in: the server closes an idle connection of the busiest address.
    QCOMPARE(recibido, esperado);
    QVERIFY2(primeraMs <= 1000, qPrintable(QString::number(primeraMs)));
    QVERIFY2(segundaMs <= 1000, qPrintable(QString::number(segundaMs)));
    QVERIFY(rssAntes > 0);
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer freed memory waits in its quarantine and shadow memory is added,
    // so resident memory says nothing of the server's own; the bound holds for real builds.
    QVERIFY2(rssDespues - rssAntes < 100 * 1024,
             qPrintable(QString::number(rssDespues - rssAntes)));
#endif
}

namespace {

// Clients that talk as the program's own client does: connect, ask, read the answer, pause
// `pausaMs`, send "PASOFINAL", read "PASOFINALSERVIDOR", close, and connect again at once.
// Runs on its own thread with poll(); a connection the server ends (or refuses) before the
// client's own close counts as dropped.
struct ClientesPausados {
    quint16 puerto = 0;
    int clientes = 0;
    int direcciones = 0;
    int pausaMs = 2000;
    int duracionMs = 0;
    QByteArray pregunta;
    QByteArray respuesta;
    QByteArray fin;         // the client's "PASOFINAL"
    QByteArray finServidor; // the server's answer to it
    std::atomic<int> caidas{0};
    std::atomic<int> conversaciones{0};
    std::atomic<int> sinConversacion{0}; // clients that never ended a conversation
    std::atomic<bool> hecho{false};

    void correr() {
        enum Fase { Conectando, EsperaRespuesta, Pausa, EsperaFinal };
        struct Cliente {
            int fd = -1;
            Fase fase = Conectando;
            QElapsedTimer desde;
            QByteArray recibido;
            int terminadas = 0;
        };
        std::vector<Cliente> cs(static_cast<size_t>(clientes));
        auto abrirCliente = [&](size_t i) {
            cs[i].fd = abrir(100 + int(i) % direcciones, puerto);
            cs[i].fase = Conectando;
            cs[i].recibido.clear();
        };
        auto enviarTodo = [](int fd, const QByteArray& b) {
            return ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL) == b.size();
        };
        auto caida = [&](size_t i) {
            ++caidas;
            ::close(cs[i].fd);
            abrirCliente(i);
        };
        QElapsedTimer reloj;
        reloj.start();
        size_t arrancados = 0;
        std::vector<pollfd> fds;
        std::vector<size_t> indices;
        while (reloj.elapsed() < duracionMs) {
            // The clients start spread over one pause, as real ones drift apart.
            const size_t objetivo = std::min<size_t>(
                cs.size(), size_t(qint64(cs.size()) * (reloj.elapsed() + 1) / pausaMs) + 1);
            for (; arrancados < objetivo; ++arrancados) {
                abrirCliente(arrancados);
            }
            fds.clear();
            indices.clear();
            for (size_t i = 0; i < arrancados; ++i) {
                if (cs[i].fd < 0) {
                    abrirCliente(i);
                    continue;
                }
                fds.push_back(
                    pollfd{cs[i].fd, short(cs[i].fase == Conectando ? POLLOUT : POLLIN), 0});
                indices.push_back(i);
            }
            ::poll(fds.data(), nfds_t(fds.size()), 10);
            for (size_t k = 0; k < fds.size(); ++k) {
                Cliente& c = cs[indices[k]];
                const size_t i = indices[k];
                if (c.fase == Pausa && c.desde.elapsed() >= pausaMs) {
                    if (!enviarTodo(c.fd, fin)) {
                        caida(i);
                        continue;
                    }
                    c.fase = EsperaFinal;
                }
                if (!fds[k].revents) {
                    continue;
                }
                if (c.fase == Conectando) {
                    int error = 0;
                    socklen_t largo = sizeof error;
                    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &largo);
                    if (error != 0 || !enviarTodo(c.fd, pregunta)) {
                        caida(i);
                        continue;
                    }
                    c.fase = EsperaRespuesta;
                    continue;
                }
                char b[512];
                const ssize_t n = ::recv(c.fd, b, sizeof b, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                        continue;
                    }
                    caida(i); // ended by the server
                    continue;
                }
                c.recibido.append(b, n);
                if (c.fase == EsperaRespuesta && c.recibido == respuesta) {
                    c.recibido.clear();
                    c.fase = Pausa;
                    c.desde.start();
                } else if (c.fase == EsperaFinal && c.recibido == finServidor) {
                    ++conversaciones;
                    ++c.terminadas;
                    ::close(c.fd);
                    abrirCliente(i);
                }
            }
        }
        for (Cliente& c : cs) {
            if (c.fd >= 0) {
                ::close(c.fd);
            }
            if (c.terminadas == 0) {
                ++sinConversacion;
            }
        }
        hecho = true;
    }
};

} // namespace

// 480 clients (under the cap of 512) from 30 addresses that pause 2 s between steps and come
// back as soon as they have closed. Connections their peers have closed must stop counting
// at once: otherwise a server that has been busy sees the returning clients before the closes
// and, seeing itself full, evicts live clients in their pause.
void TstAbuso::clientesPausadosNoSeCaen() {
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("IPs.ini"));
    QFile f(ruta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[JUAN]\r\nNombre=JUAN\r\nContrase\xF1"
            "a=" +
            cifrarBytes("clave", semilla) +
            "\r\nIP=192.0.2.15\r\nFecha cambio=14/12/2008\r\nHora cambio=18:05:31\r\n");
    f.close();
    ServidorIPs servidor;
    servidor.activar(0, ruta, semilla);
    QVERIFY(servidor.activo());

    ClientesPausados carga;
    carga.puerto = servidor.puerto();
    carga.clientes = 480;
    carga.direcciones = 30;
    carga.duracionMs = 10000;
    carga.pregunta = mensajeObtenerIP(QStringLiteral("JUAN"), QStringLiteral("clave"));
    carga.respuesta = mensajeIP("192.0.2.15", "14/12/2008", "18:05:31");
    carga.fin = mensajeFinal(QStringLiteral("JUAN"));
    carga.finServidor = finalServidor;
    QVERIFY(carga.clientes < servidor.limites().conexiones);
    QVERIFY(carga.clientes / carga.direcciones < servidor.limites().conexionesPorDireccion);
    // The server's thread is held 300 ms every second, as a write of a large store holds it:
    // meanwhile many clients close and come back, and the server sees both at once.
    QTimer ocupado;
    QObject::connect(&ocupado, &QTimer::timeout, [] { QThread::msleep(300); });
    ocupado.start(1000);
    ClientesPausados* c = &carga;
    std::thread hilo([c] { c->correr(); });
    const bool terminado =
        QTest::qWaitFor([&] { return carga.hecho.load(); }, carga.duracionMs + 20000);
    hilo.join(); // the clients' loop ends by itself after duracionMs
    QVERIFY(terminado);
    qInfo("480 paced clients for %d s: %d conversations, %d dropped, %d clients without one",
          carga.duracionMs / 1000, carga.conversaciones.load(), carga.caidas.load(),
          carga.sinConversacion.load());
    QCOMPARE(carga.caidas.load(), 0);
    QCOMPARE(carga.sinConversacion.load(), 0);
}

// A registration flood and a junk flood together keep the 512 connections full, from fresh
// addresses that come back as soon as they are closed. The full server closes the floods'
// connections, never the user's: its fetches from the address where its password was right
// go through every time, 2-s pauses included. (Before, every address holding one connection,
// anyone's could be closed: half the user's fetches were reset.)
void TstAbuso::usuarioConocidoNoEsDesalojado() {
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("IPs.ini"));
    QFile f(ruta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[JUAN]\r\nNombre=JUAN\r\nContrase\xF1"
            "a=" +
            cifrarBytes("clave", semilla) +
            "\r\nIP=192.0.2.15\r\nFecha cambio=14/12/2008\r\nHora cambio=18:05:31\r\n");
    f.close();
    ServidorIPs servidor;
    servidor.activar(0, ruta, semilla);
    QVERIFY(servidor.activo());
    const quint16 puerto = servidor.puerto();
    const QByteArray pregunta = mensajeObtenerIP(QStringLiteral("JUAN"), QStringLiteral("clave"));
    const QByteArray respuesta = mensajeIP("192.0.2.15", "14/12/2008", "18:05:31");
    // One fetch conversation from 127.0.0.1 as the program's client has it; false when the
    // server ends the connection first.
    auto conversacion = [&](int pausaMs) {
        ClientePrueba c;
        if (!c.conectar(puerto)) {
            return false;
        }
        c.enviar(pregunta);
        if (!QTest::qWaitFor(
                [&] { return c.s.bytesAvailable() >= respuesta.size() || !c.abierto(); }, 10000) ||
            c.s.readAll() != respuesta) {
            return false;
        }
        QTest::qWait(pausaMs);
        if (!c.abierto()) {
            return false;
        }
        c.enviar(mensajeFinal(QStringLiteral("JUAN")));
        return QTest::qWaitFor([&] { return c.s.bytesAvailable() >= finalServidor.size(); },
                               10000) &&
               c.s.readAll() == finalServidor;
    };
    QVERIFY(conversacion(0)); // the user's address is known to the server

    std::atomic<int> nombres{0};
    inundacion::Inundacion registros;
    registros.conexiones = 400;
    registros.reabrirMs = 100;
    registros.abrir = [=](int ranura, int vuelta) {
        return inundacion::desdeIPv4(
            0x7F0A0000u + quint32(ranura) * 1024 + quint32(vuelta % 1000) + 1, puerto);
    };
    registros.mensaje = [&](int, quint64) {
        return mensajeDatos(QStringLiteral("R%1").arg(nombres++), QStringLiteral("203.0.113.1"),
                            QStringLiteral("c"));
    };
    inundacion::Inundacion basura;
    basura.conexiones = 300;
    basura.repetirMs = 20;
    basura.reabrirMs = 100;
    basura.abrir = [=](int ranura, int vuelta) {
        return inundacion::desdeIPv4(
            0x7F300000u + quint32(ranura) * 1024 + quint32(vuelta % 1000) + 1, puerto);
    };
    basura.mensaje = [](int ranura, quint64 n) {
        return "BASURA" + QByteArray::number(ranura) + '_' + QByteArray::number(n) +
               QByteArray(200, 'z');
    };
    int maximo = 0;
    QTimer medir;
    QObject::connect(&medir, &QTimer::timeout,
                     [&] { maximo = std::max(maximo, servidor.numeroConexiones()); });
    medir.start(10);
    std::thread hiloRegistros([&] { registros.correr(); });
    std::thread hiloBasura([&] { basura.correr(); });
    QTest::qWait(1000);
    const int total = 6;
    int reiniciadas = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < total; ++i) {
        reiniciadas += conversacion(2000) ? 0 : 1;
    }
    const qint64 ms = t.elapsed();
    registros.parar = true;
    basura.parar = true;
    QVERIFY(QTest::qWaitFor([&] { return registros.hecho && basura.hecho; }, 10000));
    hiloRegistros.join();
    hiloBasura.join();
    qInfo("inundación de registros (%d intentos, %llu cerradas) y de basura (%llu cerradas), "
          "hasta %d conexiones: %d de %d conversaciones del usuario reiniciadas en %lld ms",
          nombres.load(), static_cast<unsigned long long>(registros.cierres.load()),
          static_cast<unsigned long long>(basura.cierres.load()), maximo, reiniciadas, total, ms);
    QCOMPARE(maximo, servidor.limites().conexiones);
    QVERIFY(registros.cierres + basura.cierres > 1000);
    QCOMPARE(reiniciadas, 0);
}

QTEST_GUILESS_MAIN(TstAbuso)

#include "tst_abuso.moc"
