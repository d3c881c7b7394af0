// The IP server under load: a load generator on loopback against the server in a process of
// its own, with 1,000, 10,000 and 100,000 users in the store and 50 connections at a time.
// Each conversation is whole (command and "PASOFINAL", without the client's pauses): a fetch
// waits for its "PASOIP" and its "PASOFINALSERVIDOR", a push for the "PASOFINALSERVIDOR" that
// follows its write to disk. Prints conversations per second, p50/p99 latency and the server's
// resident memory.
//
//   bench_servidorips [--usuarios 1000,10000,100000] [--segundos 5] [--conexiones 50]
//                     [--carpeta DIR]
// (--servidor FICHERO is the child's own mode.)
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "Errores.h"
#include "Protocolo.h"
#include "Resumen.h"
#include "ServidorIPs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const std::uint32_t semilla = semillaConfiguracionPorDefecto;

int servidor(const QString& fichero) {
    ServidorIPs s;
    ServidorIPs::Limites l;
    l.conexionesPorDireccion = 512; // every client of the benchmark is 127.0.0.1
    s.ponerLimites(l);
    s.activar(0, fichero, semilla);
    std::printf("%u\n", unsigned(s.puerto()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

QString nombre(int i) {
    return QStringLiteral("USUARIO%1").arg(i);
}

void crearAlmacen(const QString& ruta, int usuarios) {
    QFile::remove(ruta);
    AlmacenIPs a(ruta, semilla);
    for (int i = 0; i < usuarios; ++i) {
        a.registrar(nombre(i).toLatin1(), "clave" + QByteArray::number(i % 97), "192.0.2.1",
                    "15/12/2026", "22:00:00");
    }
    a.guardar();
}

qint64 memoria(qint64 pid, const char* campo) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith(campo)) {
            return l.mid(qstrlen(campo)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// User plus system CPU time of a process, in milliseconds.
double cpuMs(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray s = f.readAll();
    const QList<QByteArray> campos = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double ticks = campos.value(11).toDouble() + campos.value(12).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Resultado {
    double porSegundo = 0;
    double p50 = 0, p99 = 0;
    int hechas = 0, fallidas = 0;
};

// Runs conversations on `conexiones` sockets at once for `segundos`.
Resultado cargar(quint16 puerto, int usuarios, bool envios, int conexiones, double segundos) {
    std::vector<double> latencias;
    Resultado r;
    QElapsedTimer total;
    total.start();
    const qint64 fin = qint64(segundos * 1000);
    int activas = 0;
    QEventLoop bucle;
    std::function<void()> lanzar = [&] {
        if (total.elapsed() >= fin) {
            if (activas == 0) {
                bucle.quit();
            }
            return;
        }
        ++activas;
        auto* s = new QTcpSocket;
        auto* reloj = new QElapsedTimer;
        auto* recibido = new QByteArray;
        const int u = QRandomGenerator::global()->bounded(usuarios);
        const QString usuario = nombre(u);
        const QString clave = QStringLiteral("clave%1").arg(u % 97);
        const QByteArray mensaje =
            envios ? protocolo::mensajeDatos(usuario, QStringLiteral("198.51.100.%1").arg(u % 250),
                                             clave)
                   : protocolo::mensajeObtenerIP(usuario, clave);
        const qsizetype esperado = protocolo::finalServidor.size() + (envios ? 0 : 54);
        reloj->start();
        auto terminar = [&, s, reloj, recibido](bool bien) {
            if (bien) {
                latencias.push_back(reloj->nsecsElapsed() / 1e6);
                ++r.hechas;
            } else {
                ++r.fallidas;
            }
            s->disconnect();
            s->abort();
            s->deleteLater();
            delete reloj;
            delete recibido;
            --activas;
            QTimer::singleShot(0, lanzar);
        };
        QObject::connect(s, &QTcpSocket::connected, [s, mensaje, usuario] {
            s->write(mensaje + protocolo::mensajeFinal(usuario));
        });
        QObject::connect(s, &QTcpSocket::readyRead, [s, recibido, esperado, terminar] {
            *recibido += s->readAll();
            if (recibido->size() >= esperado) {
                terminar(recibido->endsWith(protocolo::finalServidor));
            }
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, [terminar] { terminar(false); });
        s->connectToHost(QHostAddress::LocalHost, puerto);
    };
    for (int i = 0; i < conexiones; ++i) {
        lanzar();
    }
    bucle.exec();
    const double s = total.elapsed() / 1000.0;
    r.porSegundo = r.hechas / s;
    std::sort(latencias.begin(), latencias.end());
    if (!latencias.empty()) {
        r.p50 = latencias[latencias.size() / 2];
        r.p99 = latencias[std::min(latencias.size() - 1, size_t(latencias.size() * 0.99))];
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    auto valor = [&](const QString& nombreArg, const QString& defecto) {
        const int i = int(args.indexOf(nombreArg));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : defecto;
    };
    if (args.contains(QStringLiteral("--servidor"))) {
        try {
            return servidor(valor(QStringLiteral("--servidor"), {}));
        } catch (const ErrorPellumbra& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.mensaje()));
            return 1;
        }
    }
    const double segundos = valor(QStringLiteral("--segundos"), QStringLiteral("5")).toDouble();
    const int conexiones = valor(QStringLiteral("--conexiones"), QStringLiteral("50")).toInt();
    QTemporaryDir temporal;
    const QString carpeta = valor(QStringLiteral("--carpeta"), temporal.path());
    std::printf("Loopback, %d connections at a time, %.0f s per measurement; store in %s\n",
                conexiones, segundos, qPrintable(carpeta));
    std::printf("Machine: load average %s", qPrintable(QString::fromLatin1([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    f.open(QIODevice::ReadOnly);
                    return f.readAll();
                }())));
    // "srv CPU/conv": the server's own CPU time per conversation, which the machine's load
    // does not inflate the way it does the wall-clock rates.
    std::printf("%9s %6s %10s %9s %9s %7s %14s %12s %12s\n", "users", "kind", "conv/s", "p50 ms",
                "p99 ms", "failed", "srv CPU/conv", "VmRSS kB", "VmHWM kB");
    for (const QString& n :
         valor(QStringLiteral("--usuarios"), QStringLiteral("1000,10000,100000")).split(',')) {
        const int usuarios = n.toInt();
        const QString ruta = carpeta + QStringLiteral("/IPs-bench.ini");
        crearAlmacen(ruta, usuarios);
        QProcess hijo;
        hijo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hijo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--servidor"), ruta});
        if (!hijo.waitForReadyRead(30000)) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        const quint16 puerto = quint16(hijo.readLine().trimmed().toUInt());
        // The first message parses the store; not part of the figures.
        cargar(puerto, usuarios, false, 1, 0.2);
        for (bool envios : {false, true}) {
            const double cpuAntes = cpuMs(hijo.processId());
            const Resultado r = cargar(puerto, usuarios, envios, conexiones, segundos);
            const double cpu = cpuMs(hijo.processId()) - cpuAntes;
            std::printf("%9d %6s %10.0f %9.2f %9.2f %7d %11.1f us %12lld %12lld\n", usuarios,
                        envios ? "push" : "fetch", r.porSegundo, r.p50, r.p99, r.fallidas,
                        r.hechas ? cpu * 1000.0 / r.hechas : 0.0,
                        memoria(hijo.processId(), "VmRSS:"), memoria(hijo.processId(), "VmHWM:"));
            std::fflush(stdout);
        }
        hijo.kill();
        hijo.waitForFinished(5000);
        QFile::remove(ruta);
    }
    return 0;
}
