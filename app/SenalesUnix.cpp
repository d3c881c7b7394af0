#include "SenalesUnix.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int parSenal[2] = {-1, -1};

void manejador(int) {
    const char c = 1;
    [[maybe_unused]] const auto escrito = ::write(parSenal[0], &c, 1);
}
} // namespace

SenalesUnix::SenalesUnix(std::function<void()> alRecibir, QObject* padre)
    : QObject(padre), alRecibir_(std::move(alRecibir)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, parSenal) != 0) {
        return;
    }
    aviso_ = new QSocketNotifier(parSenal[1], QSocketNotifier::Read, this);
    connect(aviso_, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        [[maybe_unused]] const auto leido = ::read(parSenal[1], &c, 1);
        alRecibir_();
    });
    struct sigaction sa {};
    sa.sa_handler = manejador;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
    }
}

SenalesUnix::~SenalesUnix() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
    }
    delete aviso_;
    ::close(parSenal[0]);
    ::close(parSenal[1]);
    parSenal[0] = parSenal[1] = -1;
}
#else
SenalesUnix::SenalesUnix(std::function<void()> alRecibir, QObject* padre)
    : QObject(padre), alRecibir_(std::move(alRecibir)) {}
SenalesUnix::~SenalesUnix() = default;
#endif
