// Start-up of the program: the time from process start to the main window on screen, then the
// resident memory of the started program and the CPU it uses while it sits idle.
//
// The time to the window is measured on this executable run as a child (--hijo): it links the
// same `app` library and starts exactly as the program's entry does, and prints a monotonic
// time stamp at each stage. The parent takes the clock just before it starts the child, so the
// figures include exec and the loading of the shared libraries. Memory and idle CPU are read
// from /proc for the real program binary, once with its window shown and once hidden.
//
// The same figures are taken, in the same run and in turns, of an empty Qt Widgets window
// built the same way (ventana_vacia), and the program's are given as ratios to them.
//
// Usage: bench_arranque [--programa RUTA] [--vacia RUTA] [--ejecuciones N] [--reposo SEGUNDOS]
//   --programa     the program binary (default ../bin/pellumbra-publica beside this one)
//   --vacia        the empty window (default ventana_vacia beside this one)
//   --ejecuciones  start-ups timed (default 10)
//   --reposo       how long the idle program is watched (default 60 s)
#include "Marcas.h"

#include "AplicacionPellumbra.h"
#include "Configuracion.h"
#include "Constantes.h"
#include "FicheroIni.h"
#include "InstanciaUnica.h"
#include "Resumen.h"
#include "SenalesUnix.h"
#include "UnidadMenuPrincipal.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int msEsperaHijo = 20000;     // one timed start-up, child start to child exit
constexpr int msAntesDeMedir = 2000;    // start-up of the real program before memory is read
constexpr int msEsperaTerminar = 10000; // SIGTERM to exit, before kill -9

// ---------------------------------------------------------------------------------------------
// Child: the program's start-up, with time stamps

// Stamps the first Show event of the main window and the first expose of its native window;
// the expose is stamped on the next loop turn, once the window has painted its first frame.
class Observador : public QObject {
public:
    explicit Observador(TformMenuPrincipal& ventana) : ventana_(ventana) {}

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        if (!visto_ && objeto == &ventana_ && evento->type() == QEvent::Show) {
            visto_ = true;
            marca("mostrada", ahoraNs());
        } else if (!expuesto_ && evento->type() == QEvent::Expose &&
                   objeto == ventana_.windowHandle() && ventana_.windowHandle()->isExposed()) {
            expuesto_ = true;
            QTimer::singleShot(0, &ventana_, [this] {
                marca("pintada", ahoraNs());
                ventana_.close();
            });
        }
        return QObject::eventFilter(objeto, evento);
    }

private:
    TformMenuPrincipal& ventana_;
    bool visto_ = false;
    bool expuesto_ = false;
};

int hijo(int argc, char** argv, qint64 nsMain) {
    marca("main", nsMain);
    AplicacionPellumbra aplicacion(argc, argv);
    marca("aplicacion", ahoraNs());

    InstanciaUnica instancia(tituloAplicacion);
    if (!instancia.adquirir()) {
        std::fprintf(stderr, "another copy holds the single-instance lock\n");
        return 2;
    }
    TformMenuPrincipal formMenuPrincipal(TformMenuPrincipal::Entorno::delPrograma());
    marca("creada", ahoraNs());
    if (formMenuPrincipal.terminarAlIniciar() || !formMenuPrincipal.mostrarAlIniciar()) {
        std::fprintf(stderr, "the settings do not show the window at start-up\n");
        return 2;
    }
    SenalesUnix senales([&formMenuPrincipal] { formMenuPrincipal.close(); });
    Observador observador(formMenuPrincipal);
    aplicacion.installEventFilter(&observador);
    QTimer::singleShot(msEsperaHijo / 2, &aplicacion, [] {
        std::fprintf(stderr, "the window was never exposed\n");
        QCoreApplication::exit(3);
    });
    formMenuPrincipal.show();
    return aplicacion.exec();
}

// ---------------------------------------------------------------------------------------------
// Parent

struct Opciones {
    QString programa;
    QString vacia;
    int ejecuciones = 10;
    int reposo = 60;
};

std::optional<Opciones> leerOpciones(const QStringList& args) {
    Opciones o;
    o.programa = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                 QStringLiteral("/../bin/pellumbra-publica"));
    o.vacia = QCoreApplication::applicationDirPath() + QStringLiteral("/ventana_vacia");
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool conValor = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--programa") && conValor) {
            o.programa = args[++i];
        } else if (a == QLatin1String("--vacia") && conValor) {
            o.vacia = args[++i];
        } else if (a == QLatin1String("--ejecuciones") && conValor) {
            o.ejecuciones = args[++i].toInt(&ok);
            ok = ok && o.ejecuciones > 0;
        } else if (a == QLatin1String("--reposo") && conValor) {
            o.reposo = args[++i].toInt(&ok);
            ok = ok && o.reposo > 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: bench_arranque [--programa PATH] [--vacia PATH] "
                                 "[--ejecuciones N] [--reposo SECONDS]\n");
            return std::nullopt;
        }
    }
    return o;
}

