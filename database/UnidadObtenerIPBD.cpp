/*
 * Dialog that looks up another user's row in the shared table and keeps the settings it connects
 * with. The constructor builds the user box, the read-only result boxes, the button row and the
 * shared connection group; FormCreate then loads section "Obtener IP BD". A look-up reads every
 * value it needs from the widgets first, calls soltarConexion on the data module and runs
 * obtenerIPDeBD through ejecutarEnDialogo. For that reason done() cancels any wait still under way
 * before closing. Saving writes every value in one batch of the settings file and then accepts the
 * dialog.
 */
#include "UnidadObtenerIPBD.h"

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
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace controlesBD;

namespace {
const QString seccionObtenerIPBD = QStringLiteral("Obtener IP BD");
}

TformObtenerIPBD::TformObtenerIPBD(QString rutaIni, Tmd& datos, QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)), md_(datos) {
    setObjectName(QStringLiteral("formObtenerIPBD"));
    setWindowTitle(QStringLiteral("Obtener IP de Servidor de Base de Datos"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* gUsuario = new QGroupBox(QStringLiteral("Usuario para obtener IP "), this);
    txtUsuarioServidorBD = new QLineEdit(gUsuario);
    txtUsuarioServidorBD->setObjectName(QStringLiteral("txtUsuarioServidorBD"));
    txtUsuarioServidorBD->setMaxLength(20);
    txtContrasenaServidorBD = new QLineEdit(gUsuario);
    txtContrasenaServidorBD->setObjectName(QStringLiteral("txtContrasenaServidorBD"));
    txtContrasenaServidorBD->setMaxLength(20);
    txtContrasenaServidorBD->setEchoMode(QLineEdit::Password);
    bObtenerIP =
        boton(gUsuario, QStringLiteral("bObtenerIP"), QStringLiteral("Obtener IP Servidor BD"));
    bObtenerIP->setToolTip(QStringLiteral("Obtiene la IP del usuario seleccionado en el servidor "
                                          "de bases de datos especificado"));
    auto* filasUsuario = new QFormLayout;
    filasUsuario->setVerticalSpacing(2);
    filasUsuario->addRow(QStringLiteral("Usuario guardar IP"), txtUsuarioServidorBD);
    filasUsuario->addRow(QStringLiteral("Contraseña guardar IP"), txtContrasenaServidorBD);
    auto* derecha = new QVBoxLayout;
    derecha->addWidget(bObtenerIP);
    derecha->addWidget(aviso(gUsuario, QStringLiteral("Las contraseñas NO SE ENCRIPTAN")));
    auto* capaUsuario = new QHBoxLayout(gUsuario);
    capaUsuario->setContentsMargins(6, 2, 6, 4);
    capaUsuario->addLayout(filasUsuario, 1);
    capaUsuario->addLayout(derecha);

    gIP = new QGroupBox(QStringLiteral("Datos de la IP Obtenida "), this);
    gIP->setObjectName(QStringLiteral("gIP"));
    txtIPObtenida = new QLineEdit(gIP);
    txtIPObtenida->setObjectName(QStringLiteral("txtIPObtenida"));
    txtFecha = new QLineEdit(gIP);
    txtFecha->setObjectName(QStringLiteral("txtFecha"));
    txtOtroDato = new QLineEdit(gIP);
    txtOtroDato->setObjectName(QStringLiteral("txtOtroDato"));
    auto* rejillaIP = new QGridLayout(gIP);
    rejillaIP->setContentsMargins(6, 2, 6, 4);
    rejillaIP->setVerticalSpacing(2);
    int columnaIP = 0;
    // Each pair puts its label in row 0 and its read-only box in row 1 of the same column;
    // columnaIP moves on only after the box is placed.
    for (auto [texto, caja] :
         {std::pair{"IP Obtenida", txtIPObtenida}, std::pair{"Fecha cambio", txtFecha},
          std::pair{"Otro dato", txtOtroDato}}) {
        caja->setReadOnly(true);
        rejillaIP->addWidget(new QLabel(QString::fromUtf8(texto), gIP), 0, columnaIP);
        rejillaIP->addWidget(caja, 1, columnaIP++);
    }

    const BotonesDialogoBD fila = botonesDialogo(this);
    bCancelar = fila.bCancelar;
    bGuardar = fila.bGuardar;
    bOpciones = fila.bOpciones;
    auto* botones = fila.fila;

    const GrupoConexionBD g = grupoConexion(
        this, {QStringLiteral("Datos de conexión "), QStringLiteral("Servidor de BD"),
               QStringLiteral("Usuario BD"), QStringLiteral("Contraseña BD"),
               QStringLiteral("Nombre BD"), QStringLiteral("Versión"), QStringLiteral("Tabla")});
    // Links the connection group to this dialog before the layout and the connections below use sb
    // and bProbar. The copy in conexion_ is what datosConexion, FormCreate and bGuardarClick work
    // through.
    g.enlazar(*this);
    conexion_ = g;

    auto* columna = new QVBoxLayout(this);
    columna->setContentsMargins(6, 4, 6, 4);
    columna->setSpacing(4);
    columna->addWidget(gUsuario);
    columna->addWidget(gIP);
    columna->addLayout(botones);
    columna->addWidget(sb);
    columna->addStretch();
    // The dialog starts at the compact height; bOpcionesClick switches between the two fixed
    // heights as it shows or hides sb.
    setFixedSize(480, alturaCompacta);

    // Esc closes through QDialog's own handling, as "&Cancelar" does.
    connect(bObtenerIP, &QPushButton::clicked, this, &TformObtenerIPBD::bObtenerIPClick);
    connect(bGuardar, &QPushButton::clicked, this, &TformObtenerIPBD::bGuardarClick);
    connect(bCancelar, &QPushButton::clicked, this, &TformObtenerIPBD::bCancelarClick);
    connect(bOpciones, &QPushButton::clicked, this, &TformObtenerIPBD::bOpcionesClick);
    connect(bProbar, &QPushButton::clicked, this, &TformObtenerIPBD::bProbarClick);

    FormCreate();
}

void TformObtenerIPBD::FormCreate() {
    const FicheroIni ini(rutaIni_);
    const QString& s = seccionObtenerIPBD;
    // cargar receives the default server name and two fixed default names for the section's
    // connection values.
    conexion_.cargar(
        ini, s, {servidorPorDefecto(), QStringLiteral("bdcorvelt"), QStringLiteral("bdcorvelt")});
    txtUsuarioServidorBD->setText(ini.leerTexto(s, QStringLiteral("Usuario")));
    // The password is read under semillaBD, the same seed bGuardarClick writes it with, not the
    // configuration seed of the connection group.
    txtContrasenaServidorBD->setText(
        ini.leerCifrado(s, QStringLiteral("Contraseña"), semillaBD(ini)));
    // The slot is connected only after the load, so filling the protocol box from the file does
    // not call txtProtocoloChange.
    connect(txtProtocolo, &QComboBox::editTextChanged, this, &TformObtenerIPBD::txtProtocoloChange);
}

DatosConexionBD TformObtenerIPBD::datosConexion() const {
    return conexion_.datos();
}

void TformObtenerIPBD::done(int resultado) {
    segundoPlano::cancelarEsperas(this); // a look-up under way is given up, its result unused
    QDialog::done(resultado);
}

void TformObtenerIPBD::bObtenerIPClick() {
    // Every value the look-up needs is copied into locals and captured by value, so the work never
    // reads the widgets.
    const DatosConexionBD datos = datosConexion();
    const QString tabla = txtTabla->currentText();
    const QString usuario = txtUsuarioServidorBD->text();
    const QString contrasena = txtContrasenaServidorBD->text();
    const std::uint32_t semilla = semillaBD(FicheroIni(rutaIni_));
    soltarConexion(md_);
    const auto hecho = ejecutarEnDialogo(
        this, bObtenerIP,
        [datos, tabla, usuario, contrasena, semilla](ConexionBD& bd, ConsultaBD& q) {
            return obtenerIPDeBD(bd, q, datos, tabla, usuario, contrasena, semilla);
        });
    if (!hecho) {
        return; // the dialog closed during the wait
    }
    // The inner value is empty when no row matched both the user name and the password.
    const std::optional<FilaIPBD>& fila = *hecho;
    if (!fila) {
        mensajes::mostrar(this, mensajes::Icono::Aviso,
                          QStringLiteral("El usuario ") + txtUsuarioServidorBD->text() +
                              QStringLiteral(" no existe o la contraseña es incorrecta."));
        txtUsuarioServidorBD->setFocus();
        return;
    }
    txtIPObtenida->setText(fila->ip);
    txtFecha->setText(fila->fechaCambio);
    txtOtroDato->setText(fila->otroDato);
    // The result group is shown only after a row was found and its three boxes were filled.
    gIP->setVisible(true);
}

void TformObtenerIPBD::bProbarClick() {
    // The test reuses the shared routine with this dialog's current values; bProbar and txtTabla
    // are passed along with them.
    probarConexion(md_, datosConexion(), txtTabla, this, bProbar,
                   QStringLiteral("Conexión realizada correctamente."));
}

void TformObtenerIPBD::bGuardarClick() {
    FicheroIni ini(rutaIni_);
    const QString& s = seccionObtenerIPBD;
    // The connection group is saved under the configuration seed, and the look-up password under
    // semillaBD, matching how FormCreate reads each one. Both writes and the user name go into one
    // batch committed by confirmarLote before the dialog is accepted.
    const std::uint32_t semilla = semillaConfiguracion(ini);
    const std::uint32_t semillaTabla = semillaBD(ini);
    ini.iniciarLote();
    conexion_.guardar(ini, s, semilla);
    ini.escribirCifrado(s, QStringLiteral("Contraseña"), txtContrasenaServidorBD->text(),
                        semillaTabla);
    ini.escribirTexto(s, QStringLiteral("Usuario"), txtUsuarioServidorBD->text());
    ini.confirmarLote();
    accept();
}

void TformObtenerIPBD::bCancelarClick() {
    reject();
}

void TformObtenerIPBD::bOpcionesClick() {
    // isVisibleTo(this) checks sb relative to the dialog, so the toggle also works while the
    // dialog itself is not yet on screen.
    const bool mostrar = !sb->isVisibleTo(this);
    sb->setVisible(mostrar);
    setFixedHeight(mostrar ? alturaAmpliada : alturaCompacta);
}

void TformObtenerIPBD::txtProtocoloChange() {
    lInfoProtocolo->setText(textoInfoProtocolo(txtProtocolo->currentText()));
}
