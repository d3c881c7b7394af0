/*
 * Edits where this PC keeps its IP in the shared table: the user row sent to the database and the
 * connection values, both stored in the "Cliente BD" section. The constructor lays out the widgets
 * with the controlesBD helpers and then calls FormCreate. FormCreate fills the widgets from the
 * settings file and only then connects the change signals that raise the three modified flags.
 * "G&uardar en BD" copies the inputs, releases md_'s connection and runs registrarUsuarioBD
 * through ejecutarEnDialogo. "Guardar" may offer that save first, then writes the section in one
 * batch and accepts; every way of closing passes through done.
 */
#include "UnidadConfiguracionClienteBD.h"

#include "Configuracion.h"
#include "ControlesBD.h"
#include "FicheroIni.h"
#include "Mensajes.h"
#include "OperacionesBD.h"
#include "UnidadModuloDatos.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace controlesBD;

// FormCreate is called last, after grupoConexion and enlazar, because it fills and connects
// widgets of the connection group such as txtProtocolo.
TformConfiguracionClienteBD::TformConfiguracionClienteBD(QString rutaIni, Tmd& datos,
                                                         QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)), md_(datos) {
    setObjectName(QStringLiteral("formConfiguracionClienteBD"));
    setWindowTitle(QStringLiteral("Configuración para guardar IP en Servidor BD"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* gUsuario = new QGroupBox(QStringLiteral("Datos para cambio IP "), this);
    txtUsuarioServidorBD = new QLineEdit(gUsuario);
    txtUsuarioServidorBD->setObjectName(QStringLiteral("txtUsuarioServidorBD"));
    // Twenty characters, as USUARIO and CONTRASENA are varchar(20) in the server dialog's initial
    // creation statement.
    txtUsuarioServidorBD->setMaxLength(20);
    txtContrasenaServidorBD = new QLineEdit(gUsuario);
    txtContrasenaServidorBD->setObjectName(QStringLiteral("txtContrasenaServidorBD"));
    txtContrasenaServidorBD->setMaxLength(20);
    txtContrasenaServidorBD->setEchoMode(QLineEdit::Password);
    txtNombreCompleto = new QLineEdit(gUsuario);
    txtNombreCompleto->setObjectName(QStringLiteral("txtNombreCompleto"));
    // 100 matches NOMBRECOMPLETO varchar(100) in that same statement.
    txtNombreCompleto->setMaxLength(100);
    // The filter lets eventFilter catch Return and Enter in this field.
    txtNombreCompleto->installEventFilter(this);
    bGuardarUsuario =
        boton(gUsuario, QStringLiteral("bGuardarUsuario"), QStringLiteral("G&uardar en BD"));
    bGuardarUsuario->setToolTip(
        QStringLiteral("Guarda el usuario y contraseña actuales en la BD para guardar la IP"));
    auto* filasUsuario = new QFormLayout;
    filasUsuario->setVerticalSpacing(2);
    filasUsuario->addRow(QStringLiteral("Usuario"), txtUsuarioServidorBD);
    filasUsuario->addRow(QStringLiteral("Contraseña"), txtContrasenaServidorBD);
    filasUsuario->addRow(QStringLiteral("Otro dato"), txtNombreCompleto);
    auto* derecha = new QVBoxLayout;
    derecha->addWidget(bGuardarUsuario);
    derecha->addWidget(aviso(gUsuario, QStringLiteral("Las contraseñas NO SE ENCRIPTAN")));
    auto* capaUsuario = new QHBoxLayout(gUsuario);
    capaUsuario->setContentsMargins(6, 2, 6, 4);
    capaUsuario->addLayout(filasUsuario, 1);
    capaUsuario->addLayout(derecha);

    // The button row comes from botonesDialogo; only its button pointers and the layout are kept
    // here.
    const BotonesDialogoBD fila = botonesDialogo(this);
    bCancelar = fila.bCancelar;
    bGuardar = fila.bGuardar;
    bOpciones = fila.bOpciones;
    auto* botones = fila.fila;

    const GrupoConexionBD g = grupoConexion(
        this,
        {QStringLiteral("Datos conexión Servidor Base de Datos "),
         QStringLiteral("Nombre/IP del servidor de BD"), QStringLiteral("Usuario conexión BD"),
         QStringLiteral("Contraseña conexión BD"), QStringLiteral("Nombre Base de Datos"),
         QStringLiteral("Versión y tipo protocolo"), QStringLiteral("Nombre de la tabla")});
    // enlazar ties the group to this dialog. conexion_ keeps a copy so that FormCreate,
    // bGuardarClick and datosConexion reach it through cargar, guardar and datos.
    g.enlazar(*this);
    conexion_ = g;
    bProbar = g.bProbar;

    auto* columna = new QVBoxLayout(this);
    columna->setContentsMargins(6, 4, 6, 4);
    columna->setSpacing(4);
    columna->addWidget(gUsuario);
    columna->addLayout(botones);
    // sb sits between the buttons and the stretch. bOpcionesClick shows or hides it and switches
    // the fixed height between alturaCompacta and alturaAmpliada.
    columna->addWidget(sb);
    columna->addStretch();
    setFixedSize(480, alturaCompacta);

    connect(bGuardarUsuario, &QPushButton::clicked, this,
            &TformConfiguracionClienteBD::bGuardarUsuarioClick);
    connect(bGuardar, &QPushButton::clicked, this, &TformConfiguracionClienteBD::bGuardarClick);
    connect(bCancelar, &QPushButton::clicked, this, &TformConfiguracionClienteBD::bCancelarClick);
    connect(bOpciones, &QPushButton::clicked, this, &TformConfiguracionClienteBD::bOpcionesClick);
    connect(bProbar, &QPushButton::clicked, this, &TformConfiguracionClienteBD::bProbarClick);

    FormCreate();
}

void TformConfiguracionClienteBD::FormCreate() {
    const FicheroIni ini(rutaIni_);
    const QString& s = seccion::clienteBD;
    // The settings password is read with semillaConfiguracion, not semillaBD: the ini file and the
    // database table each use their own seed.
    const std::uint32_t semilla = semillaConfiguracion(ini);
    conexion_.cargar(ini, s, {servidorPorDefecto(), QStringLiteral("bdcorvelt"), QString()});
    txtUsuarioServidorBD->setText(ini.leerTexto(s, QStringLiteral("Usuario")));
    txtContrasenaServidorBD->setText(ini.leerCifrado(s, QStringLiteral("Contraseña"), semilla));
    txtNombreCompleto->setText(ini.leerTexto(s, QStringLiteral("Nombre usuario completo")));

    // Only the user's changes count: connected after the fill.
    connect(txtProtocolo, &QComboBox::editTextChanged, this,
            &TformConfiguracionClienteBD::txtProtocoloChange);
    // Each flag is only raised here. It falls again in limpiarIndicadores, after the load and
    // after every database save.
    connect(txtUsuarioServidorBD, &QLineEdit::textChanged, this,
            [this] { usuarioModificado = true; });
    connect(txtContrasenaServidorBD, &QLineEdit::textChanged, this,
            [this] { contrasenaModificada = true; });
    connect(txtNombreCompleto, &QLineEdit::textChanged, this, [this] { nombreModificado = true; });
    limpiarIndicadores();
}

// Called when the fields match what was loaded or what was just sent to the database, so
// bGuardarClick asks only about edits that neither of these covers.
void TformConfiguracionClienteBD::limpiarIndicadores() {
    usuarioModificado = false;
    contrasenaModificada = false;
    nombreModificado = false;
}

DatosConexionBD TformConfiguracionClienteBD::datosConexion() const {
    return conexion_.datos();
}

// accept, reject and the window's close button all end in done, so every way out cancels the waits
// started for this dialog.
void TformConfiguracionClienteBD::done(int resultado) {
    segundoPlano::cancelarEsperas(this); // a statement under way is given up, its result unused
    QDialog::done(resultado);
}

// All inputs are read into locals before the wait, and the lambda captures copies, so the job
// reads no widget. The database seed comes from semillaBD, the same seed the PHP page is built
// with.
bool TformConfiguracionClienteBD::guardarDatosBD() {
    const QString usuario = txtUsuarioServidorBD->text();
    const DatosConexionBD datos = datosConexion();
    const QString tabla = txtTabla->currentText();
    const QString contrasena = txtContrasenaServidorBD->text();
    const QString nombre = txtNombreCompleto->text();
    const std::uint32_t semilla = semillaBD(FicheroIni(rutaIni_));
    soltarConexion(md_);
    const std::optional<RegistroUsuarioBD> hecho = ejecutarEnDialogo(
        this, bGuardarUsuario,
        [datos, tabla, usuario, contrasena, nombre, semilla](ConexionBD& bd, ConsultaBD& q) {
            return registrarUsuarioBD(bd, q, datos, tabla, usuario, contrasena, nombre, semilla);
        });
    if (!hecho) {
        return false; // the dialog closed during the wait
    }
    // The flags are cleared for all three outcomes, including a password mismatch, so a later
    // Guardar does not ask again about the same edits.
    limpiarIndicadores();
    switch (*hecho) {
    case RegistroUsuarioBD::Insertado:
        mensajes::mostrar(this, mensajes::Icono::Informacion,
                          QStringLiteral("El usuario ") + usuario +
                              QStringLiteral(" se ha guardado correctamente en la BD."));
        return true;
    case RegistroUsuarioBD::Actualizado:
        mensajes::mostrar(this, mensajes::Icono::Informacion,
                          QStringLiteral("El usuario ") + usuario +
                              QStringLiteral(" ya existía. Se ha actualizado correctamente."));
        return true;
    // A mismatch leaves the switch and reaches the error message below; the other two outcomes
    // return true.
    case RegistroUsuarioBD::ContrasenaDistinta:
        break;
    }
    mensajes::mostrar(
        this, mensajes::Icono::Error,
        QStringLiteral("El usuario ") + usuario +
            QStringLiteral(" ya existe pero las contraseñas no coinciden (compruebe ") +
            QStringLiteral("el bloqueo mayúsculas y vuelva a intentarlo."));
    // Focus goes to the password, the field the message asks the user to check.
    txtContrasenaServidorBD->setFocus();
    return false;
}

// User and password are both required; "Otro dato" may be empty. The bool from guardarDatosBD is
// not needed here, because its own messages report the outcome.
void TformConfiguracionClienteBD::bGuardarUsuarioClick() {
    if (!txtUsuarioServidorBD->text().isEmpty() && !txtContrasenaServidorBD->text().isEmpty()) {
        guardarDatosBD();
        return;
    }
    mensajes::mostrar(
        this, mensajes::Icono::Informacion,
        QStringLiteral("Debe introducir el usuario y contraseña en el que se guardará la IP."));
    txtUsuarioServidorBD->setFocus();
}

void TformConfiguracionClienteBD::bGuardarClick() {
    // When any flag is up, the user is asked first. Yes followed by a failed save (a mismatch)
    // keeps the dialog open with focus on the user. No, or Yes with a successful save, goes on to
    // write the settings.
    if (usuarioModificado || contrasenaModificada || nombreModificado) {
        const auto respuesta = mensajes::mostrar(
            this, mensajes::Icono::Pregunta,
            QStringLiteral("Ha modificado los datos del usuario y no los ha guardado en la Base de "
                           "Datos ¿Desea hacerlo ahora?"),
            QMessageBox::Yes | QMessageBox::No);
        if (respuesta == QMessageBox::Yes && !guardarDatosBD()) {
            txtUsuarioServidorBD->setFocus();
            return;
        }
    }
    FicheroIni ini(rutaIni_);
    const QString& s = seccion::clienteBD;
    const std::uint32_t semilla = semillaConfiguracion(ini);
    // All writes between iniciarLote and confirmarLote form one batch.
    ini.iniciarLote();
    // An empty port box is written as it is: the loader reads it as the default port.
    conexion_.guardar(ini, s, semilla);
    ini.escribirTexto(s, QStringLiteral("Usuario"), txtUsuarioServidorBD->text());
    // The ini copy of the password uses the configuration seed, while the database row was written
    // with semillaBD.
    ini.escribirCifrado(s, QStringLiteral("Contraseña"), txtContrasenaServidorBD->text(), semilla);
    ini.escribirTexto(s, QStringLiteral("Nombre usuario completo"), txtNombreCompleto->text());
    ini.confirmarLote();
    // accept goes through done, which cancels any wait still pending.
    accept();
}

void TformConfiguracionClienteBD::bCancelarClick() {
    reject();
}

// probarConexion gets md_, the current connection values and txtTabla, along with the text to show
// on success.
void TformConfiguracionClienteBD::bProbarClick() {
    probarConexion(md_, datosConexion(), txtTabla, this, bProbar,
                   QStringLiteral("Conexión realizada correctamente con la Base de datos remota."));
}

void TformConfiguracionClienteBD::bOpcionesClick() {
    // isVisibleTo(this) judges sb against the dialog alone, so the toggle gives the same answer
    // even while the dialog itself is hidden.
    const bool mostrar = !sb->isVisibleTo(this);
    sb->setVisible(mostrar);
    setFixedHeight(mostrar ? alturaAmpliada : alturaCompacta);
}

// Only the label changes here; unlike in the server dialog, no statements depend on the protocol.
void TformConfiguracionClienteBD::txtProtocoloChange() {
    lInfoProtocolo->setText(textoInfoProtocolo(txtProtocolo->currentText()));
}

// Return or Enter in "Otro dato" with a user name typed is consumed and moves focus to
// bGuardarUsuario, so the dialog never sees that key. With no user name, or for any other object
// or event, the base class decides.
bool TformConfiguracionClienteBD::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == txtNombreCompleto && evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if ((tecla == Qt::Key_Return || tecla == Qt::Key_Enter) &&
            !txtUsuarioServidorBD->text().isEmpty()) {
            bGuardarUsuario->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(objeto, evento);
}
