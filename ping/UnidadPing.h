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

    // Title-bar squares (of the bar's height) the caption's width leaves for the window
    // icon, the buttons and the bar's margins.
    static constexpr int espacioTitulo = 5;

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
