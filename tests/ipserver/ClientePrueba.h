#pragma once

// A raw protocol client for the tests: sends bytes as they are and collects what comes back,
// waiting on the event loop so that a server in the same process keeps working.
#include "Cifrado.h"
#include "Protocolo.h"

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

// One conversation with the server's own pauses left out: the command, then its "PASOFINAL"
// (waited for up to `ms`). Returns every reply, separated by "|".
inline QByteArray conversarCon(quint16 puerto, const QByteArray& comando, const QByteArray& usuario,
                               int ms = 10000) {
    ClientePrueba c;
    if (!c.conectar(puerto)) {
        return "sin conexión";
    }
    c.enviar(comando);
    const QByteArray r = c.durante(150);
    c.enviar(protocolo::mensajeFinal(QString::fromLatin1(usuario)));
    const QByteArray fin = c.esperar(ms);
    return r.isEmpty() ? fin : r + '|' + fin;
}

// A section as the server writes it on a first push (default settings seed).
inline QByteArray seccionGuardada(const QByteArray& nombre, const QByteArray& contrasena,
                                  const QByteArray& ip, const QByteArray& fecha = "14/12/2008",
                                  const QByteArray& hora = "18:05:31") {
    return '[' + nombre + "]\r\nNombre=" + nombre +
           "\r\nContrase\xF1"
           "a=" +
           cifrarBytes(contrasena, semillaConfiguracionPorDefecto) + "\r\nIP=" + ip +
           "\r\nFecha cambio=" + fecha + "\r\nHora cambio=" + hora + "\r\n";
}
