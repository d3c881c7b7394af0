#pragma once

#include <QApplication>

// The application object. An error that escapes an event handler ends that handler only:
// its message is shown in an error box and the event loop goes on.
class AplicacionPellumbra : public QApplication {
    Q_OBJECT
public:
    AplicacionPellumbra(int& argc, char** argv);

    bool notify(QObject* receptor, QEvent* evento) override;

    // Shows the message of an error that no routine caught.
    static void mostrarError(const std::exception_ptr& error);
};
