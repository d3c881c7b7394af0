#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop. The signal handler only
// writes a byte to a non-blocking socket pair and never waits: when the pair is full, a call
// is already pending. However many signals arrive while the loop is busy, they give one call.
class SenalesUnix : public QObject {
    Q_OBJECT
public:
    explicit SenalesUnix(std::function<void()> alRecibir, QObject* padre = nullptr);
    ~SenalesUnix() override;

    // For the whole process: a write to a closed pipe or socket (standard error read by nobody,
    // a peer gone) fails with EPIPE instead of ending the process with SIGPIPE; a write past a
    // file-size limit fails with EFBIG instead of ending it with SIGXFSZ.
    static void ignorarSenalesDeEscritura();

private:
    std::function<void()> alRecibir_;
    QSocketNotifier* aviso_ = nullptr;
};
