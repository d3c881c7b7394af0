// Cost of the event log over a long run: appends, saves and memory with the default bound,
// against a log that keeps every line; the cost of the save that ends every check once the
// log is full (time and bytes written per check); and the start-up load of a huge log file.
#include "RegistroSucesos.h"
#include "Resumen.h"
#include "Texto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int lineasAnadidas = 1000000;
constexpr int guardados = 5;
constexpr int comprobaciones = 200;
constexpr int lineasPorComprobacion = 3; // "Obteniendo...", the outcome, and one more

// A field of /proc/self/status ("VmRSS", "VmHWM", in kB) or /proc/self/io ("wchar", bytes).
long long campoProc(const char* fichero, const char* campo) {
    QFile f(QString::fromLatin1(fichero));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefijo = QByteArray(campo) + ':';
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith(prefijo)) {
            return l.mid(prefijo.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

long long memoria(const char* campo) {
    return campoProc("/proc/self/status", campo);
}

// Bytes this process has handed to write() so far.
long long bytesEscritos() {
    return campoProc("/proc/self/io", "wchar");
}

void imprimirMemoria(const char* momento) {
    std::printf("  RSS %-28s %8lld kB (pico %lld kB)\n", momento, memoria("VmRSS"),
                memoria("VmHWM"));
}

QString mensaje(int i) {
    return QStringLiteral(" Dirección IP pública cambiada a 80.%1.%2.%3")
        .arg(i % 256)
        .arg((i / 256) % 256)
        .arg((i / 65536) % 256);
}

void medir(const char* nombre, int maximo, const QString& ruta) {
    std::printf("%s: maximoLineas = %d\n", nombre, maximo);
    imprimirMemoria("antes");
    const long long rssAntes = memoria("VmRSS");
    RegistroSucesos log(nullptr, maximo);
    QElapsedTimer reloj;
    reloj.start();
    for (int i = 0; i < lineasAnadidas; ++i) {
        log.registrarSuceso(mensaje(i));
    }
    const qint64 nsAnadir = reloj.nsecsElapsed();
    std::printf("  %d registrarSuceso          %8.1f ms (%.2f us por linea)\n", lineasAnadidas,
                nsAnadir / 1e6, nsAnadir / 1e3 / lineasAnadidas);
    std::printf("  lineas en memoria              %8d\n", log.numeroLineas());
    imprimirMemoria("tras anadir");
    // What each line held costs: the growth of the resident memory over the lines held.
    std::printf("  memoria por linea retenida     %8.0f bytes (%.0f por linea en el fichero)\n",
                double(memoria("VmRSS") - rssAntes) * 1024 / log.numeroLineas(),
                double(log.bytesLineas()) / log.numeroLineas());
    std::printf("  bytes del log en memoria       %8lld (%.0f por linea)\n",
                static_cast<long long>(log.bytesEnMemoria()),
                double(log.bytesEnMemoria()) / log.numeroLineas());

    std::vector<double> ms;
    for (int i = 0; i < guardados; ++i) {
        reloj.restart();
        log.escribirFichero(ruta);
        ms.push_back(reloj.nsecsElapsed() / 1e6);
    }
    const Resumen r = resumir(ms);
    std::printf("  escribirFichero (mediana de %d) %8.1f ms (min %.1f, max %.1f)\n", guardados,
                r.mediana, r.minimo, r.maximo);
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

// A full log (the default bound) saved once per check, as the check's save does: the time of
// each save and the bytes it hands to the disk.
void medirComprobaciones(const QString& ruta) {
    std::printf("Guardado por comprobacion con el log lleno: %d comprobaciones de %d lineas\n",
                comprobaciones, lineasPorComprobacion);
    RegistroSucesos log;
    for (int i = 0; i < RegistroSucesos::maximoLineasPorDefecto; ++i) {
        log.registrarSuceso(mensaje(i));
    }
    log.escribirFichero(ruta);
    std::vector<double> ms;
    std::vector<double> bytes;
    QElapsedTimer reloj;
    int n = 0;
    for (int c = 0; c < comprobaciones; ++c) {
        for (int k = 0; k < lineasPorComprobacion; ++k) {
            log.registrarSuceso(mensaje(++n));
        }
        const long long antes = bytesEscritos();
        reloj.restart();
        log.escribirFichero(ruta);
        ms.push_back(reloj.nsecsElapsed() / 1e6);
        bytes.push_back(static_cast<double>(bytesEscritos() - antes));
    }
    const Resumen t = resumir(ms);
    const Resumen b = resumir(bytes);
    double total = 0;
    for (double x : bytes) {
        total += x;
    }
    std::printf("  escribirFichero por comprobacion %8.2f ms (min %.2f, max %.2f)\n", t.mediana,
                t.minimo, t.maximo);
    std::printf("  bytes escritos por comprobacion  %8.0f (min %.0f, max %.0f, media %.0f)\n",
                b.mediana, b.minimo, b.maximo, total / comprobaciones);
    std::printf("  tamano del fichero al final      %8lld bytes\n",
                static_cast<long long>(QFileInfo(ruta).size()));
}

// Start-up with a log file of a million lines: the load's time and the memory peak.
void medirCargaGrande(const QString& ruta) {
    {
        QFile f(ruta);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ruta));
            return;
        }
        QByteArray bloque;
        for (int i = 0; i < lineasAnadidas; ++i) {
            bloque += texto::aAnsi(QStringLiteral("15/12/2026 - 17:31:24") + mensaje(i)) + "\r\n";
            if (bloque.size() > (1 << 20)) {
                f.write(bloque);
                bloque.clear();
            }
        }
        f.write(bloque);
    }
    std::printf("Arranque con un log de %d lineas (%lld bytes)\n", lineasAnadidas,
                static_cast<long long>(QFileInfo(ruta).size()));
    imprimirMemoria("antes");
    QElapsedTimer reloj;
    reloj.start();
    RegistroSucesos log;
    log.cargarFichero(ruta);
    std::printf("  cargarFichero                  %8.1f ms (%d lineas)\n",
                reloj.nsecsElapsed() / 1e6, log.numeroLineas());
    imprimirMemoria("con el log cargado");
}

} // namespace

// Each case runs in its own process so its memory figures start from the same point.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString caso = app.arguments().value(1);
    if (caso.isEmpty()) {
        for (const QString& c : {QStringLiteral("limitado"), QStringLiteral("completo"),
                                 QStringLiteral("comprobaciones"), QStringLiteral("carga")}) {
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
    const QString ruta = dir.filePath(QStringLiteral("log.txt"));
    if (caso == QLatin1String("limitado")) {
        medir("Con limite (por defecto)", RegistroSucesos::maximoLineasPorDefecto, ruta);
    } else if (caso == QLatin1String("completo")) {
        medir("Sin limite efectivo", lineasAnadidas + 1, ruta);
    } else if (caso == QLatin1String("comprobaciones")) {
        medirComprobaciones(ruta);
    } else {
        medirCargaGrande(ruta);
    }
    std::fflush(stdout);
    return 0;
}