// A fresh folder with a copy of `original` and private runtime and config folders, and the
// environment that points the copy at them, without a display.
struct Carpeta {
    QTemporaryDir dir;
    QString copia;
    QProcessEnvironment entorno;

    bool preparar(const QString& original) {
        if (!dir.isValid() || !QDir().mkdir(dir.filePath(QStringLiteral("runtime")))) {
            return false;
        }
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        copia = dir.filePath(QFileInfo(original).fileName());
        if (!QFile::copy(original, copia)) {
            return false;
        }
        entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        return true;
    }
};

void terminarOMatar(QProcess& p) {
    if (p.state() == QProcess::NotRunning) {
        return;
    }
    p.terminate();
    if (!p.waitForFinished(msEsperaTerminar)) {
        p.kill();
        p.waitForFinished(msEsperaTerminar);
    }
}

const char* const etapas[] = {"main", "aplicacion", "creada", "mostrada", "pintada"};
const char* const descripcionEtapas[] = {"entrada en main()", "QApplication creada",
                                         "ventana construida", "show() (evento Show)",
                                         "primer fotograma (expose)"};

// One timed start-up of `ejecutable` (copied into a fresh folder) with `argumentos`:
// milliseconds from just before the start of the child to each stage.
std::optional<std::map<QString, double>> arranqueCronometrado(const QString& ejecutable,
                                                              const QStringList& argumentos) {
    Carpeta c;
    if (!c.preparar(ejecutable)) {
        std::fprintf(stderr, "cannot prepare the temporary folder\n");
        return std::nullopt;
    }
    QProcess p;
    p.setProcessEnvironment(c.entorno);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 inicio = ahoraNs();
    p.start(c.copia, argumentos);
    if (!p.waitForFinished(msEsperaHijo)) {
        std::fprintf(stderr, "the child did not finish in time\n");
        p.kill();
        p.waitForFinished(msEsperaTerminar);
        return std::nullopt;
    }
    const QByteArray errores = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "the child failed (exit %d): %s\n", p.exitCode(), errores.constData());
        return std::nullopt;
    }
    std::map<QString, double> ms;
    for (const QByteArray& linea : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> partes = linea.trimmed().split(' ');
        if (partes.size() == 3 && partes[0] == "marca") {
            ms[QString::fromLatin1(partes[1])] = (partes[2].toLongLong() - inicio) / 1e6;
        }
    }
    for (const char* e : etapas) {
        if (!ms.count(QString::fromLatin1(e))) {
            std::fprintf(stderr, "the child did not report the stage %s\n", e);
            return std::nullopt;
        }
    }
    return ms;
}

void imprimirEtapas(const char* titulo, int ejecuciones,
                    std::map<QString, std::vector<double>>& porEtapa) {
    std::printf("%s (%d ejecuciones, ms desde el inicio del proceso)\n", titulo, ejecuciones);
    std::printf("  %-28s %9s %9s %9s\n", "etapa", "mediana", "min", "max");
    for (size_t i = 0; i < std::size(etapas); ++i) {
        const Resumen r = resumir(porEtapa[QString::fromLatin1(etapas[i])]);
        std::printf("  %-28s %9.1f %9.1f %9.1f\n", descripcionEtapas[i], r.mediana, r.minimo,
                    r.maximo);
    }
}

// The program's start-up and the empty window's, in turns so that a change of load reaches
// both alike; then the ratio of their first-frame medians.
bool medirArranque(int ejecuciones, const QString& vacia) {
    std::map<QString, std::vector<double>> programa;
    std::map<QString, std::vector<double>> suelo;
    for (int i = 0; i < ejecuciones; ++i) {
        const auto ms = arranqueCronometrado(QCoreApplication::applicationFilePath(),
                                             {QStringLiteral("--hijo")});
        const auto msVacia = arranqueCronometrado(vacia, {});
        if (!ms || !msVacia) {
            return false;
        }
        for (const auto& [etapa, valor] : *ms) {
            programa[etapa].push_back(valor);
        }
        for (const auto& [etapa, valor] : *msVacia) {
            suelo[etapa].push_back(valor);
        }
    }
    imprimirEtapas("Arranque hasta la ventana mostrada", ejecuciones, programa);
    imprimirEtapas("Ventana vacía de Qt, la misma compilación", ejecuciones, suelo);
    const double p = resumir(programa[QStringLiteral("pintada")]).mediana;
    const double v = resumir(suelo[QStringLiteral("pintada")]).mediana;
    std::printf("  primer fotograma: programa %.1f ms, ventana vacía %.1f ms, razón %.2f\n", p, v,
                p / v);
    std::fflush(stdout);
    return true;
}

