#pragma once

#include <QDialog>

class QLabel;

// "Progeso de la ejecución": what a launch is doing, painted before each blocking step.
// Freed when it is closed.
class TformProgreso : public QDialog {
    Q_OBJECT
public:
    explicit TformProgreso(QWidget* padre = nullptr);

    // Sets the text and paints it at once.
    void ponerTexto(const QString& texto);
    QString texto() const;

    QLabel* lInfo = nullptr;
};
