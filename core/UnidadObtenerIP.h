#pragma once

#include "ObtenerIPPublica.h"

#include <QDialog>
#include <QString>
#include <QValidator>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// Keeps in a text box only the characters that Windows-1252 can hold, so that what is typed
// is what the settings file stores.
class ValidadorAnsi : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& entrada, int& posicion) const override;
};

// The page that shows the public address and the text in front of the address, and the
// further pages tried in order when it fails; "Probar" fetches each once and shows what it gave.
class TformObtenerIP : public QDialog {
    Q_OBJECT
public:
    explicit TformObtenerIP(QString rutaIni, QWidget* padre = nullptr);

    // The pages as the boxes hold them, the first one first (unused rows with an empty web).
    QList<PaginaIP> paginas() const;
    // Time-outs of "Probar" (tests shorten them).
    OpcionesDescarga opcionesDescarga;
    bool probando() const { return probando_; }

public slots:
    void bProbarClick();

private slots:
    void bAceptarClick();
    void bCancelarClick();

private:
    QString rutaIni_;
    bool probando_ = false;

    QLabel* lWeb;
    QLineEdit* txtWeb;
    QLabel* lNotaWeb;
    QLabel* lTexto;
    QLineEdit* txtTexto;
    QLabel* lNotaTexto;
    QGroupBox* grOtras;
    QTableWidget* tabPaginas; // columns "Web" and "Texto a buscar"; rows "2" to "5"
    QPushButton* bProbar;
    QPlainTextEdit* txtResultados;
    QPushButton* bCancelar;
    QPushButton* bAceptar;
};