std::map<QByteArray, long> camposProc(const QString& ruta);

// Resident memory of the empty window 2 s after its start, in kB (VmRSS, Pss); nullopt on
// failure.
std::optional<std::pair<long, long>> memoriaVacia(const QString& vacia) {
    Carpeta c;
    if (!c.preparar(vacia)) {
        return std::nullopt;
    }
    QProcess p;
    p.setProcessEnvironment(c.entorno);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(c.copia, {QStringLiteral("--quedarse")});
    if (!p.waitForStarted(msEsperaTerminar) || p.waitForFinished(msAntesDeMedir)) {
        return std::nullopt;
    }
    const qint64 pid = p.processId();
    auto estado = camposProc(QStringLiteral("/proc/%1/status").arg(pid));
    auto resumen = camposProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    terminarOMatar(p);
    return std::pair{estado["VmRSS"], resumen["Pss"]};
}

// Lines "Name:   value ..." of a /proc file, by name.
std::map<QByteArray, long> camposProc(const QString& ruta) {
    std::map<QByteArray, long> campos;
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) {
        return campos;
    }
    for (const QByteArray& l : f.readAll().split('\n')) {
        const qsizetype dosPuntos = l.indexOf(':');
        if (dosPuntos > 0) {
            campos[l.left(dosPuntos)] = l.mid(dosPuntos + 1).trimmed().split(' ').value(0).toLong();
        }
    }
    return campos;
}

// utime + stime of the whole process, in clock ticks; -1 when unreadable.
long ticksCPU(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray stat = f.readAll();
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const QList<QByteArray> campos = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (campos.size() < 13) {
        return -1;
    }
    return campos[11].toLong() + campos[12].toLong(); // fields 14 and 15 of stat
}

// Context switches of each thread of the process, by thread id: each one is a wake-up.
struct Cambios {
    long voluntarios = 0;
    long forzados = 0;
};

std::map<QString, Cambios> cambiosContexto(qint64 pid) {
    std::map<QString, Cambios> porHilo;
    const QDir tareas(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : tareas.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        auto campos = camposProc(tareas.filePath(t + QStringLiteral("/status")));
        porHilo[t] = {campos["voluntary_ctxt_switches"], campos["nonvoluntary_ctxt_switches"]};
    }
    return porHilo;
}

// The switches between two readings, of the threads alive at the second one (a thread that
// ended in between takes its count with it).
Cambios diferencia(const std::map<QString, Cambios>& antes,
                   const std::map<QString, Cambios>& despues) {
    Cambios d;
    for (const auto& [hilo, c] : despues) {
        const auto previo = antes.find(hilo);
        const Cambios base = previo != antes.end() ? previo->second : Cambios{};
        d.voluntarios += c.voluntarios - base.voluntarios;
        d.forzados += c.forzados - base.forzados;
    }
    return d;
}

