// Start-up of the program: the time from process start to the main window on screen, then the
// resident memory of the started program and the CPU it uses while it sits idle.
//
// The time to the window is measured on this executable run as a child (--hijo): it links the
// same `app` library and runs the program's own entry, ejecutarPellumbra (the one the program's
// main() runs: Qt's translations, single-instance lock, data module, main window), with a hook
// that prints a monotonic time stamp at each stage and the CPU time used by the first frame.
// The parent takes the clock just before it starts the child, so the figures include exec and
// the loading of the shared libraries. This runs without a display and on a private X display
// (Xvfb with openbox as the window manager). Memory and idle CPU are read from /proc for the
// real program binary, once with its window shown and once hidden.
//
// The same figures are taken, in the same run and in turns, of an empty Qt Widgets window
// built the same way (ventana_vacia), and the program's are given as ratios to them.
//
// Usage: bench_arranque [--programa RUTA] [--vacia RUTA] [--ejecuciones N] [--reposo SEGUNDOS]
//                       [--sin-x] [--solo-arranque]
//   --programa       the program binary (default ../bin/pellumbra-publica beside this one)
//   --vacia          the empty window (default ventana_vacia beside this one)
//   --ejecuciones    start-ups timed on each platform (default 10)
//   --reposo         how long the idle program is watched (default 60 s)
//   --sin-x          the start-up without a display only
//   --solo-arranque  the start-up figures only, without memory and idle CPU
#include "Marcas.h"

#include "Configuracion.h"
#include "Constantes.h"
#include "Entrada.h"
#include "FicheroIni.h"
#include "PantallaX.h"
#include "Resumen.h"
#include "UnidadMenuPrincipal.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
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

constexpr int msEsperaHijo = 20000;      // one timed start-up, child start to child exit
constexpr int msAntesDeMedir = 2000;     // start-up of the real program before memory is read
constexpr int msEsperaTerminar = 10000;  // SIGTERM to exit, before kill -9
constexpr int msEsperaValgrind = 120000; // one start-up under callgrind

// ---------------------------------------------------------------------------------------------
// Child: the program's start-up, with time stamps

