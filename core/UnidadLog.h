#pragma once

#include "RegistroSucesos.h"

#include <QDialog>
#include <QString>
#include <functional>

class QPlainTextEdit;
class QPushButton;

// The log viewer: shows the log file (not the in-memory log), lets the user edit the text and
// save it to a file of their choice.
class TformLog : public QDialog {
    Q_OBJECT
public:
    // Asks for the file to save to; an empty result means the user cancelled.
    using ElectorFichero = std::function<QString(QWidget* padre, const QString& titulo,
                                                 const QString& nombrePropuesto)>;
    // The save dialog used by "&Guardar". Tests replace it; empty means the standard dialog.
    static ElectorFichero elegirFichero;
    static QString elegirFicheroConDialogo(QWidget* padre, const QString& titulo,
                                           const QString& nombrePropuesto);

    explicit TformLog(const QString& rutaLog = RegistroSucesos::rutaPorDefecto(),
                      QWidget* padre = nullptr);

    QPlainTextEdit* txtLog;
    QPushButton* bGuardar;
    QPushButton* bCerrar;

public slots:
    // Throws ErrorPellumbra when the chosen file cannot be written.
    void bGuardarClick();
    void bCerrarClick();

private:
    void FormCreate(const QString& rutaLog);
};

// The action "Ver log": writes the log file first when the log option is on, then shows the
// viewer modally and releases it when it closes. A write failure throws ErrorPellumbra and the
// viewer is not shown.
void verLog(QWidget* padre, RegistroSucesos& mLog, bool guardarLog, const QString& rutaLog);
