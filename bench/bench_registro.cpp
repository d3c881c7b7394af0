// Cost of the event log over a long run: appends, saves and memory with the default bound,
// against a log that keeps every line.
#include "RegistroSucesos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int lineasAnadidas = 1000000;
constexpr int guardados = 5;

// "VmRSS" / "VmHWM" of /proc/self/status, in kB.
long memoria(const char* campo) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefijo = QByteArray(campo) + ':';
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith(prefijo)) {
            return l.mid(prefijo.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

void imprimirMemoria(const char* momento) {
    std::printf("  RSS %-28s %8ld kB (pico %ld kB)\n", momento, memoria("VmRSS"), memoria("VmHWM"));
}

void medir(const char* nombre, int maximo, const QString& ruta) {
    std::printf("%s: maximoLineas = %d\n", nombre, maximo);
    imprimirMemoria("antes");
    RegistroSucesos log(nullptr, maximo);
    QElapsedTimer reloj;
    reloj.start();
    for (int i = 0; i < lineasAnadidas; ++i) {
        log.registrarSuceso(QStringLiteral(" Dirección IP pública cambiada a 80.%1.%2.%3")
                                .arg(i % 256)
                                .arg((i / 256) % 256)
                                .arg((i / 65536) % 256));
    }
    const qint64 nsAnadir = reloj.nsecsElapsed();
    std::printf("  %d registrarSuceso          %8.1f ms (%.2f us por linea)\n", lineasAnadidas,
                nsAnadir / 1e6, nsAnadir / 1e3 / lineasAnadidas);
    std::printf("  lineas en memoria              %8d\n", log.numeroLineas());
    imprimirMemoria("tras anadir");

    std::vector<double> ms;
    for (int i = 0; i < guardados; ++i) {
        reloj.restart();
        log.escribirFichero(ruta);
        ms.push_back(reloj.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  escribirFichero (mediana de %d) %8.1f ms (min %.1f, max %.1f)\n", guardados,
                ms[ms.size() / 2], ms.front(), ms.back());
    std::printf("  tamano del fichero             %8lld bytes\n",
                static_cast<long long>(QFileInfo(ruta).size()));
    imprimirMemoria("tras guardar");

    reloj.restart();
    RegistroSucesos cargado(nullptr, maximo);
    cargado.cargarFichero(ruta);
    std::printf("  cargarFichero                  %8.1f ms (%d lineas)\n",
                reloj.nsecsElapsed() / 1e6, cargado.numeroLineas());
    imprimirMemoria("con el log cargado");
}

} // namespace

// Each case runs in its own process so its memory figures start from the same point.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString caso = app.arguments().value(1);
    if (caso.isEmpty()) {
        for (const QString& c : {QStringLiteral("limitado"), QStringLiteral("completo")}) {
            QProcess hijo;
            hijo.setProcessChannelMode(QProcess::ForwardedChannels);
            hijo.start(QCoreApplication::applicationFilePath(), {c});
            if (!hijo.waitForFinished(600000) || hijo.exitCode() != 0) {
                std::fprintf(stderr, "case %s failed\n", qPrintable(c));
                return 1;
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    if (caso == QLatin1String("limitado")) {
        medir("Con limite (por defecto)", RegistroSucesos::maximoLineasPorDefecto,
              dir.filePath(QStringLiteral("log.txt")));
    } else {
        medir("Sin limite efectivo", lineasAnadidas + 1, dir.filePath(QStringLiteral("log.txt")));
    }
    std::fflush(stdout);
    return 0;
}
