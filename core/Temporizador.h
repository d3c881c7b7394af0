#pragma once

#include <QObject>
#include <QTimer>

// A periodic timer that behaves like the check timer the program expects: enabling it starts
// the period afresh, and a timer whose interval is zero never fires, even when enabled.
class Temporizador : public QObject {
    Q_OBJECT
public:
    explicit Temporizador(QObject* padre = nullptr);

    void ponerIntervalo(int ms);
    int intervalo() const { return intervaloMs_; }
    void ponerActivo(bool activo);
    bool activo() const { return activo_; }
    // True while it will fire: enabled with a non-zero interval.
    bool enMarcha() const { return temporizador_.isActive(); }

signals:
    void disparo();

private:
    void aplicar();

    QTimer temporizador_;
    int intervaloMs_ = 0;
    bool activo_ = false;
};
