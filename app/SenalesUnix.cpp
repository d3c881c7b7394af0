/*
 * On Unix, turns SIGTERM, SIGINT and SIGHUP into one call on the event loop through a socket pair.
 * The handler writes a byte to one end. A QSocketNotifier on the other end drains every byte and
 * then runs alRecibir_. The pair lives in a file-scope array that the handler reads, so it is
 * shared by all instances. The destructor puts back the default actions before it closes the ends.
 * On other platforms the members do nothing.
 */
#include "SenalesUnix.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// -1 means no pair. The handler writes to index 0 and the notifier reads index 1.
int parSenal[2] = {-1, -1};

// Async-signal-safe: one non-blocking write; a full pair means a call is already pending.
void manejador(int) {
    // errno is saved and restored so that the interrupted code never sees the value the write left
    // behind.
    const int guardado = errno;
    const char c = 1;
    [[maybe_unused]] const auto escrito = ::write(parSenal[0], &c, 1);
    errno = guardado;
}

bool sinBloqueo(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // FD_CLOEXEC keeps both ends out of any process started later with exec.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
} // namespace

void SenalesUnix::ignorarSenalesDeEscritura() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

SenalesUnix::SenalesUnix(std::function<void()> alRecibir, QObject* padre)
    : QObject(padre), alRecibir_(std::move(alRecibir)) {
    // When no pair can be made, no handler is installed and the three signals keep the actions
    // they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, parSenal) != 0) {
        return;
    }
    if (!sinBloqueo(parSenal[0]) || !sinBloqueo(parSenal[1])) {
        ::close(parSenal[0]);
        ::close(parSenal[1]);
        parSenal[0] = parSenal[1] = -1;
        return;
    }
    aviso_ = new QSocketNotifier(parSenal[1], QSocketNotifier::Read, this);
    connect(aviso_, &QSocketNotifier::activated, this, [this] {
        // Everything that piled up is one request.
        char bufer[256];
        // The end is non-blocking, so the loop stops when the pair is empty instead of waiting;
        // ten pending signals still lead to one call.
        while (::read(parSenal[1], bufer, sizeof bufer) > 0) {
        }
        alRecibir_();
    });
    struct sigaction sa {};
    sa.sa_handler = manejador;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls that these signals interrupt, instead of making them fail
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
    }
}

SenalesUnix::~SenalesUnix() {
    struct sigaction sa {};
    // Default actions come back before the ends are closed, so a late signal never writes to a
    // closed or reused descriptor.
    sa.sa_handler = SIG_DFL;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
    }
    // The notifier goes before the descriptor it watches is closed.
    delete aviso_;
    if (parSenal[0] >= 0) {
        ::close(parSenal[0]);
        ::close(parSenal[1]);
    }
    parSenal[0] = parSenal[1] = -1;
}
#else
void SenalesUnix::ignorarSenalesDeEscritura() {}
SenalesUnix::SenalesUnix(std::function<void()> alRecibir, QObject* padre)
    : QObject(padre), alRecibir_(std::move(alRecibir)) {}
SenalesUnix::~SenalesUnix() = default;
#endif
