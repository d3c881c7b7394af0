#pragma once

#include "EsperaBD.h"
#include "UnidadModuloDatos.h"

#include <QComboBox>
#include <QPointer>
#include <QString>
#include <type_traits>
#include <utility>

class FicheroIni;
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

// The defaults of a dialog's connection settings where its section has none (the port is
// "3306", the table "ip" and the protocol "mysql-4.1" in every dialog).
struct ConexionPorDefecto {
    QString servidor;
    QString usuario;
    QString baseDatos;
};

// The connection group of the three database dialogs: server and port, user, password,
// database, protocol with its label, table and "&Probar". The client and look-up dialogs
// show it ("sb") only after "&Opciones >>" and list the tables in an editable box; the server
// set-up dialog shows it on a page of its own with a plain table box (`txtTablaTexto`). It
// loads and saves its seven keys ("Servidor", "Puerto", "Usuario conexión", "Contraseña
// conexión" scrambled under the settings seed, "BD", "Tabla", "Protocolo") the same way in the
// three dialogs.
struct GrupoConexionBD {
    QGroupBox* sb = nullptr;
    QLineEdit* txtIPServidor = nullptr;
    QLineEdit* txtPuerto = nullptr;
    QLineEdit* txtUsuario = nullptr;
    QLineEdit* txtContrasena = nullptr;
    QLineEdit* txtBD = nullptr;
    QComboBox* txtProtocolo = nullptr;
    QLabel* lInfoProtocolo = nullptr;
    QComboBox* txtTabla = nullptr;      // with a table list
    QLineEdit* txtTablaTexto = nullptr; // without one
    QPushButton* bProbar = nullptr;
    // The section's TLS keys ("Certificado CA", "Exigir conexión segura"), read by cargar.
    SeguridadBD seguridad;

    QString tabla() const;
    // The values the statements connect with.
    DatosConexionBD datos() const;
    // Fills the boxes from `seccion`; the protocol label stays as it is.
    void cargar(const FicheroIni& ini, const QString& seccion,
                const ConexionPorDefecto& porDefecto);
    // Writes the seven keys into `seccion` (an empty box as empty text), the password scrambled
    // under `semilla` (the settings seed).
    void guardar(FicheroIni& ini, const QString& seccion, std::uint32_t semilla) const;

    // Points a dialog's members of the same names at the group's controls.
    template <class D> void enlazar(D& d) const {
        if constexpr (requires { d.sb; }) {
            d.sb = sb;
        }
        d.txtIPServidor = txtIPServidor;
        d.txtPuerto = txtPuerto;
        d.txtUsuario = txtUsuario;
        d.txtContrasena = txtContrasena;
        d.txtBD = txtBD;
        d.txtProtocolo = txtProtocolo;
        d.lInfoProtocolo = lInfoProtocolo;
        if constexpr (std::is_same_v<decltype(d.txtTabla), QComboBox*>) {
            d.txtTabla = txtTabla;
        } else {
            d.txtTabla = txtTablaTexto;
        }
        d.bProbar = bProbar;
    }
};
struct RotulosConexionBD {
    QString titulo, servidor, usuario, contrasena, baseDatos, protocolo, tabla;
    // The client and look-up dialogs' form: tight rows, hidden, tables in a list.
    bool desplegable = true;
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

// The connection test of the client and look-up dialogs: connects with `datos` in the
// background (`boton` disabled meanwhile), says `mensaje`, and fills the table box's list with
// the database's tables (its text stays); the connection then stays open as `m.bd`. Errors go
// on to the caller with the normal pointer restored; `padre` closing during the wait ends it,
// and nothing is shown.
void probarConexion(Tmd& m, const DatosConexionBD& datos, QComboBox* txtTabla, QWidget* padre,
                    QWidget* boton, const QString& mensaje);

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

// Closes the dialogs' queries of `m` and disconnects `m.bd`, as every dialog statement begins:
// the statement itself runs on a connection of its own.
void soltarConexion(Tmd& m);

// While alive: the button that started a statement is disabled and the pointer is the
// hourglass. The button is enabled again afterwards if it still exists.
class BotonEnEspera {
public:
    explicit BotonEnEspera(QWidget* boton);
    ~BotonEnEspera();
    BotonEnEspera(const BotonEnEspera&) = delete;
    BotonEnEspera& operator=(const BotonEnEspera&) = delete;

private:
    QPointer<QWidget> boton_;
    bool estaba_ = false;
    CursorOcupado cursor_;
};

// A dialog's database call (esperaBD::ejecutar) with `boton` disabled while it waits. The
// dialog `dialogo` ends the wait when it closes (segundoPlano::cancelarEsperas(dialogo) in its
// done()); then nothing is returned.
template <class F> auto ejecutarEnDialogo(QWidget* dialogo, QWidget* boton, F trabajo) {
    const BotonEnEspera espera(boton);
    return esperaBD::ejecutar(std::move(trabajo), dialogo);
}

} // namespace controlesBD
