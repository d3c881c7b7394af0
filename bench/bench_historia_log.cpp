// How much history the event log keeps under ordinary network traffic: the real program, hidden,
// is the IP server and the ping responder with its log file on, while for --minutos minutes
// (default 2) 60 clients from 60 loopback addresses each push once a second (a conversation:
// PASODATOS, PASOFINAL, its reply, close) and 20 addresses ping it 5 times a second in all. The
// lines the log file gained are counted per minute of the run (by their time stamps); the hours
// of history its 50,000 lines hold at that rate are worked out from them. The program's
// resident memory is sampled at the start and at the end.
#include "Configuracion.h"
#include "FicheroIni.h"
#include "Protocolo.h"
#include "RegistroSucesos.h"
#include "Soporte.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

quint16 puertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

long rssKB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith("VmRSS:")) {
            return l.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// A blocking loopback connection from `origen` (127.x.y.z) with 5-s time-outs; -1 on failure.
int conectar(const char* origen, quint16 puerto) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    timeval t{5, 0};
    // Thousands of these linger in TIME_WAIT: without this, a server that binds one of their
    // ports on every address meanwhile (a test's, on this machine) would be refused.
    const int si = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, origen, &a.sin_addr);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(puerto);
    inet_pton(AF_INET, "127.0.0.1", &d.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `fin` has arrived (or the time-out); true when it did.
bool leerHasta(int fd, const QByteArray& fin) {
    QByteArray r;
    char b[512];
    while (!r.contains(fin)) {
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) {
            return false;
        }
        r.append(b, n);
    }
    return true;
}

struct Cuentas {
    std::atomic<int> conversaciones{0};
    std::atomic<int> fallidas{0};
    std::atomic<int> pings{0};
    std::atomic<int> pingsFallidos{0};
};

