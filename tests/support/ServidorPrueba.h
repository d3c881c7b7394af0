#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A test server script of this folder run as a child process on a free loopback port. The
// script prints its port as its first line of output; the server is stopped when this object
// goes away. By default the script is the HTTP server "servidor_http.py".
class ServidorPrueba {
public:
    explicit ServidorPrueba(const QStringList& argumentos = {},
                            const QString& script = QStringLiteral("servidor_http.py"));
    ~ServidorPrueba();
    ServidorPrueba(const ServidorPrueba&) = delete;
    ServidorPrueba& operator=(const ServidorPrueba&) = delete;

    // True while the server runs; when it did not start, error() says why.
    bool enMarcha() const { return puerto_ != 0 && proceso_.state() == QProcess::Running; }
    const QString& error() const { return error_; }
    quint16 puerto() const { return puerto_; }

    // "http://127.0.0.1:<port>" + ruta (ruta begins with "/").
    QString url(const QString& ruta) const;
    // Same with the "https" scheme, for a server started with a certificate.
    QString urlSegura(const QString& ruta) const;

    // Stops the server now (the destructor does it otherwise); url() then names a closed port.
    void parar();

private:
    QProcess proceso_;
    quint16 puerto_ = 0;
    QString error_;
};
