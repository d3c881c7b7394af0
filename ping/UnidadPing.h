#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// "Configuración para respuesta a ping externo": the port and the text of the ping responder,
// section "Ping" of the settings file.
class TformRecepcionPing : public QDialog {
    Q_OBJECT
public:
    explicit TformRecepcionPing(QString rutaIni, QWidget* padre = nullptr);

    void Button1Click();
    void bCancelarClick();

    QLineEdit* txtPuerto = nullptr;
    QLineEdit* txtTextoEnviar = nullptr;
    QPushButton* bCancelar = nullptr;
    QPushButton* Button1 = nullptr;

private:
    void FormCreate();

    QString rutaIni_;
};
