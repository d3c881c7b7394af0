// The IP server under load, as users run it: the real program, copied into a fresh folder whose
// settings file makes it an IP server on a free loopback port, serving an "IPs.ini" of 1,000,
// 10,000 and 100,000 users. Beside it, in the same run, the floor server (ipfloor: the same
// protocol from an in-memory map, one fdatasync per batch of pushes) on a copy of the same
// store. The load is ipload: 50 connections of whole fetch or push conversations without
// pauses, runs taken in turns program, floor, floor, program; then 480 clients that pause
// between steps as the protocol's clients do, where no connection may be dropped.
// Prints per row conversations/s, p50/p99, the server's CPU per conversation, the bytes it
// writes per conversation, VmRSS/VmHWM and the program/floor ratio, with the load average.
//
//   bench_servidorips [--programa FICHERO] [--suelo CARPETA] [--usuarios 1000,10000,100000]
//                     [--segundos 4] [--conexiones 50] [--pausados 480] [--pausa 2000]
//                     [--segundos-pausados 10] [--usuarios-pausados 10000] [--carpeta DIR]
// The floor tools (ipload.c, ipfloor.c, mkstore.py) are built with gcc -O2 from --suelo
// (default: ../shared/floor beside the source tree) into a folder beside this benchmark.
#include "Configuracion.h"
#include "FicheroIni.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/prctl.h>
#include <vector>

#ifndef PELLUMBRA_FUENTES
// When the build gives no source folder, it falls back to ".", so the default --suelo becomes
// "../shared/floor" relative to the working directory after cleanPath.
#define PELLUMBRA_FUENTES "."
#endif

namespace {

// Defaults for every command-line flag; main prints each default through QString::number as the
// fallback value, so a missing flag keeps the value set here.
struct Opciones {
    QString programa;
    QString suelo;
    QList<int> usuarios{1000, 10000, 100000};
    double segundos = 4;
    int conexiones = 50;
    int pausados = 480;
    int pausa = 2000;
    double segundosPausados = 10;
    int usuariosPausados = 10000;
    QString carpeta;
};

// The first three fields of /proc/loadavg (the 1, 5 and 15 minute averages), or "?" when the file
// cannot be opened; printed beside each row so a busy machine shows in the figures.
QString cargaMedia() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// Probes with a real connection that is aborted at once, waiting up to 500 ms for it, so a server
// that accepts slowly still counts as listening.
bool escucha(quint16 puerto) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, puerto);
    const bool bien = s.waitForConnected(500);
    s.abort();
    return bien;
}