// One client: a push conversation once a second from its own address.
void cliente(int n, quint16 puerto, Reloj::time_point fin, Cuentas* c) {
    const QByteArray origen = QByteArrayLiteral("127.0.1.") + QByteArray::number(n + 1);
    const QString usuario = QStringLiteral("BANCO%1").arg(n, 2, 10, QLatin1Char('0'));
    const QByteArray datos = protocolo::mensajeDatos(
        usuario, QStringLiteral("198.51.100.%1").arg(n + 1), QStringLiteral("clave-%1").arg(n));
    const QByteArray final = protocolo::mensajeFinal(usuario);
    auto siguiente = Reloj::now() + std::chrono::milliseconds(1000 * n / 60);
    while (siguiente < fin) {
        std::this_thread::sleep_until(siguiente);
        siguiente += std::chrono::seconds(1);
        const int fd = conectar(origen.constData(), puerto);
        bool bien = fd >= 0 && ::send(fd, datos.constData(), size_t(datos.size()), 0) > 0;
        if (bien) {
            // Apart, so that the server reads two messages.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            bien = ::send(fd, final.constData(), size_t(final.size()), 0) > 0 &&
                   leerHasta(fd, protocolo::finalServidor);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        ++(bien ? c->conversaciones : c->fallidas);
    }
}

// 5 pings a second in all, from 20 addresses in turn; each reads the reply and closes.
void pings(quint16 puerto, Reloj::time_point fin, Cuentas* c) {
    auto siguiente = Reloj::now();
    int i = 0;
    while (siguiente < fin) {
        std::this_thread::sleep_until(siguiente);
        siguiente += std::chrono::milliseconds(200);
        const QByteArray origen = QByteArrayLiteral("127.0.2.") + QByteArray::number(i++ % 20 + 1);
        const int fd = conectar(origen.constData(), puerto);
        const bool bien = fd >= 0 && leerHasta(fd, "pong");
        if (fd >= 0) {
            ::close(fd);
        }
        ++(bien ? c->pings : c->pingsFallidos);
    }
}

bool escucha(quint16 puerto) {
    const int fd = conectar("127.0.0.1", puerto);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    int minutos = 2;
    QString programa =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/pellumbra-publica");
    for (int i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == QStringLiteral("--minutos")) {
            minutos = a[i + 1].toInt();
        } else if (a[i] == QStringLiteral("--programa")) {
            programa = a[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--minutos N] [--programa RUTA]\n", argv[0]);
            return 2;
        }
    }
    if (minutos < 1) {
        std::fprintf(stderr, "--minutos >= 1\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString carpeta = dir.path();
    QDir().mkpath(carpeta + QStringLiteral("/runtime"));
    QFile::setPermissions(carpeta + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString copia = carpeta + QStringLiteral("/pellumbra-publica");
    if (!QFile::copy(programa, copia)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(programa));
        return 1;
    }
    const quint16 puertoServidor = puertoLibre();
    const quint16 puertoPing = puertoLibre();
    {
        FicheroIni ini(RutasPrograma::para(copia).ini);
        ini.iniciarLote();
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puertoServidor);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ping"), true);
        ini.escribirEntero(seccion::ping, QStringLiteral("Puerto"), puertoPing);
        ini.escribirTexto(seccion::ping, QStringLiteral("Texto a enviar"), QStringLiteral("pong"));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.confirmarLote();
    }
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), carpeta + QStringLiteral("/runtime"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), carpeta + QStringLiteral("/config"));
    p.setProcessEnvironment(e);
    p.setStandardOutputFile(carpeta + QStringLiteral("/salida.txt"));
    p.setStandardErrorFile(carpeta + QStringLiteral("/salida.txt"), QIODevice::Append);
    p.start(copia, {});
    if (!p.waitForStarted(10000)) {
        std::fprintf(stderr, "the program does not start\n");
        return 1;
    }
    const QDeadlineTimer plazo(15000);
    while ((!escucha(puertoServidor) || !escucha(puertoPing)) && !plazo.hasExpired()) {
        QThread::msleep(100);
    }
    if (!escucha(puertoServidor) || !escucha(puertoPing)) {
        std::fprintf(stderr, "the program does not listen\n");
        return 1;
    }
    QThread::msleep(1500); // the probes' own lines are saved
    const QString rutaLog = carpeta + QStringLiteral("/log.txt");
    const int lineasAntes = int(soporte::leerBytes(rutaLog).count('\n'));
    const long rssInicio = rssKB(p.processId());

    std::printf("Ordinary traffic for %d minutes: 60 clients pushing once a second each, "
                "5 pings a second from 20 addresses\n",
                minutos);
    std::fflush(stdout);
    Cuentas cuentas;
    const auto fin = Reloj::now() + std::chrono::minutes(minutos);
    std::vector<std::thread> hilos;
    for (int n = 0; n < 60; ++n) {
        hilos.emplace_back(cliente, n, puertoServidor, fin, &cuentas);
    }
    hilos.emplace_back(pings, puertoPing, fin, &cuentas);
    for (std::thread& h : hilos) {
        h.join();
    }
    QThread::msleep(2500); // the summaries of the last minute and the server's last log save
    const long rssFin = rssKB(p.processId());
    p.terminate();
    p.waitForFinished(15000);

    QStringList lineas;
    RegistroSucesos::leerLineas(rutaLog, &lineas);
    lineas = lineas.mid(lineasAntes);
    // Lines per minute of the clock ("HH:MM" of the time stamp after " - ").
    std::map<QString, int> porMinuto;
    int resumenes = 0;
    for (const QString& l : lineas) {
        porMinuto[l.section(QStringLiteral(" - "), 1).left(5)]++;
        resumenes += l.contains(QStringLiteral(" no registrados"));
    }
    std::printf("  conversations %d (failed %d), pings %d (failed %d)\n",
                cuentas.conversaciones.load(), cuentas.fallidas.load(), cuentas.pings.load(),
                cuentas.pingsFallidos.load());
    std::printf("  log lines written: %lld in all, %d of them summaries\n",
                static_cast<long long>(lineas.size()), resumenes);
    int maximo = 0;
    for (const auto& [minuto, n] : porMinuto) {
        std::printf("    %s  %d lines\n", qPrintable(minuto), n);
        maximo = std::max(maximo, n);
    }
    const double porMin = double(lineas.size()) / minutos;
    std::printf("  %.1f lines a minute on average, %d in the busiest clock minute\n", porMin,
                maximo);
    if (porMin > 0) {
        std::printf("  history a %d-line log holds at this rate: %.1f hours\n",
                    RegistroSucesos::maximoLineasPorDefecto,
                    RegistroSucesos::maximoLineasPorDefecto / porMin / 60);
    }
    std::printf("  program VmRSS: %ld kB at the start of the traffic, %ld kB at the end\n",
                rssInicio, rssFin);
    return 0;
}
