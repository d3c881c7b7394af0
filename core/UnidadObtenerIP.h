#pragma once

#include <QDialog>
#include <QString>
#include <QValidator>

class QLabel;
class QLineEdit;
class QPushButton;

// Keeps in a text box only the characters that Windows-1252 can hold, so that what is typed
// is what the settings file stores.
class ValidadorAnsi : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& entrada, int& posicion) const override;
};

// The page that shows the public address and the text in front of the address.
class TformObtenerIP : public QDialog {
    Q_OBJECT
public:
    explicit TformObtenerIP(QString rutaIni, QWidget* padre = nullptr);

private slots:
    void bAceptarClick();
    void bCancelarClick();

private:
    QString rutaIni_;

    QLabel* lWeb;
    QLineEdit* txtWeb;
    QLabel* lNotaWeb;
    QLabel* lTexto;
    QLineEdit* txtTexto;
    QLabel* lNotaTexto;
    QPushButton* bCancelar;
    QPushButton* bAceptar;
};
