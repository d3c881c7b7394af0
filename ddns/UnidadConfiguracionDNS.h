#pragma once

#include "ObtenerIPPublica.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The dynamic DNS settings (section "DNS dinámico"): the provider's update server, the names,
// the account and an optional CA certificate; "Probar" sends the current address once with
// what the boxes hold and shows the provider's answer.
class TformConfiguracionDNS : public QDialog {
    Q_OBJECT
public:
    TformConfiguracionDNS(QString rutaIni, QString carpetaPrograma, QString ipActual,
                          OpcionesDescarga opciones, QWidget* padre = nullptr);

    void Button1Click();
    void bCancelarClick();
    void bProbarClick();

    // Whether "Probar" is waiting for the provider.
    bool probando() const { return probando_; }

    QLineEdit* txtServidor = nullptr;
    QLineEdit* txtNombres = nullptr;
    QLineEdit* txtUsuario = nullptr;
    QLineEdit* txtContrasena = nullptr;
    QLineEdit* txtCertificadoCA = nullptr;
    QLabel* lNota = nullptr;
    QLabel* lResultado = nullptr;
    QPushButton* bProbar = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* bCancelar = nullptr;

private:
    void crearControles();
    void FormCreate();

    QString rutaIni_;
    QString carpetaPrograma_;
    QString ipActual_;
    OpcionesDescarga opciones_;
    bool probando_ = false;
};
