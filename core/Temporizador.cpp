/*
 * Wraps a QTimer so that the interval and the on/off state combine in aplicar, which starts or
 * stops it. Setting either to its current value does nothing and leaves a running period
 * undisturbed.
 */
#include "Temporizador.h"

Temporizador::Temporizador(QObject* padre) : QObject(padre) {
    connect(&temporizador_, &QTimer::timeout, this, &Temporizador::disparo);
}

void Temporizador::ponerIntervalo(int ms) {
    if (ms == intervaloMs_) {
        return;
    }
    intervaloMs_ = qMax(0, ms);
    aplicar();
}

void Temporizador::ponerActivo(bool activo) {
    if (activo == activo_) {
        return;
    }
    activo_ = activo;
    aplicar();
}

void Temporizador::aplicar() {
    if (activo_ && intervaloMs_ > 0) {
        temporizador_.start(intervaloMs_);
    } else {
        temporizador_.stop();
    }
}
