#pragma once

#include "ClienteIPs.h"

#include <QDialog>
#include <QString>
#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

// The remote-PC dialog. Push mode (any tag but 30; the push action uses 40) edits the
// settings of the automatic push and can register the user on the server at once; fetch mode
// (tag 30) asks a server for another user's IP and shows it with its date and time.
class TformConfiguracionServidorIPs : public QDialog {
    Q_OBJECT
public:
    static constexpr int tagObtener = 30;
    static constexpr int tagGuardar = 40;

    // `rutaIni`: the settings file; `ipActual`: the IP that push mode sends.
    TformConfiguracionServidorIPs(QString rutaIni, QString ipActual, QWidget* padre = nullptr);

    void ponerTag(int tag) { tag_ = tag; }
    int tag() const { return tag_; }
    bool modoObtener() const { return tag_ == tagObtener; }

    void FormShow();
    void bComprobarUsuarioClick();
    void bAceptarClick();
    void bCancelarClick();
    void bDesconectarClick();
    void FormClose();

    void socEnvioConnecting();
    void socEnvioConnect();
    void socEnvioWrite();
    void socEnvioRead(const QByteArray& texto);
    void socEnvioDisconnect();
    void socEnvioError();

    QString estado() const;

    QLineEdit* txtIPServidor;
    QLineEdit* txtPuerto;
    QLineEdit* txtUsuario;
    QLineEdit* txtContrasena;
    QPushButton* bComprobarUsuario;
    QGroupBox* gIP;
    QLineEdit* txtIPObtenida;
    QLineEdit* txtDia;
    QLineEdit* txtHora;
    QLabel* StaticText2;
    QPushButton* bCancelar;
    QPushButton* bDesconectar;
    QPushButton* bAceptar;
    QStatusBar* be;
    ClienteIPs* socEnvio;

protected:
    void showEvent(QShowEvent* evento) override;
    void done(int resultado) override;

private:
    void ponerEstado(const QString& texto);
    void ponerBotonesConectado(bool conectado);

    QString rutaIni_;
    QString ipActual_;
    int tag_ = 0;
    bool mostrado_ = false;
    QLabel* panel0_;
};
