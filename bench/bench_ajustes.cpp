// Cost of a large settings file: the start-up (settings load and options restored, as the main
// window does it), the load alone, and the save that ends every check.
//
// Usage: bench_ajustes [--kb N] [--veces N]
//   --kb     size of the settings file in KiB (default 5120): the program's own sections
//            after many sections of other keys, as a file that collects an IP store's users
//   --veces  loads and saves timed (default 5)
#include "AplicacionPellumbra.h"
#include "Configuracion.h"
#include "FicheroIni.h"
#include "Resumen.h"
#include "Texto.h"
#include "UnidadMenuPrincipal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Returns the first whitespace-separated number after "campo:" on the first line that begins with
// it, so "VmHWM:   51234 kB" gives 51234. Returns -1 when the file cannot be opened or no line
// matches.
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

QByteArray ficheroGrande(qint64 bytes) {
    QByteArray d;
    d.reserve(bytes + 4096);
    // Whole user sections are appended until the size reaches `bytes`, so the result can exceed it
    // by up to one section. The extra 4096 reserved bytes leave room for that overrun and the tail
    // added below.
    for (int i = 0; d.size() < bytes; ++i) {
        d += "[Usuario " + QByteArray::number(i) + "]\r\nIP=10." + QByteArray::number(i % 256) +
             ".0.1\r\nContrase\xF1"
             "a=clave" +
             QByteArray::number(i) + "\r\nFecha=15/12/2026 17:31:24\r\n";
    }
    // The program's own sections come after all the filler, so any read of them has to get through
    // the whole file. The IP value here is the one main checks after each load.
    d += "[Configuraci\xF3n]\r\nIP P\xFA"
         "blica=203.0.113.7\r\nIntervalo de comprobaci\xF3n=600\r\nPing=0\r\n"
         "[Log]\r\nGuardar en fichero=0\r\n"
         "[Obtener IP]\r\nWeb=http://127.0.0.1:9/ip.php\r\nTexto a buscar=Su IP: -\r\n";
    return d;
}

void imprimir(const char* nombre, const Resumen& r) {
    std::printf("  %-34s %10.1f %10.1f %10.1f ms\n", nombre, r.mediana, r.minimo, r.maximo);
}

} // namespace

int main(int argc, char** argv) {
    AplicacionPellumbra app(argc, argv);
    qint64 kb = 5120;
    int veces = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // A flag counts only if a value follows it; `++i` consumes that value. A flag without a
        // value, an unknown word, or a non-numeric or non-positive number ends the run with status
        // 2.
        bool ok = i + 1 < args.size();
        if (ok && args[i] == QLatin1String("--kb")) {
            kb = args[++i].toLongLong(&ok);
        } else if (ok && args[i] == QLatin1String("--veces")) {
            veces = args[++i].toInt(&ok);
        } else {
            ok = false;
        }
        if (!ok || kb <= 0 || veces <= 0) {
            std::fprintf(stderr, "usage: bench_ajustes [--kb N] [--veces N]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    TformMenuPrincipal::Entorno entorno;
    // The executable path only has to exist as a name inside the temporary folder. RutasPrograma
    // derives the settings path from it, so the large file is written where the window will look.
    entorno.rutaEjecutable = dir.filePath(QStringLiteral("pellumbra-publica"));
    entorno.rutas = RutasPrograma::para(entorno.rutaEjecutable);
    {
        QFile f(entorno.rutas.ini);
        const QByteArray datos = ficheroGrande(kb * 1024);
        if (!f.open(QIODevice::WriteOnly) || f.write(datos) != datos.size()) {
            std::fprintf(stderr, "cannot write the settings file\n");
            return 1;
        }
    }
    std::printf("Fichero de ajustes de %lld bytes\n",
                static_cast<long long>(QFileInfo(entorno.rutas.ini).size()));

    std::vector<double> arranque;
    std::vector<double> carga;
    std::vector<double> guardado;
    std::vector<double> primera;
    long long bytesGuardado = 0;
    QElapsedTimer reloj;
    for (int i = 0; i < veces; ++i) {
        reloj.start();
        // Constructing the window includes loading the settings and restoring its options. The
        // window lives until the end of this pass, so it is still available for the timed save
        // below.
        TformMenuPrincipal ventana(entorno);
        arranque.push_back(reloj.nsecsElapsed() / 1e6);

        reloj.restart();
        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(entorno.rutas.ini), entorno.rutas, c);
        carga.push_back(reloj.nsecsElapsed() / 1e6);
        // The check confirms the load reached the sections placed after the filler. Without it, a
        // load that stopped early would still produce a timing.
        if (c.ipActual != QLatin1String("203.0.113.7")) {
            std::fprintf(stderr, "the settings were not read back\n");
            return 1;
        }

        // A copy under a new name: its first read parses it.
        const QString copia = dir.filePath(QStringLiteral("copia%1.ini").arg(i));
        QFile::copy(entorno.rutas.ini, copia);
        reloj.restart();
        FicheroIni(copia).leerTexto(seccion::configuracion, QStringLiteral("IP Pública"));
        primera.push_back(reloj.nsecsElapsed() / 1e6);
        QFile::remove(copia);

        // wchar counts the bytes this process has passed to write calls. Taking the difference
        // around the save gives what one save wrote; only the last pass's figure is printed.
        const long long antes = campoProc("/proc/self/io", "wchar");
        reloj.restart();
        ventana.actGuardarConfiguracionExecute();
        guardado.push_back(reloj.nsecsElapsed() / 1e6);
        bytesGuardado = campoProc("/proc/self/io", "wchar") - antes;
    }
    std::printf("  %-34s %10s %10s %10s\n", "", "mediana", "min", "max");
    imprimir("ventana principal creada", resumir(arranque));
    imprimir("leerConfiguracion", resumir(carga));
    imprimir("primera lectura de una copia", resumir(primera));
    imprimir("actGuardarConfiguracionExecute", resumir(guardado));
    std::printf("  bytes escritos por guardado        %10lld\n", bytesGuardado);
    // VmHWM is the peak resident memory, in kB, over the whole run, including every window, load
    // and copy made above.
    std::printf("  RSS pico                           %10lld kB\n",
                campoProc("/proc/self/status", "VmHWM"));
    return 0;
}
