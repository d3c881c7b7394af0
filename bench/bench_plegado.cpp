// Bytes the IP server writes for its store with a large store and few pushes: one push a
// minute into a store of 100,000 users (made by the store's own writes), with the server's
// fold policy, on a clock sped up so that a minute lasts a quarter of a second. Prints the
// bytes written per (simulated) minute, as counted by the kernel for this process (wchar of
// /proc/self/io: every write(), the few hundred bytes of each conversation's socket writes
// included), with the journal's share rule and with a fold every minute (the rule off).
//
// usage: bench_plegado [--usuarios N] [--minutos M] [--carpeta DIR]
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "Protocolo.h"
#include "ServidorIPs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int escala = 240; // a minute lasts 250 ms

qint64 bytesEscritos() {
    std::ifstream f("/proc/self/io");
    std::string clave;
    qint64 valor = 0;
    while (f >> clave >> valor) {
        if (clave == "wchar:") {
            return valor;
        }
    }
    return -1;
}

// One push and its "PASOFINAL" over a blocking socket; true when "PASOFINALSERVIDOR" came.
bool empujar(quint16 puerto, const QByteArray& usuario, const QByteArray& ip) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(puerto);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval espera{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    bool bien = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const QByteArray m =
            protocolo::mensajeDatos(QString::fromLatin1(usuario), QString::fromLatin1(ip), "p") +
            protocolo::mensajeFinal(QString::fromLatin1(usuario));
        if (::write(s, m.constData(), size_t(m.size())) == m.size()) {
            QByteArray r;
            char b[256];
            ssize_t n;
            while (!r.contains(protocolo::finalServidor) && (n = ::read(s, b, sizeof b)) > 0) {
                r.append(b, n);
            }
            bien = r.contains(protocolo::finalServidor);
        }
    }
    ::close(s);
    return bien;
}

struct Medida {
    qint64 bytes = 0;
    int minutos = 0;
    int fallos = 0;
};

// `minutos` simulated minutes, one push each, with the server's limits scaled to the clock.
Medida medir(const QString& ruta, int usuarios, int minutos, bool porProporcion) {
    ServidorIPs servidor;
    ServidorIPs::Limites l;
    l.consolidacionMs = l.consolidacionMs / escala;
    l.plegadoMaximoMs = l.plegadoMaximoMs / escala;
    l.reposoEdicionMs = 0; // the store was written by this program just now
    if (!porProporcion) {
        l.diarioPorMil = 0; // every minute's journal is worth a fold
    }
    servidor.ponerLimites(l);
    servidor.activar(0, ruta, semillaConfiguracionPorDefecto);
    const quint16 puerto = servidor.puerto();
    Medida m;
    m.minutos = minutos;
    std::atomic<bool> fin{false};
    const qint64 antes = bytesEscritos();
    std::thread cliente([&] {
        for (int i = 0; i < minutos; ++i) {
            const QByteArray u = "U" + QByteArray::number(i * 7919 % usuarios);
            if (!empujar(puerto, u, "198.51.100." + QByteArray::number(i % 250))) {
                ++m.fallos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(60000 / escala));
        }
        fin = true;
    });
    QTimer mirar;
    QObject::connect(&mirar, &QTimer::timeout, [&] {
        if (fin) {
            QCoreApplication::exit(0);
        }
    });
    mirar.start(20);
    QCoreApplication::exec();
    cliente.join();
    m.bytes = bytesEscritos() - antes;
    servidor.desactivar(); // the last fold is not counted
    return m;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int usuarios = 100000;
    int minutos = 120;
    QString carpeta = QDir::tempPath();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--usuarios")) {
            usuarios = args[i + 1].toInt();
        } else if (args[i] == QStringLiteral("--minutos")) {
            minutos = args[i + 1].toInt();
        } else if (args[i] == QStringLiteral("--carpeta")) {
            carpeta = args[i + 1];
        }
    }
    QTemporaryDir dir(carpeta + QStringLiteral("/bench-plegado-XXXXXX"));
    const QString ruta = dir.filePath(QStringLiteral("IPs.ini"));
    {
        AlmacenIPs almacen(ruta, semillaConfiguracionPorDefecto);
        for (int i = 0; i < usuarios; ++i) {
            const QByteArray u = "U" + QByteArray::number(i);
            almacen.registrar(u, "p", "10.0.0." + QByteArray::number(i % 250), "14/12/2008",
                              "18:05:31");
        }
        almacen.guardar();
    }
    const qint64 tamano = QFileInfo(ruta).size();
    std::printf("almacén: %d usuarios, %lld bytes; un envío por minuto, minuto = %d ms\n", usuarios,
                static_cast<long long>(tamano), 60000 / escala);
    const Medida nueva = medir(ruta, usuarios, minutos, true);
    std::printf("con la regla del 1 %% o cada hora: %lld bytes en %d minutos, %.1f kB/min "
                "(%d envíos fallidos)\n",
                static_cast<long long>(nueva.bytes), nueva.minutos,
                double(nueva.bytes) / nueva.minutos / 1000, nueva.fallos);
    const Medida vieja = medir(ruta, usuarios, std::min(minutos, 10), false);
    std::printf("plegando cada minuto: %lld bytes en %d minutos, %.1f kB/min (%d envíos "
                "fallidos)\n",
                static_cast<long long>(vieja.bytes), vieja.minutos,
                double(vieja.bytes) / vieja.minutos / 1000, vieja.fallos);
    return 0;
}
