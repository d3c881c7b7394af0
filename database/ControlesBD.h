#pragma once

#include "UnidadModuloDatos.h"

#include <QString>

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Pieces shared by the three database dialogs.
namespace controlesBD {

// The default database host the dialogs offer when their settings have none.
QString servidorPorDefecto();

// The editable protocol box with the four names, and the dark red label beside it.
QComboBox* cajaProtocolo(QWidget* padre);
QLabel* etiquetaInfo(QWidget* padre, const QString& nombre);
// The editable table box, whose list the connection test fills.
QComboBox* cajaTabla(QWidget* padre);
// The bordered, centred notice in bold dark red.
QLabel* aviso(QWidget* padre, const QString& texto);
// A push button with the hand cursor that Enter in a box does not press.
QPushButton* boton(QWidget* padre, const QString& nombre, const QString& texto);

// The connection group ("sb") of the client and look-up dialogs, hidden until "&Opciones >>":
// server and port, user, password, database, protocol with its label, table and "&Probar".
// The captions of its six rows differ between the dialogs.
struct GrupoConexionBD {
    QGroupBox* sb = nullptr;
    QLineEdit* txtIPServidor = nullptr;
    QLineEdit* txtPuerto = nullptr;
    QLineEdit* txtUsuario = nullptr;
    QLineEdit* txtContrasena = nullptr;
    QLineEdit* txtBD = nullptr;
    QComboBox* txtProtocolo = nullptr;
    QLabel* lInfoProtocolo = nullptr;
    QComboBox* txtTabla = nullptr;
    QPushButton* bProbar = nullptr;
};
struct RotulosConexionBD {
    QString titulo, servidor, usuario, contrasena, baseDatos, protocolo, tabla;
};
GrupoConexionBD grupoConexion(QWidget* padre, const RotulosConexionBD& rotulos);

// The button row of the client and look-up dialogs: "&Opciones >>", then "&Cancelar" and
// "C&errar y guardar" on the right.
struct BotonesDialogoBD {
    QHBoxLayout* fila = nullptr;
    QPushButton* bOpciones = nullptr;
    QPushButton* bCancelar = nullptr;
    QPushButton* bGuardar = nullptr;
};
BotonesDialogoBD botonesDialogo(QWidget* padre);

// The connection test of the client and look-up dialogs: connects `bd` with `datos`, says
// `mensaje`, and fills the table box's list with the database's tables (its text stays).
// Errors go on to the caller with the normal pointer restored.
void probarConexion(Tmd& m, const DatosConexionBD& datos, QComboBox* txtTabla, QWidget* padre,
                    const QString& mensaje);

// The hourglass while alive.
class CursorOcupado {
public:
    CursorOcupado();
    ~CursorOcupado();
    CursorOcupado(const CursorOcupado&) = delete;
    CursorOcupado& operator=(const CursorOcupado&) = delete;
    // Restores the pointer early (once).
    void restaurar();

private:
    bool activo_ = true;
};

} // namespace controlesBD
