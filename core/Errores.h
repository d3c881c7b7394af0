#pragma once

#include <QString>
#include <stdexcept>

// An error meant for the user: a class name (shown in log lines as "[clase]") and a message.
// Errors that no routine catches reach the application's error handler, which shows the message.
class ErrorPellumbra : public std::runtime_error {
public:
    ErrorPellumbra(QString clase, QString mensaje)
        : std::runtime_error(mensaje.toStdString()), clase_(std::move(clase)),
          mensaje_(std::move(mensaje)) {}

    const QString& clase() const { return clase_; }
    const QString& mensaje() const { return mensaje_; }

private:
    QString clase_;
    QString mensaje_;
};
