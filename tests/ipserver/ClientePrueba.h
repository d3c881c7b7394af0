#pragma once

// A raw protocol client for the tests: sends bytes as they are and collects what comes back,
// waiting on the event loop so that a server in the same process keeps working.
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

class ClientePrueba {
public:
    bool conectar(quint16 puerto) {
        s.connectToHost(QHostAddress::LocalHost, puerto);
        return QTest::qWaitFor([&] { return s.state() == QAbstractSocket::ConnectedState; }, 10000);
    }
    void enviar(const QByteArray& datos) {
        s.write(datos);
        s.flush();
    }
    // Waits for something to arrive (up to `ms`), then a moment more for the rest of it.
    QByteArray esperar(int ms = 10000) {
        (void)QTest::qWaitFor([&] { return s.bytesAvailable() > 0 || !abierto(); }, ms);
        QTest::qWait(50);
        return s.readAll();
    }
    // What arrives within `ms` (normally nothing).
    QByteArray durante(int ms) {
        QTest::qWait(ms);
        return s.readAll();
    }
    bool abierto() const { return s.state() == QAbstractSocket::ConnectedState; }
    // Whether the server closes the connection within `ms`.
    bool cerradoPorServidor(int ms) {
        return QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, ms);
    }

    QTcpSocket s;
};