// The server gets SIGTERM when the benchmark dies (a signal, a closed pipe), instead of being
// left listening.
void alMorirElPadre(QProcess& p) {
    // The modifier runs in the child between fork and exec, so the death signal is set on the
    // server process itself; it has to be installed before start().
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Polls every 50 ms until the port accepts or the deadline passes; each probe can itself block up
// to 500 ms, so the real wait can exceed `ms` by about that much.
bool esperarEscucha(quint16 puerto, int ms) {
    const QDeadlineTimer plazo(ms);
    while (!escucha(puerto)) {
        if (plazo.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

// Runs a command to its end (bounded); its standard output, or nothing on failure.
std::optional<QByteArray> ejecutar(const QString& programa, const QStringList& args, int ms) {
    QProcess p;
    // Separate channels keep standard error out of the returned output, so callers parse only what
    // the command wrote to standard output; standard error is printed only on failure.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(programa, args);
    if (!p.waitForFinished(ms)) {
        // On a timeout the child is killed and reaped (up to 5 s more) before the call reports
        // failure.
        p.kill();
        p.waitForFinished(5000);
        std::fprintf(stderr, "%s did not end in time\n", qPrintable(programa));
        return std::nullopt;
    }
    const QByteArray error = p.readAllStandardError();
    // A crash counts as failure as well as a non-zero exit code.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s: exit %d\n%s", qPrintable(programa), qPrintable(args.join(' ')),
                     p.exitCode(), error.constData());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// The floor tools, built from their sources when missing or older.
struct Suelo {
    // ipload and ipfloor are paths to the compiled binaries in the benchmark's folder; mkstore
    // stays in the source folder and is run through python3.
    QString ipload, ipfloor, mkstore;
};

// Each binary is rebuilt only when it does not exist or its .c file is newer; for example, after
// editing ipfloor.c only ipfloor is compiled. Any failed compile returns nothing and the benchmark
// stops.
std::optional<Suelo> construirSuelo(const QString& fuentes) {
    const QString destino = QCoreApplication::applicationDirPath() + QStringLiteral("/suelo");
    QDir().mkpath(destino);
    Suelo s{destino + QStringLiteral("/ipload"), destino + QStringLiteral("/ipfloor"),
            fuentes + QStringLiteral("/mkstore.py")};
    for (const QString& nombre : {QStringLiteral("ipload"), QStringLiteral("ipfloor")}) {
        const QFileInfo fuente(fuentes + '/' + nombre + QStringLiteral(".c"));
        const QFileInfo binario(destino + '/' + nombre);
        if (binario.exists() && binario.lastModified() >= fuente.lastModified()) {
            continue;
        }
        if (!ejecutar(QStringLiteral("gcc"),
                      {QStringLiteral("-O2"), QStringLiteral("-o"), binario.filePath(),
                       fuente.filePath()},
                      120000)) {
            return std::nullopt;
        }
    }
    return s;
}

// A copy of the program in a folder of its own, hidden, as IP server on `puerto`, with the
// store "IPs.ini" beside it.
class Programa {
public:
    // The runtime folder is made owner-only because it is handed to the program as
    // XDG_RUNTIME_DIR, which Qt expects to have those permissions. The program is copied so the
    // settings arrancar writes belong to this copy alone.
    Programa(const QString& binario, const QString& carpeta) : carpeta_(carpeta) {
        QDir().mkpath(carpeta_ + QStringLiteral("/runtime"));
        QFile::setPermissions(carpeta_ + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        programa_ = carpeta_ + QStringLiteral("/pellumbra-publica");
        QFile::copy(binario, programa_);
    }
    // Stopping in the destructor means an early return from medir does not leave a server running.
    ~Programa() { parar(); }
    QString almacen() const { return carpeta_ + QStringLiteral("/IPs.ini"); }
    // The program's combined standard output and error, printed when it fails to start listening.
    QByteArray salida() const {
        QFile f(carpeta_ + QStringLiteral("/salida.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qint64 pid() const { return proceso_.processId(); }

    // The settings are written as one batch before the start, so the process finds them as it
    // starts: IP server on, the given port, hidden at start.
    bool arrancar(quint16 puerto) {
        FicheroIni ini(RutasPrograma::para(programa_).ini);
        ini.iniciarLote();
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puerto);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        ini.confirmarLote();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run without a display; the XDG folders point
        // inside this folder.
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), carpeta_ + QStringLiteral("/runtime"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), carpeta_ + QStringLiteral("/config"));
        proceso_.setProcessEnvironment(e);
        proceso_.setStandardOutputFile(carpeta_ + QStringLiteral("/salida.txt"));
        // Standard error is appended to the same file as standard output, so salida() shows both.
        proceso_.setStandardErrorFile(carpeta_ + QStringLiteral("/salida.txt"), QIODevice::Append);
        alMorirElPadre(proceso_);
        proceso_.start(programa_, {});
        // True only when the process starts within 10 s and then accepts on the port within 20 s.
        return proceso_.waitForStarted(10000) && esperarEscucha(puerto, 20000);
    }
    void parar() {
        if (proceso_.state() == QProcess::NotRunning) {
            return;
        }
        // SIGTERM first, with 20 s to end, then SIGKILL.
        proceso_.terminate();
        if (!proceso_.waitForFinished(20000)) {
            proceso_.kill();
            proceso_.waitForFinished(5000);
        }
    }

private:
    QString carpeta_;
    QString programa_;
    QProcess proceso_;
};

class ServidorSuelo {
public:
    ~ServidorSuelo() { parar(); }
    qint64 pid() const { return proceso_.processId(); }
    bool arrancar(const QString& ipfloor, quint16 puerto, const QString& almacen,
                  const QString& diario) {
        // The journal is removed before each start, so ipfloor begins from the store file alone.
        QFile::remove(diario);
        proceso_.setProcessChannelMode(QProcess::ForwardedChannels);
        alMorirElPadre(proceso_);
        // Any leftover process is not stopped here; callers call parar() before a new start.
        proceso_.start(ipfloor, {QStringLiteral("-p"), QString::number(puerto),
                                 QStringLiteral("-f"), almacen, QStringLiteral("-j"), diario,
                                 QStringLiteral("-t"), QStringLiteral("3600")});
        return proceso_.waitForStarted(10000) && esperarEscucha(puerto, 20000);
    }
    void parar() {
        if (proceso_.state() == QProcess::NotRunning) {
            return;
        }
        proceso_.terminate();
        if (!proceso_.waitForFinished(5000)) {
            proceso_.kill();
            proceso_.waitForFinished(5000);
        }
    }

private:
    QProcess proceso_;
};

using Medida = QHash<QByteArray, double>;

// One ipload run against the server on `puerto` (process `pid`); its key=value figures.
std::optional<Medida> cargar(const Suelo& suelo, quint16 puerto, qint64 pid, const QString& tipo,
                             int usuarios, int conexiones, double segundos, int pausa) {
    // Every run has one second of warm-up; the timeout is the run plus the warm-up plus 60 s, so a
    // 4 s run gets 65,000 ms before ipload is killed.
    const double calentamiento = 1;
    const auto salida =
        ejecutar(suelo.ipload,
                 {QStringLiteral("-p"), QString::number(puerto), QStringLiteral("-k"), tipo,
                  QStringLiteral("-u"), QString::number(usuarios), QStringLiteral("-c"),
                  QString::number(conexiones), QStringLiteral("-d"), QString::number(segundos),
                  QStringLiteral("-w"), QString::number(calentamiento), QStringLiteral("-P"),
                  QString::number(pausa), QStringLiteral("-S"), QString::number(pid)},
                 int((segundos + calentamiento) * 1000) + 60000);
    if (!salida) {
        return std::nullopt;
    }
    Medida m;
    // The output is split on spaces into key=value pairs; tokens without a key or with a
    // non-numeric value are dropped, so "conv_s=1234 p50_ms=0.4" gives two entries.
    for (const QByteArray& par : salida->trimmed().split(' ')) {
        const qsizetype igual = par.indexOf('=');
        if (igual > 0) {
            bool numero = false;
            const double v = par.mid(igual + 1).toDouble(&numero);
            if (numero) {
                m.insert(par.left(igual), v);
            }
        }
    }
    // Without conv_s the run counts as failed even if ipload exited with 0.
    if (!m.contains("conv_s")) {
        std::fprintf(stderr, "ipload printed no figures: %s\n", salida->constData());
        return std::nullopt;
    }
    return m;
}

double media(const std::vector<Medida>& v, const char* clave) {
    double s = 0;
    for (const Medida& m : v) {
        s += m.value(clave);
    }
    // Keys missing from a run count as 0 through value(), and an empty list gives 0 rather than a
    // division by zero.
    return v.empty() ? 0 : s / double(v.size());
}

double maximo(const std::vector<Medida>& v, const char* clave) {
    // Starting from 0 means the result is never below 0, which suits the memory figures taken with
    // it.
    double s = 0;
    for (const Medida& m : v) {
        s = std::max(s, m.value(clave));
    }
    return s;
}

double fallos(const Medida& m) {
    // Every failure kind ipload reports, added together: resets, refused connections, other
    // errors, wrong passwords and unknown users.
    return m.value("err_reset") + m.value("err_refused") + m.value("err_other") + m.value("badpw") +
           m.value("nouser");
}

void imprimirCorrida(const char* lado, const Medida& m) {
    std::printf("    %-7s conv/s %9.0f  p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms  CPU/conv %6.1f us"
                "  write_bytes/conv %8.0f  wchar/conv %8.0f  VmRSS %7.0f kB  VmHWM %7.0f kB  "
                "failed %.0f (reset %.0f)\n",
                lado, m.value("conv_s"), m.value("p50_ms"), m.value("p99_ms"), m.value("max_ms"),
                m.value("srv_us_per_conv"), m.value("srv_wbytes_per_conv"),
                m.value("srv_wchar_per_conv"), m.value("srv_rss_kb"), m.value("srv_hwm_kb"),
                fallos(m), m.value("err_reset"));
    // Flushed after each run so progress shows at once even when standard output is a pipe.
    std::fflush(stdout);
}

// One summary row: a store size and a conversation kind, with the runs of each side (two each from
// turnos).
struct Fila {
    int usuarios = 0;
    QString tipo;
    std::vector<Medida> programa, suelo;
    QString carga;
};

void imprimirFila(const Fila& f) {
    const double p = media(f.programa, "conv_s");
    const double s = media(f.suelo, "conv_s");
    // The ratio is the program's conv/s over the floor's, or 0 when the floor has none; 9,000
    // against 12,000 gives 0.75.
    std::printf("%8d %6s | %8.0f %7.2f %8.2f %7.1f %9.0f %8.0f %8.0f | %8.0f %7.2f %8.2f %7.1f "
                "%9.0f %8.0f | %6.2f | %s\n",
                f.usuarios, qPrintable(f.tipo), p, media(f.programa, "p50_ms"),
                media(f.programa, "p99_ms"), media(f.programa, "srv_us_per_conv"),
                media(f.programa, "srv_wbytes_per_conv"), maximo(f.programa, "srv_rss_kb"),
                maximo(f.programa, "srv_hwm_kb"), s, media(f.suelo, "p50_ms"),
                media(f.suelo, "p99_ms"), media(f.suelo, "srv_us_per_conv"),
                media(f.suelo, "srv_wbytes_per_conv"), maximo(f.suelo, "srv_rss_kb"),
                s > 0 ? p / s : 0.0, qPrintable(f.carga));
}

void imprimirCabecera() {
    std::printf("%8s %6s | %8s %7s %8s %7s %9s %8s %8s | %8s %7s %8s %7s %9s %8s | %6s | %s\n",
                "users", "kind", "conv/s", "p50 ms", "p99 ms", "CPU us", "wbytes", "RSS kB",
                "HWM kB", "conv/s", "p50 ms", "p99 ms", "CPU us", "wbytes", "RSS kB", "ratio",
                "load average");
    // A second header line that labels the two column groups.
    std::printf("%15s | %-60s | %-52s |\n", "", "program", "floor");
}

// Returns 0 when the floor tools are missing (comparison skipped), 1 when any setup or run fails,
// and 1 when the paced program runs had any failure.
int medir(const Opciones& o) {
    const QString fuentes = o.suelo;
    if (!QFileInfo::exists(fuentes + QStringLiteral("/ipload.c"))) {
        std::printf("The floor tools are not in %s (--suelo DIR): nothing to compare with, "
                    "skipped.\n",
                    qPrintable(fuentes));
        return 0;
    }
    const std::optional<Suelo> suelo = construirSuelo(fuentes);
    if (!suelo) {
        return 1;
    }
    QTemporaryDir temporal(o.carpeta.isEmpty()
                               ? QDir::tempPath() + QStringLiteral("/bench-ips-XXXXXX")
                               : o.carpeta + QStringLiteral("/bench-ips-XXXXXX"));
    if (!temporal.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("Program %s, floor tools from %s; files in %s\n", qPrintable(o.programa),
                qPrintable(fuentes), qPrintable(temporal.path()));
    std::printf("Loopback, ipload with %d connections, %.0f s per run after 1 s of warm-up, runs "
                "in turns program, floor, floor, program; figures are the mean of the two runs "
                "of each side (RSS/HWM the larger). CPU us: the server's own CPU per "
                "conversation (all its threads, from /proc/PID/task/*/schedstat); wbytes: bytes "
                "it wrote to disk per conversation (/proc/PID/io write_bytes).\n",
                o.conexiones, o.segundos);
    std::printf("Machine: %d cores, load average %s at the start\n\n", QThread::idealThreadCount(),
                qPrintable(cargaMedia()));

    std::vector<Fila> filas;
    QList<int> tamanos = o.usuarios;
    // The paced run's size is appended when it is not one of the table's sizes, so its store is
    // built too.
    if (o.pausados > 0 && !tamanos.contains(o.usuariosPausados)) {
        tamanos.append(o.usuariosPausados);
    }
    struct Pausada {
        int usuarios = 0;
        std::vector<Medida> programa, suelo;
        QString carga;
    };
    std::optional<Pausada> pausada;
    int error = 0;
    for (int usuarios : tamanos) {
        // Each size has its own folder and a fresh store from mkstore, copied to the program's
        // store so both sides start from the same data.
        const QString carpeta = temporal.path() + QStringLiteral("/%1").arg(usuarios);
        Programa programa(o.programa, carpeta + QStringLiteral("/programa"));
        const QString almacenSuelo = carpeta + QStringLiteral("/IPs-suelo.ini");
        if (!ejecutar(QStringLiteral("python3"),
                      {suelo->mkstore, QString::number(usuarios), almacenSuelo}, 300000) ||
            !QFile::copy(almacenSuelo, programa.almacen())) {
            return 1;
        }
        // Two distinct free ports; a start that fails (a port taken meanwhile) is tried again
        // on new ones.
        quint16 puertoP = 0, puertoS = 0;
        ServidorSuelo floor;
        bool enMarcha = false;
        // At most three tries; a retry stops whatever started before taking new ports.
        for (int intento = 0; intento < 3 && !enMarcha; ++intento) {
            programa.parar();
            floor.parar();
            // Both listeners stay open together while their ports are read, so the system gives
            // two different free ports.
            QTcpServer a, b;
            a.listen(QHostAddress::LocalHost);
            b.listen(QHostAddress::LocalHost);
            puertoP = a.serverPort();
            puertoS = b.serverPort();
            a.close();
            b.close();
            if (!programa.arrancar(puertoP)) {
                std::fprintf(stderr, "the program does not listen as IP server on %d: %s\n",
                             int(puertoP), programa.salida().constData());
                continue;
            }
            if (!floor.arrancar(suelo->ipfloor, puertoS, almacenSuelo,
                                carpeta + QStringLiteral("/diario-suelo"))) {
                std::fprintf(stderr, "ipfloor does not listen on %d\n", int(puertoS));
                continue;
            }
            enMarcha = true;
        }
        if (!enMarcha) {
            return 1;
        }
        // One fetch on each first: the program reads its store on the first message.
        for (const auto& [puerto, pid] :
             {std::pair{puertoP, programa.pid()}, std::pair{puertoS, floor.pid()}}) {
            // A single connection for half a second with no pause, before any measured run.
            if (!cargar(*suelo, puerto, pid, QStringLiteral("fetch"), usuarios, 1, 0.5, 0)) {
                return 1;
            }
        }
        // Runs the four turns of one kind and appends each side's figures to the vector given for
        // it; false as soon as one run fails.
        auto turnos = [&](const QString& tipo, int conexiones, double segundos, int pausa,
                          std::vector<Medida>* deP, std::vector<Medida>* deS) {
            // A B B A: a change of the machine's load reaches both sides alike.
            for (int lado : {0, 1, 1, 0}) {
                const auto m = lado == 0 ? cargar(*suelo, puertoP, programa.pid(), tipo, usuarios,
                                                  conexiones, segundos, pausa)
                                         : cargar(*suelo, puertoS, floor.pid(), tipo, usuarios,
                                                  conexiones, segundos, pausa);
                if (!m) {
                    return false;
                }
                imprimirCorrida(lado == 0 ? "program" : "floor", *m);
                (lado == 0 ? deP : deS)->push_back(*m);
            }
            return true;
        };
        // Table rows only for sizes named in --usuarios; a size added just for the paced run skips
        // them.
        if (o.usuarios.contains(usuarios)) {
            for (const QString& tipo : {QStringLiteral("fetch"), QStringLiteral("push")}) {
                Fila f;
                f.usuarios = usuarios;
                f.tipo = tipo;
                std::printf("%d users, %s:\n", usuarios, qPrintable(tipo));
                if (!turnos(tipo, o.conexiones, o.segundos, 0, &f.programa, &f.suelo)) {
                    return 1;
                }
                f.carga = cargaMedia();
                filas.push_back(f);
            }
        }
        // The paced clients use fetch conversations with the --pausa pause between steps, and only
        // at the paced size.
        if (o.pausados > 0 && usuarios == o.usuariosPausados) {
            Pausada p;
            p.usuarios = usuarios;
            std::printf("%d users, %d paced fetch clients (%d ms pauses):\n", usuarios, o.pausados,
                        o.pausa);
            if (!turnos(QStringLiteral("fetch"), o.pausados, o.segundosPausados, o.pausa,
                        &p.programa, &p.suelo)) {
                return 1;
            }
            p.carga = cargaMedia();
            pausada = p;
        }
        // Stopped at the end of each size so the next size's servers do not run beside these.
        programa.parar();
        floor.parar();
    }

    std::printf("\nSummary (program | floor | program/floor conv/s):\n");
    imprimirCabecera();
    for (const Fila& f : filas) {
        imprimirFila(f);
    }
    if (pausada) {
        // Failures summed over both runs of each side, not averaged.
        double caidasP = 0, caidasS = 0;
        for (const Medida& m : pausada->programa) {
            caidasP += fallos(m);
        }
        for (const Medida& m : pausada->suelo) {
            caidasS += fallos(m);
        }
        std::printf("\n%d paced clients (%d ms pauses), %d users, %.0f s per run: program %.0f "
                    "conv/s, p99 %.1f ms, %.0f dropped or failed in 2 runs (reset by the server "
                    "%.0f); floor %.0f conv/s, p99 %.1f ms, %.0f failed; load average %s\n",
                    o.pausados, o.pausa, pausada->usuarios, o.segundosPausados,
                    media(pausada->programa, "conv_s"), media(pausada->programa, "p99_ms"), caidasP,
                    media(pausada->programa, "err_reset") * 2, media(pausada->suelo, "conv_s"),
                    media(pausada->suelo, "p99_ms"), caidasS, qPrintable(pausada->carga));
        // Any dropped or failed conversation of the program in the paced runs makes the exit code
        // 1.
        if (caidasP > 0) {
            error = 1;
        }
    }
    std::printf("Machine: load average %s at the end\n", qPrintable(cargaMedia()));
    return error;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The argument after the first occurrence of the flag, or the default when the flag is absent
    // or is the last argument.
    auto valor = [&](const QString& nombre, const QString& defecto) {
        const int i = int(args.indexOf(nombre));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : defecto;
    };
    Opciones o;
    o.programa =
        valor(QStringLiteral("--programa"),
              QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/pellumbra-publica"));
    // Relative defaults are cleaned, so "./../shared/floor" prints as "../shared/floor".
    o.suelo = QDir::cleanPath(
        valor(QStringLiteral("--suelo"), QStringLiteral(PELLUMBRA_FUENTES "/../shared/floor")));
    const QString usuarios = valor(QStringLiteral("--usuarios"), QString());
    if (!usuarios.isEmpty()) {
        o.usuarios.clear();
        // Each comma-separated size goes through toInt, which gives 0 for anything not a number;
        // the check below rejects a 0.
        for (const QString& n : usuarios.split(',')) {
            o.usuarios.append(n.toInt());
        }
    }
    o.segundos = valor(QStringLiteral("--segundos"), QString::number(o.segundos)).toDouble();
    o.conexiones = valor(QStringLiteral("--conexiones"), QString::number(o.conexiones)).toInt();
    o.pausados = valor(QStringLiteral("--pausados"), QString::number(o.pausados)).toInt();
    o.pausa = valor(QStringLiteral("--pausa"), QString::number(o.pausa)).toInt();
    o.segundosPausados =
        valor(QStringLiteral("--segundos-pausados"), QString::number(o.segundosPausados))
            .toDouble();
    o.usuariosPausados =
        valor(QStringLiteral("--usuarios-pausados"), QString::number(o.usuariosPausados)).toInt();
    o.carpeta = valor(QStringLiteral("--carpeta"), QString());
    // Exit code 2 marks bad arguments, apart from medir's 0 and 1.
    if (!QFileInfo(o.programa).isExecutable()) {
        std::fprintf(stderr, "no program at %s (--programa FICHERO)\n", qPrintable(o.programa));
        return 2;
    }
    // --pausados and the pauses are not checked; a --pausados of 0 or less skips the paced run.
    if (o.segundos <= 0 || o.conexiones < 1 || o.usuarios.contains(0)) {
        std::fprintf(stderr, "bad --segundos, --conexiones or --usuarios\n");
        return 2;
    }
    return medir(o);
}
