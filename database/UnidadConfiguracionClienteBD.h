#pragma once

#include "ControlesBD.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Tmd;
struct DatosConexionBD;

// How this PC stores its IP in the shared table: the user row (name, password, "Otro dato")
// and the connection values, section "Cliente BD" of the settings file. "G&uardar en BD"
// registers or updates the row at once.
class TformConfiguracionClienteBD : public QDialog {
    Q_OBJECT
public:
    TformConfiguracionClienteBD(QString rutaIni, Tmd& datos, QWidget* padre = nullptr);
    // Closing ends a database wait under way (its result is thrown away).
    void done(int resultado) override;

    static constexpr int alturaCompacta = 171;
    static constexpr int alturaAmpliada = 377;

    // True when the row was inserted or updated, false when the password does not match;
    // throws on connection and SQL errors.
    bool guardarDatosBD();

    void bGuardarUsuarioClick();
    void bGuardarClick();
    void bCancelarClick();
    void bProbarClick();
    void bOpcionesClick();
    void txtProtocoloChange();

    bool usuarioModificado = false;
    bool contrasenaModificada = false;
    bool nombreModificado = false;

    QLineEdit* txtUsuarioServidorBD;
    QLineEdit* txtContrasenaServidorBD;
    QLineEdit* txtNombreCompleto;
    QPushButton* bGuardarUsuario;
    QPushButton* bCancelar;
    QPushButton* bGuardar;
    QPushButton* bOpciones;
    QGroupBox* sb;
    QLineEdit* txtIPServidor;
    QLineEdit* txtPuerto;
    QLineEdit* txtUsuario;
    QLineEdit* txtContrasena;
    QLineEdit* txtBD;
    QComboBox* txtProtocolo;
    QLabel* lInfoProtocolo;
    QComboBox* txtTabla;
    QPushButton* bProbar;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void FormCreate();
    DatosConexionBD datosConexion() const;
    void limpiarIndicadores();

    QString rutaIni_;
    Tmd& md_;
    controlesBD::GrupoConexionBD conexion_;
};
