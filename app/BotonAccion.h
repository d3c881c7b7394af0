#pragma once

#include <QAction>
#include <QPushButton>

// A push button bound to an action: it shows the action's caption and hint, follows its
// enabled state and runs it when clicked.
class BotonAccion : public QPushButton {
    Q_OBJECT
public:
    BotonAccion(QAction* accion, QWidget* padre, bool conPista = true)
        : QPushButton(padre), accion_(accion), conPista_(conPista) {
        connect(this, &QPushButton::clicked, accion_, &QAction::trigger);
        connect(accion_, &QAction::changed, this, &BotonAccion::actualizar);
        actualizar();
    }

    QAction* accion() const { return accion_; }

private:
    void actualizar() {
        setText(accion_->text());
        setEnabled(accion_->isEnabled());
        setToolTip(conPista_ ? accion_->toolTip() : QString());
    }

    QAction* accion_;
    bool conPista_;
};
