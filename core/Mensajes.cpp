/*
 * Routes each box through the installed handler when there is one, else prints it on standard
 * error under the offscreen or minimal platforms, else shows a real QMessageBox. The handler lives
 * in one function-local static shared by both entry points, and an empty title becomes
 * tituloAplicacion.
 */
#include "Mensajes.h"

#include "Constantes.h"

#include <QGuiApplication>
#include <cstdio>

namespace {
// A function-local static is built on first use, so a handler can be installed whatever the order
// in which other statics start.
mensajes::Manejador& manejadorActual() {
    static mensajes::Manejador m;
    return m;
}
} // namespace

namespace mensajes {

// Declared here because both functions use it before its definition below.
QMessageBox::Icon iconoQt(Icono icono);

void ponerManejador(Manejador manejador) {
    manejadorActual() = std::move(manejador);
}

QMessageBox::StandardButton mostrar(QWidget* padre, Icono icono, const QString& texto,
                                    QMessageBox::StandardButtons botones, const QString& titulo) {
    const QString t = titulo.isEmpty() ? tituloAplicacion : titulo;
    if (manejadorActual()) {
        return manejadorActual()(Mensaje{icono, t, texto, botones});
    }
    // Without a screen nobody can answer a box: it would block the program for ever. Say it on
    // standard error and take the first button.
    const QString plataforma = QGuiApplication::platformName();
    if (plataforma == QLatin1String("offscreen") || plataforma == QLatin1String("minimal")) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(t), qPrintable(texto));
        std::fflush(stderr);
        // The first of these four that is present wins: Yes|No answers Yes, and Ok|Cancel answers
        // Ok.
        for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
            if (botones.testFlag(b)) {
                return b;
            }
        }
        return QMessageBox::NoButton;
    }
    QMessageBox caja(iconoQt(icono), t, texto, botones, padre);
    // For a box of standard buttons, exec returns the chosen button's value as an int.
    return static_cast<QMessageBox::StandardButton>(caja.exec());
}

void mostrarSinEsperar(QWidget* padre, Icono icono, const QString& texto, const QString& titulo) {
    const QString t = titulo.isEmpty() ? tituloAplicacion : titulo;
    const QString plataforma = QGuiApplication::platformName();
    if (manejadorActual() || plataforma == QLatin1String("offscreen") ||
        plataforma == QLatin1String("minimal")) {
        // With a handler or no screen, the modal path answers at once anyway, so it is reused.
        mostrar(padre, icono, texto, QMessageBox::Ok, titulo);
        return;
    }
    auto* caja = new QMessageBox(iconoQt(icono), t, texto, QMessageBox::Ok, padre);
    // Nothing else keeps the pointer, so the box deletes itself when it is closed.
    caja->setAttribute(Qt::WA_DeleteOnClose);
    caja->setWindowModality(Qt::NonModal);
    caja->show();
}

QMessageBox::Icon iconoQt(Icono icono) {
    QMessageBox::Icon i = QMessageBox::Information;
    switch (icono) {
    case Icono::Informacion:
        i = QMessageBox::Information;
        break;
    case Icono::Aviso:
        i = QMessageBox::Warning;
        break;
    case Icono::Error:
        i = QMessageBox::Critical;
        break;
    case Icono::Pregunta:
        i = QMessageBox::Question;
        break;
    }
    return i;
}

} // namespace mensajes
