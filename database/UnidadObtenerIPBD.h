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

// Reads another user's row of the shared table: given the user's name and password it shows
// the stored IP, its date of change and the "Otro dato" text. Its connection values live in
// section "Obtener IP BD" of the settings file.
class TformObtenerIPBD : public QDialog {
    Q_OBJECT
public:
    TformObtenerIPBD(QString rutaIni, Tmd& datos, QWidget* padre = nullptr);
    // Closing ends a database wait under way (its result is thrown away).
    void done(int resultado) override;

    static constexpr int alturaCompacta = 228;
    static constexpr int alturaAmpliada = 390;

    void bObtenerIPClick();
    void bProbarClick();
    void bGuardarClick();
    void bCancelarClick();
    void bOpcionesClick();
    void txtProtocoloChange();

    QLineEdit* txtUsuarioServidorBD;
    QLineEdit* txtContrasenaServidorBD;
    QPushButton* bObtenerIP;
    QGroupBox* gIP;
    QLineEdit* txtIPObtenida;
    QLineEdit* txtFecha;
    QLineEdit* txtOtroDato;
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

private:
    void FormCreate();
    DatosConexionBD datosConexion() const;

    QString rutaIni_;
    Tmd& md_;
    controlesBD::GrupoConexionBD conexion_;
};
