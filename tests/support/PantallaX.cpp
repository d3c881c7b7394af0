/*
 * Provides a private X display for tests. iniciar tries display numbers 90 to 189, starts Xvfb on
 * a free one, and claims it only once the lock file names that very process; it then starts
 * openbox and waits until xprop sees a window manager. Child processes start through posix_spawnp
 * with the parent's environment, DISPLAY replaced, and their output sent to /dev/null. Each is
 * stopped by SIGTERM, then SIGKILL after 5 s. The two free functions run X tools against whatever
 * DISPLAY the process has.
 */
#include "PantallaX.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// waitpid with WNOHANG returns 0 only while the child still runs; a finished child is reaped here,
// and later calls then see it as gone.
bool vivo(pid_t pid) {
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Whether a window manager has taken the display (it names its check window on the root).
bool hayGestorDeVentanas(const QByteArray& display) {
    const QByteArray orden =
        "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    FILE* f = ::popen(orden.constData(), "r");
    if (!f) {
        return false;
    }
    char linea[256] = {};
    // Only the first line of output is read, and the property counts only when that line contains
    // "window id"; the tool's error output goes to /dev/null.
    const bool hay = std::fgets(linea, sizeof linea, f) && std::strstr(linea, "window id");
    ::pclose(f);
    return hay;
}

} // namespace

// The clients are stopped before the server they are connected to.
PantallaX::~PantallaX() {
    parar(trayer_);
    parar(openbox_);
    parar(xvfb_);
}

// argv and envp point into QByteArrays that the local lists keep alive until posix_spawnp returns;
// every inherited DISPLAY entry is dropped and this object's display is added instead.
pid_t PantallaX::lanzar(const char* programa, const QList<QByteArray>& argumentos) const {
    QList<QByteArray> entorno;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) {
            entorno << QByteArray(*e);
        }
    }
    entorno << "DISPLAY=" + display_;
    std::vector<char*> envp;
    for (QByteArray& e : entorno) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    QList<QByteArray> args = argumentos;
    args.prepend(QByteArray(programa));
    std::vector<char*> argv;
    for (QByteArray& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // Standard output and error go to /dev/null, and standard input is inherited.
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = ::posix_spawnp(&pid, programa, &acciones, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acciones);
    // 0 on failure, which parar and the callers treat as no process.
    return r == 0 ? pid : 0;
}

// The pid is taken by reference and reset to 0, so a second call, such as the destructor after
// pararBandeja, does nothing.
void PantallaX::parar(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // After SIGTERM it polls in 20 ms steps for up to 5 s, then kills the process and reaps it.
    const QDeadlineTimer plazo(5000);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (plazo.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        QThread::msleep(20);
    }
    pid = 0;
}

bool PantallaX::iniciar() {
    for (const char* p : {"Xvfb", "openbox", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(p)).isEmpty()) {
            error_ = QStringLiteral("%1 no está instalado").arg(QString::fromLatin1(p));
            return false;
        }
    }
    // The loop skips numbers that have a socket or lock file, and stops at the first server that
    // proves the display is its own.
    for (int n = 90; n < 190 && xvfb_ == 0; ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
            continue;
        }
        display_ = ":" + QByteArray::number(n);
        const pid_t servidor =
            lanzar("Xvfb", {display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        // Another test may have taken the same number a moment earlier: the display is ours
        // only when its lock names our server.
        const QString candado = QStringLiteral("/tmp/.X%1-lock").arg(n);
        auto nuestro = [&] {
            QFile f(candado);
            // The lock file holds the server's pid: a lock reading "12345" matches only when
            // servidor is 12345.
            return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toLongLong() == servidor;
        };
        const QDeadlineTimer plazo(30000);
        // Waits up to 30 s while the server lives, until both the socket and a matching lock
        // exist.
        while (vivo(servidor) && !(QFile::exists(socket) && nuestro()) && !plazo.hasExpired()) {
            QThread::msleep(20);
        }
        if (vivo(servidor) && QFile::exists(socket) && nuestro()) {
            xvfb_ = servidor;
        } else {
            // A server that lost the race or died is stopped through a copy, so xvfb_ stays 0 and
            // the loop tries the next number.
            pid_t p = servidor;
            parar(p);
        }
    }
    if (xvfb_ == 0) {
        error_ = QStringLiteral("Xvfb no arrancó");
        return false;
    }
    openbox_ = lanzar("openbox", {});
    const QDeadlineTimer plazo(30000);
    // Counts starts only for the error message.
    int arranques = 1;
    while (!hayGestorDeVentanas(display_) && !plazo.hasExpired()) {
        // openbox ends at once when the new display does not yet take its connection: start
        // it again instead of waiting for a window manager that is gone.
        if (!vivo(openbox_)) {
            QThread::msleep(200);
            openbox_ = lanzar("openbox", {});
            ++arranques;
        }
        QThread::msleep(50);
    }
    // One last check after the deadline; on failure both processes are stopped, so enMarcha()
    // reports false.
    if (!hayGestorDeVentanas(display_)) {
        error_ = QStringLiteral("openbox no arrancó (%1 arranques, %2)")
                     .arg(arranques)
                     .arg(vivo(openbox_) ? QStringLiteral("sigue en marcha")
                                         : QStringLiteral("terminó"));
        parar(openbox_);
        parar(xvfb_);
        return false;
    }
    return true;
}

// qputenv also reaches processes started later, such as the tools run by herramientaX.
void PantallaX::usar() const {
    qputenv("DISPLAY", display_);
    qputenv("QT_QPA_PLATFORM", "xcb");
}

// A running tray counts as success, and a new one succeeds as soon as the spawn works; the tray
// itself may appear later.
bool PantallaX::iniciarBandeja() {
    if (trayer_ > 0) {
        return true;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        error_ = QStringLiteral("trayer no está instalado");
        return false;
    }
    trayer_ = lanzar("trayer", {"--edge", "top", "--align", "right"});
    return trayer_ > 0;
}

void PantallaX::pararBandeja() {
    parar(trayer_);
}

// The tool inherits this process's DISPLAY, so usar() must come first; on a 5 s timeout it is
// killed and the list is empty, the same as for a tool that prints nothing.
QStringList herramientaX(const QString& programa, const QStringList& argumentos) {
    QProcess p;
    p.start(programa, argumentos);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList ventanasVisibles(qint64 pid) {
    // Only the process criterion: xdotool joins several criteria with "or".
    return herramientaX(QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(pid)});
}