// Stamps the first Show event of the main window and the first expose of its native window;
// the expose is stamped on the next loop turn, once the window has painted its first frame,
// with the CPU time the process has used so far. Then the window is closed, as "Salir" does.
class Observador : public QObject {
public:
    explicit Observador(TformMenuPrincipal& ventana) : QObject(&ventana), ventana_(ventana) {}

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
                marcaCPU();
                QCoreApplication::instance()->removeEventFilter(this);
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

// The program's own entry, the one its main() runs, with a hook that stamps the stages.
int hijo(int argc, char** argv, qint64 nsMain) {
    marca("main", nsMain);
    return ejecutarPellumbra(argc, argv, [](EtapaArranque etapa, TformMenuPrincipal* ventana) {
        if (etapa == EtapaArranque::aplicacion) {
            marca("aplicacion", ahoraNs());
            return;
        }
        marca("creada", ahoraNs());
        if (ventana->terminarAlIniciar() || !ventana->mostrarAlIniciar()) {
            std::fprintf(stderr, "the settings do not show the window at start-up\n");
            QTimer::singleShot(0, [] { QCoreApplication::exit(2); });
            return;
        }
        QCoreApplication::instance()->installEventFilter(new Observador(*ventana));
        QTimer::singleShot(msEsperaHijo / 2, ventana, [] {
            std::fprintf(stderr, "the window was never exposed\n");
            QCoreApplication::exit(3);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Parent

struct Opciones {
    QString programa;
    QString vacia;
    int ejecuciones = 10;
    int reposo = 60;
    bool x = true;             // also on X
    bool soloArranque = false; // without the memory and idle CPU figures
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
        } else if (a == QLatin1String("--sin-x")) {
            o.x = false;
        } else if (a == QLatin1String("--solo-arranque")) {
            o.soloArranque = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "usage: bench_arranque [--programa PATH] [--vacia PATH] "
                                 "[--ejecuciones N] [--reposo SECONDS] [--sin-x] "
                                 "[--solo-arranque]\n");
            return std::nullopt;
        }
    }
    return o;
}

// A fresh folder with a copy of `original` and private runtime and config folders, and the
// environment that points the copy at them: without a display, or on the X display `display`.
struct Carpeta {
    QTemporaryDir dir;
    QString copia;
    QProcessEnvironment entorno;

    bool preparar(const QString& original, const QByteArray& display = {}) {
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
        if (display.isEmpty()) {
            entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            entorno.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        }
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

// One timed start-up of `ejecutable` (copied into a fresh folder) with `argumentos`, without a
// display or on the X display `display`: milliseconds from just before the start of the child
// to each stage, and under "cpu" the CPU time the child had used by its first frame.
std::optional<std::map<QString, double>> arranqueCronometrado(const QString& ejecutable,
                                                              const QStringList& argumentos,
                                                              const QByteArray& display) {
    Carpeta c;
    if (!c.preparar(ejecutable, display)) {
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
        } else if (partes.size() == 2 && partes[0] == "cpu") {
            ms[QStringLiteral("cpu")] = partes[1].toLongLong() / 1e6;
        }
    }
    for (const char* e : etapas) {
        if (!ms.count(QString::fromLatin1(e))) {
            std::fprintf(stderr, "the child did not report the stage %s\n", e);
            return std::nullopt;
        }
    }
    if (!ms.count(QStringLiteral("cpu"))) {
        std::fprintf(stderr, "the child did not report its CPU time\n");
        return std::nullopt;
    }
    return ms;
}

using Series = std::map<QString, std::vector<double>>;

void imprimirEtapas(const char* titulo, int ejecuciones, Series& porEtapa) {
    std::printf("  %s (%d ejecuciones, ms desde el inicio del proceso)\n", titulo, ejecuciones);
    std::printf("    %-28s %9s %9s %9s\n", "etapa", "mediana", "min", "max");
    for (size_t i = 0; i < std::size(etapas); ++i) {
        const Resumen r = resumir(porEtapa[QString::fromLatin1(etapas[i])]);
        std::printf("    %-28s %9.1f %9.1f %9.1f\n", descripcionEtapas[i], r.mediana, r.minimo,
                    r.maximo);
    }
    const Resumen cpu = resumir(porEtapa[QStringLiteral("cpu")]);
    std::printf("    %-28s %9.1f %9.1f %9.1f\n", "CPU hasta el fotograma", cpu.mediana, cpu.minimo,
                cpu.maximo);
}

// Run by run, the program's figure over the empty window's of the same turn.
std::vector<double> razones(const std::vector<double>& programa, const std::vector<double>& suelo) {
    std::vector<double> r;
    for (size_t i = 0; i < programa.size() && i < suelo.size(); ++i) {
        r.push_back(programa[i] / suelo[i]);
    }
    return r;
}

struct Plataforma {
    const char* nombre;
    QByteArray display; // empty: offscreen
    Series programa;
    Series suelo;
};

bool cronometrarTurno(Plataforma& pl, bool esPrograma, const QString& vacia) {
    const auto ms = esPrograma ? arranqueCronometrado(QCoreApplication::applicationFilePath(),
                                                      {QStringLiteral("--hijo")}, pl.display)
                               : arranqueCronometrado(vacia, {}, pl.display);
    if (!ms) {
        std::fprintf(stderr, "%s start-up failed (%s)\n",
                     esPrograma ? "the program's" : "the empty window's", pl.nombre);
        return false;
    }
    for (const auto& [etapa, valor] : *ms) {
        (esPrograma ? pl.programa : pl.suelo)[etapa].push_back(valor);
    }
    return true;
}

QByteArray cargaMedia() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : "?";
}

// The program's start-up and the empty window's, offscreen and on X (Xvfb with openbox), in
// turns A B B A so that a change of load reaches both alike; then the ratios of their first
// frames and of the CPU they used to get there.
bool medirArranque(int ejecuciones, const QString& vacia, const QByteArray& display) {
    std::vector<Plataforma> plataformas;
    plataformas.push_back({"offscreen", {}, {}, {}});
    if (!display.isEmpty()) {
        plataformas.push_back({"xcb (Xvfb + openbox)", display, {}, {}});
    }
    const QByteArray cargaAntes = cargaMedia();
    for (int i = 0; i < ejecuciones; ++i) {
        for (Plataforma& pl : plataformas) {
            const bool programaPrimero = i % 2 == 0;
            if (!cronometrarTurno(pl, programaPrimero, vacia) ||
                !cronometrarTurno(pl, !programaPrimero, vacia)) {
                return false;
            }
        }
    }
    std::printf("Arranque hasta el primer fotograma: el programa (su propia entrada, la de main()) "
                "y una ventana vacía de Qt, en turnos\n");
    std::printf("  carga media al empezar %s, al acabar %s\n", cargaAntes.constData(),
                cargaMedia().constData());
    for (Plataforma& pl : plataformas) {
        std::printf("Plataforma %s\n", pl.nombre);
        imprimirEtapas("Programa", ejecuciones, pl.programa);
        imprimirEtapas("Ventana vacía de Qt, la misma compilación", ejecuciones, pl.suelo);
        const QString pintada = QStringLiteral("pintada");
        const QString cpu = QStringLiteral("cpu");
        const double p = resumir(pl.programa[pintada]).mediana;
        const double v = resumir(pl.suelo[pintada]).mediana;
        const Resumen r = resumir(razones(pl.programa[pintada], pl.suelo[pintada]));
        std::printf("  primer fotograma: programa %.1f ms, ventana vacía %.1f ms, razón %.2f "
                    "(por turno: mediana %.2f, %.2f-%.2f)\n",
                    p, v, p / v, r.mediana, r.minimo, r.maximo);
        const double pc = resumir(pl.programa[cpu]).mediana;
        const double vc = resumir(pl.suelo[cpu]).mediana;
        const Resumen rc = resumir(razones(pl.programa[cpu], pl.suelo[cpu]));
        std::printf("  CPU hasta el fotograma: programa %.1f ms, ventana vacía %.1f ms, razón %.2f "
                    "(por turno: mediana %.2f, %.2f-%.2f)\n",
                    pc, vc, pc / vc, rc.mediana, rc.minimo, rc.maximo);
    }
    std::fflush(stdout);
    return true;
}

// Instructions run to the first frame (callgrind, which the machine's load does not change):
// the child runs under valgrind, which writes a first dump when the window is closed right
// after the frame. Nothing when valgrind is missing or the run fails.
std::optional<double> instruccionesHastaFotograma(const QString& ejecutable,
                                                  const QStringList& argumentos,
                                                  const QByteArray& display) {
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    Carpeta c;
    if (valgrind.isEmpty() || !c.preparar(ejecutable, display)) {
        return std::nullopt;
    }
    const QString salida = c.dir.filePath(QStringLiteral("callgrind.out"));
    QProcess p;
    p.setProcessEnvironment(c.entorno);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(valgrind, QStringList{QStringLiteral("--tool=callgrind"),
                                  QStringLiteral("--dump-before=QWidget::close()"),
                                  QStringLiteral("--callgrind-out-file=") + salida, c.copia} +
                          argumentos);
    if (!p.waitForFinished(msEsperaValgrind)) {
        p.kill();
        p.waitForFinished(msEsperaTerminar);
        return std::nullopt;
    }
    QFile volcado(salida + QStringLiteral(".1"));
    if (p.exitCode() != 0 || !volcado.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& linea : volcado.readAll().split('\n')) {
        if (linea.startsWith("summary:")) {
            return linea.mid(8).trimmed().toDouble();
        }
    }
    return std::nullopt;
}

void medirInstrucciones(const QString& vacia, const QByteArray& display) {
    std::printf("Instrucciones hasta el primer fotograma (callgrind, una ejecución)\n");
    std::vector<std::pair<const char*, QByteArray>> plataformas{{"offscreen", {}}};
    if (!display.isEmpty()) {
        plataformas.emplace_back("xcb (Xvfb + openbox)", display);
    }
    for (const auto& [nombre, d] : plataformas) {
        const auto programa = instruccionesHastaFotograma(QCoreApplication::applicationFilePath(),
                                                          {QStringLiteral("--hijo")}, d);
        const auto suelo = instruccionesHastaFotograma(vacia, {}, d);
        if (!programa || !suelo) {
            std::printf("  %s: sin cifras (valgrind no está, o la ejecución falló)\n", nombre);
        } else {
            std::printf("  %s: programa %.1f millones, ventana vacía %.1f millones, razón %.2f\n",
                        nombre, *programa / 1e6, *suelo / 1e6, *programa / *suelo);
        }
    }
    std::fflush(stdout);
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
    PantallaX pantalla;
    if (opciones->x) {
        if (!pantalla.iniciar()) {
            std::fprintf(stderr, "no X display: %s (use --sin-x)\n", qPrintable(pantalla.error()));
            return 1;
        }
    }
    if (!medirArranque(opciones->ejecuciones, opciones->vacia,
                       opciones->x ? pantalla.display() : QByteArray())) {
        return 1;
    }
    medirInstrucciones(opciones->vacia, opciones->x ? pantalla.display() : QByteArray());
    if (opciones->soloArranque) {
        return 0;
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
