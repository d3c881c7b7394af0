#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The e-mail settings: mail server, login, sender, recipients, subject (section "E-Mail" of
// the settings file) and the body's template (the file "TextoMensaje.txt").
class TformConfiguracionEMail : public QDialog {
    Q_OBJECT
public:
    TformConfiguracionEMail(QString rutaIni, QString carpetaPrograma, QWidget* padre = nullptr);

    void Button1Click();
    void bCancelarClick();

    QLineEdit* txtServidor = nullptr;
    QLineEdit* txtUsuario = nullptr;
    QCheckBox* opAutenticacion = nullptr;
    QLineEdit* txtContrasena = nullptr;
    QLineEdit* txtPuerto = nullptr;
    QLineEdit* txtEMailEmisor = nullptr;
    QLineEdit* txtNombreEmisor = nullptr;
    QLineEdit* txtEMailDestinatario = nullptr;
    QLineEdit* txtCC = nullptr;
    QLineEdit* txtAsuntoEMail = nullptr;
    QPlainTextEdit* txtTextoEmail = nullptr;
    QLabel* lNota = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* bCancelar = nullptr;

private:
    void crearControles();
    void FormCreate();
    // The body field's text, one "\n" between lines.
    QString textoCuerpo() const;

    QString rutaIni_;
    QString rutaCuerpo_;
    bool cuerpoExiste_ = false;
    QString cuerpoCargado_; // the body text as the dialog opened with it
};