// The idle program, shown (the line edit that has the focus blinks its text cursor) or, with
// "Ocultar al iniciar", hidden from the start.
bool medirReposo(const QString& programa, int segundos, bool oculta, long* rss = nullptr) {
    if (!QFileInfo(programa).isExecutable()) {
        std::fprintf(stderr, "no program at %s (use --programa)\n", qPrintable(programa));
        return false;
    }
    Carpeta c;
    if (!c.preparar(programa)) {
        std::fprintf(stderr, "cannot prepare the temporary folder\n");
        return false;
    }
    const QString ini = RutasPrograma::para(c.copia).ini;
    if (oculta) {
        FicheroIni(ini).escribirBooleano(seccion::configuracion,
                                         QStringLiteral("Ocultar al iniciar"), true);
    }
    QProcess p;
    p.setProcessEnvironment(c.entorno);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(c.copia, {});
    if (!p.waitForStarted(msEsperaTerminar)) {
        std::fprintf(stderr, "the program did not start\n");
        return false;
    }
    if (p.waitForFinished(msAntesDeMedir)) {
        std::fprintf(stderr, "the program ended during its start-up (exit %d)\n", p.exitCode());
        return false;
    }
    const qint64 pid = p.processId();
    const QString bloqueo =
        c.dir.filePath(QStringLiteral("runtime/") + tituloAplicacion + QStringLiteral(".lock"));
    if (!QFile::exists(bloqueo)) {
        std::fprintf(stderr, "the program holds no single-instance lock after %d ms\n",
                     msAntesDeMedir);
        terminarOMatar(p);
        return false;
    }

    auto estado = camposProc(QStringLiteral("/proc/%1/status").arg(pid));
    auto resumen = camposProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rss) {
        *rss = estado["VmRSS"];
    }
    const long ticksAntes = ticksCPU(pid);
    const auto cambiosAntes = cambiosContexto(pid);

    const bool terminoAntes = p.waitForFinished(segundos * 1000);
    const long ticksDespues = ticksCPU(pid);
    const auto cambiosDespues = cambiosContexto(pid);
    if (terminoAntes || ticksAntes < 0 || ticksDespues < 0) {
        std::fprintf(stderr, "the program ended while idle (exit %d)\n", p.exitCode());
        return false;
    }
    const long hz = sysconf(_SC_CLK_TCK);
    std::printf("Programa en reposo (%s, %s, temporizador apagado)\n",
                qPrintable(QFileInfo(programa).fileName()),
                oculta ? "oculto al iniciar" : "ajustes por defecto, ventana mostrada");
    std::printf("  memoria %d ms tras el inicio:\n", msAntesDeMedir);
    std::printf("    VmRSS  %8ld kB (anonima %ld kB, ficheros %ld kB, compartida %ld kB)\n",
                estado["VmRSS"], estado["RssAnon"], estado["RssFile"], estado["RssShmem"]);
    std::printf("    Pss    %8ld kB (paginas compartidas repartidas entre procesos)\n",
                resumen["Pss"]);
    std::printf("    VmHWM  %8ld kB (pico), hilos %ld\n", estado["VmHWM"], estado["Threads"]);
    const long ticks = ticksDespues - ticksAntes;
    std::printf("  CPU en %d s de reposo: %ld ticks = %.3f s (%ld ticks por segundo)\n", segundos,
                ticks, static_cast<double>(ticks) / hz, hz);
    const Cambios cambios = diferencia(cambiosAntes, cambiosDespues);
    std::printf("  cambios de contexto en el reposo: %ld voluntarios (%.1f por segundo), %ld "
                "involuntarios; hilos %zu al empezar, %zu al acabar\n",
                cambios.voluntarios, static_cast<double>(cambios.voluntarios) / segundos,
                cambios.forzados, cambiosAntes.size(), cambiosDespues.size());

    // SIGTERM closes the window as "Salir" does: the settings are saved, the process ends.
    p.terminate();
    if (!p.waitForFinished(msEsperaTerminar)) {
        std::fprintf(stderr, "the program did not end on SIGTERM; killed\n");
        p.kill();
        p.waitForFinished(msEsperaTerminar);
        return false;
    }
    // The save writes every option of the window; "Ping" is one the program never writes at
    // start-up.
    const bool guardado =
        FicheroIni(ini).leerEntero(seccion::configuracion, QStringLiteral("Ping"), -1) != -1;
    std::printf("  SIGTERM: salida %d, ajustes %s\n", p.exitCode(),
                guardado ? "guardados" : "NO guardados");
    std::fflush(stdout);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && guardado;
}

} // namespace

int main(int argc, char** argv) {
    const qint64 nsMain = ahoraNs();
    if (argc == 2 && std::strcmp(argv[1], "--hijo") == 0) {
        return hijo(argc, argv, nsMain);
    }
    QCoreApplication app(argc, argv);
    const auto opciones = leerOpciones(app.arguments());
    if (!opciones) {
        return 2;
    }
    if (!QFileInfo(opciones->vacia).isExecutable()) {
        std::fprintf(stderr, "no empty window at %s (use --vacia)\n", qPrintable(opciones->vacia));
        return 2;
    }
    if (!medirArranque(opciones->ejecuciones, opciones->vacia)) {
        return 1;
    }
    long rssMostrada = 0;
    for (const bool oculta : {false, true}) {
        std::printf("\n");
        if (!medirReposo(opciones->programa, opciones->reposo, oculta,
                         oculta ? nullptr : &rssMostrada)) {
            return 1;
        }
    }
    const auto vacia = memoriaVacia(opciones->vacia);
    if (!vacia) {
        std::fprintf(stderr, "the empty window did not stay up\n");
        return 1;
    }
    std::printf("\nVentana vacía de Qt en reposo: VmRSS %ld kB, Pss %ld kB; el programa con su "
                "ventana mostrada, %+ld kB (%+.1f MB)\n",
                vacia->first, vacia->second, rssMostrada - vacia->first,
                (rssMostrada - vacia->first) / 1024.0);
    return 0;
}
