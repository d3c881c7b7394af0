#pragma once

#include <QApplication>
#include <exception>

// The application object. An error that escapes an event handler ends that handler only:
// its message is shown in an error box and the event loop goes on.
class AplicacionPellumbra : public QApplication {
    Q_OBJECT
public:
    AplicacionPellumbra(int& argc, char** argv);

    bool notify(QObject* receptor, QEvent* evento) override;

    // Shows the message of an error that no routine caught (see mostrarTextoError).
    static void mostrarError(const std::exception_ptr& error, QWidget* padre = nullptr);

    // Shows an error box, one at a time: while one is open (the event loop runs inside it, and
    // timers and sockets may fail again meanwhile) a further error opens no box on top; it goes
    // to standard error and is counted. Returns whether a box was shown.
    static bool mostrarTextoError(const QString& texto, QWidget* padre = nullptr);

    // The message of an error, whatever its type.
    static QString textoError(const std::exception_ptr& error);

    // Whether an error box is open now; errors not shown because one was.
    static bool cajaDeErrorAbierta();
    static int erroresSinMostrar();

    // Loads Qt's own Spanish texts (dialogs, buttons, error reasons), whatever the locale.
    // False when Qt's translations are not installed.
    bool cargarTraduccionesQt();
};
