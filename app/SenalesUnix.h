#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop (the signal handler only
// writes a byte to a socket pair).
class SenalesUnix : public QObject {
    Q_OBJECT
public:
    explicit SenalesUnix(std::function<void()> alRecibir, QObject* padre = nullptr);
    ~SenalesUnix() override;

private:
    std::function<void()> alRecibir_;
    QSocketNotifier* aviso_ = nullptr;
};
