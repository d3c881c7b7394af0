#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

// Every message box of the program goes through here, so that tests can read and answer them.
namespace mensajes {

enum class Icono { Informacion, Aviso, Error, Pregunta };

struct Mensaje {
    Icono icono;
    QString titulo;
    QString texto;
    QMessageBox::StandardButtons botones;
};

// A handler answers instead of a real box; tests install one. Pass nullptr to restore boxes.
using Manejador = std::function<QMessageBox::StandardButton(const Mensaje&)>;
void ponerManejador(Manejador manejador);

// Shows a modal box (or asks the installed handler) and returns the button chosen.
QMessageBox::StandardButton mostrar(QWidget* padre, Icono icono, const QString& texto,
                                    QMessageBox::StandardButtons botones = QMessageBox::Ok,
                                    const QString& titulo = QString());

// Shows a box with one "Aceptar" and returns at once: no event loop waits for the click, so
// the timers and the sequences behind it go on. The handler, when one is installed, answers it.
void mostrarSinEsperar(QWidget* padre, Icono icono, const QString& texto,
                       const QString& titulo = QString());

} // namespace mensajes
