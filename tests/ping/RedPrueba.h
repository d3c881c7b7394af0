#pragma once

// Loopback helpers for the ping tests.
#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace redPrueba {

// A TCP port that nothing listens on right now.
inline quint16 puertoLibre() {
    QTcpServer s;
    if (!s.listen(QHostAddress::Any, 0)) {
        return 0;
    }
    return s.serverPort();
}

// Connects a client to 127.0.0.1:puerto, running the event loop meanwhile (the server lives on
// this same thread).
inline bool conectar(QTcpSocket& c, quint16 puerto,
                     const QString& ip = QStringLiteral("127.0.0.1")) {
    c.connectToHost(ip, puerto);
    return QTest::qWaitFor([&] { return c.state() == QAbstractSocket::ConnectedState; }, 10000);
}

// Everything the peer sends within `ms` after at least `esperados` bytes (or `ms` in all).
inline QByteArray leer(QTcpSocket& c, int esperados, int ms = 10000) {
    QByteArray r;
    (void)QTest::qWaitFor(
        [&] {
            r += c.readAll();
            return esperados > 0 && r.size() >= esperados;
        },
        ms);
    QTest::qWait(50);
    r += c.readAll();
    return r;
}

} // namespace redPrueba
