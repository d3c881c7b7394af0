/*
 * Drives the remote-PC dialog in one of two modes chosen by the tag. Push mode sends this PC's
 * current IP, with a user and password, to an IP server; fetch mode asks the server for a stored
 * user's IP, date and time. Settings load on the first non-spontaneous show rather than in the
 * constructor, so the caller can set the tag in between. The check button validates the fields and
 * starts a ClienteIPs conversation, whose signals update the status bar and button states. Aceptar
 * writes the mode's keys, and every way of ending the dialog passes through done(), which closes
 * the client.
 */
#include "UnidadConfiguracionServidorIPs.h"

#include "Configuracion.h"
#include "FicheroIni.h"
#include "Mensajes.h"
#include "Protocolo.h"
#include "PuertoTexto.h"
#include "Texto.h"
#include "UnidadObtenerIP.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Turns what is typed to upper case within Windows-1252, keeping only what the code page can
// hold: letter by letter (so "ß" stays one letter instead of "SS"), and a letter whose
// capital the code page lacks ("µ", "ƒ") stays as it is instead of going out as "?".
class ValidadorMayusculas : public ValidadorAnsi {
public:
    using ValidadorAnsi::ValidadorAnsi;
    // Whatever the base validator returns is dropped: only its rewrite of `entrada` is kept, and
    // this override always answers Acceptable.
    State validate(QString& entrada, int& posicion) const override {
        ValidadorAnsi::validate(entrada, posicion);
        for (QChar& c : entrada) {
            // toUpper on a single QChar never expands it, so every letter stays one letter and
            // `posicion` still points at the same place.
            const QChar mayuscula = c.toUpper();
            // A capital is used only when it comes back unchanged from a round trip through the
            // ANSI code page; for example "a" becomes "A", but a letter whose capital cannot be
            // encoded stays lower case.
            if (mayuscula != c &&
                texto::desdeAnsi(texto::aAnsi(QString(mayuscula))) == QString(mayuscula)) {
                c = mayuscula;
            }
        }
        return Acceptable;
    }
};

// The settings keys of each mode.
struct Claves {
    // Each mode has its own key names, so push and fetch settings sit side by side in the same
    // section.
    QString ip, puerto, usuario, contrasena;
    // This is the port shown when the key is missing: 9989 in fetch mode and 9955 in push mode.
    int puertoPorDefecto;
};

// Fetch mode uses keys prefixed with "Obtener IP - ". Push mode uses bare keys, and its "Puerto"
// under seccion::servidorIPs is the same key that TformConfigurarServidorGuardarIP reads and
// writes, so saving either dialog changes what the other shows.
Claves claves(bool obtener) {
    if (obtener) {
        return {QStringLiteral("Obtener IP - IP"), QStringLiteral("Obtener IP - Puerto"),
                QStringLiteral("Obtener IP - Usuario"), QStringLiteral("Obtener IP - Contraseña"),
                9989};
    }
    return {QStringLiteral("IP"), QStringLiteral("Puerto"), QStringLiteral("Usuario"),
            QStringLiteral("Contraseña"), 9955};
}

// Each button gets a pointing-hand cursor and no auto-default; Enter then triggers nothing unless
// a default is set, as FormShow does in fetch mode.
QPushButton* boton(const QString& texto, const char* nombre, const QString& pista, QWidget* padre) {
    auto* b = new QPushButton(texto, padre);
    b->setObjectName(QString::fromLatin1(nombre));
    b->setToolTip(pista);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    return b;
}

// setMaxLength caps both typed and programmatically set text; 15 characters fit a dotted address
// such as 255.255.255.255.
QLineEdit* caja(const char* nombre, int maximo, QWidget* padre) {
    auto* e = new QLineEdit(padre);
    e->setObjectName(QString::fromLatin1(nombre));
    e->setMaxLength(maximo);
    return e;
}

} // namespace

TformConfiguracionServidorIPs::TformConfiguracionServidorIPs(QString rutaIni, QString ipActual,
                                                             QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)), ipActual_(std::move(ipActual)) {
    setObjectName(QStringLiteral("formConfiguracionServidorIPs"));
    setWindowTitle(QStringLiteral("Guardar IP nueva en PC remoto"));

    txtIPServidor = caja("txtIPServidor", 15, this);
    // Six characters is one more than the five digits of 65535.
    txtPuerto = caja("txtPuerto", 6, this);
    txtUsuario = caja("txtUsuario", 15, this);
    // The validator is parented to its field, which owns and deletes it.
    txtUsuario->setValidator(new ValidadorMayusculas(txtUsuario));
    txtContrasena = caja("txtContrasena", 15, this);
    txtContrasena->setEchoMode(QLineEdit::Password);
    // The password is limited to the code page but not upper-cased; the mismatch message in
    // socEnvioRead reminds the user that case counts.
    txtContrasena->setValidator(new ValidadorAnsi(txtContrasena));
    txtIPServidor->setValidator(new ValidadorAnsi(txtIPServidor));

    bComprobarUsuario = boton(QStringLiteral("Co&mprobar usuario"), "bComprobarUsuario",
                              QStringLiteral("Guarda el usuario y la contraseña en el PC servidor "
                                             "para los accesos del PC cliente (cuando cambie la "
                                             "IP)"),
                              this);
    gIP = new QGroupBox(QStringLiteral("Datos de la IP Obtenida "), this);
    gIP->setObjectName(QStringLiteral("gIP"));
    txtIPObtenida = caja("txtIPObtenida", 15, gIP);
    txtDia = caja("txtDia", 15, gIP);
    txtHora = caja("txtHora", 15, gIP);
    auto* rejillaIP = new QGridLayout(gIP);
    rejillaIP->addWidget(new QLabel(QStringLiteral("IP Obtenida"), gIP), 0, 0);
    rejillaIP->addWidget(txtIPObtenida, 1, 0);
    rejillaIP->addWidget(new QLabel(QStringLiteral("Día del cambio"), gIP), 0, 1);
    rejillaIP->addWidget(txtDia, 1, 1);
    rejillaIP->addWidget(new QLabel(QStringLiteral("Hora"), gIP), 0, 2);
    rejillaIP->addWidget(txtHora, 1, 2);
    // Stays hidden until a fetch reply fills it, and each new check hides it again.
    gIP->setVisible(false);

    StaticText2 = new QLabel(QStringLiteral("ATENCIÓN: Las contraseñas NO SE ENCRIPTAN"), this);
    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->setAlignment(Qt::AlignCenter);
    StaticText2->setFrameShape(QFrame::Panel);
    StaticText2->setFrameShadow(QFrame::Sunken);
    StaticText2->setStyleSheet(QStringLiteral("color: #800000; font-weight: bold;"));

    bCancelar = boton(QStringLiteral("&Cancelar"), "bCancelar",
                      QStringLiteral("Cierra esta ventana y NO guarda los cambios"), this);
    bDesconectar = boton(QStringLiteral("&Desconectar"), "bDesconectar",
                         QStringLiteral("Desconecta la conexión al servidor"), this);
    bAceptar = boton(QStringLiteral("&Aceptar y guardar configuración"), "bAceptar",
                     QStringLiteral("Guarda los cambios realizados y cierra esta ventana"), this);

    be = new QStatusBar(this);
    be->setObjectName(QStringLiteral("be"));
    be->setSizeGripEnabled(false);
    // This is the only status label; ponerEstado writes it and estado() reads it.
    panel0_ = new QLabel(be);
    panel0_->setObjectName(QStringLiteral("panel0"));
    be->addWidget(panel0_, 1);

    // Owned by the dialog; every status text and button toggle below comes from the six signals
    // connected to it.
    socEnvio = new ClienteIPs(this);
    socEnvio->setObjectName(QStringLiteral("socEnvio"));
    connect(socEnvio, &ClienteIPs::conectando, this,
            &TformConfiguracionServidorIPs::socEnvioConnecting);
    connect(socEnvio, &ClienteIPs::conectadoA, this,
            &TformConfiguracionServidorIPs::socEnvioConnect);
    connect(socEnvio, &ClienteIPs::listoParaEscribir, this,
            &TformConfiguracionServidorIPs::socEnvioWrite);
    connect(socEnvio, &ClienteIPs::leido, this, &TformConfiguracionServidorIPs::socEnvioRead);
    connect(socEnvio, &ClienteIPs::desconectado, this,
            &TformConfiguracionServidorIPs::socEnvioDisconnect);
    connect(socEnvio, &ClienteIPs::error, this, &TformConfiguracionServidorIPs::socEnvioError);

    connect(bComprobarUsuario, &QPushButton::clicked, this,
            &TformConfiguracionServidorIPs::bComprobarUsuarioClick);
    connect(bAceptar, &QPushButton::clicked, this, &TformConfiguracionServidorIPs::bAceptarClick);
    connect(bCancelar, &QPushButton::clicked, this, &TformConfiguracionServidorIPs::bCancelarClick);
    connect(bDesconectar, &QPushButton::clicked, this,
            &TformConfiguracionServidorIPs::bDesconectarClick);

    auto* datos = new QGridLayout;
    auto etiqueta = [&](const QString& texto, QLineEdit* e, int fila, int columna) {
        auto* l = new QLabel(texto, this);
        l->setBuddy(e);
        datos->addWidget(l, fila, columna);
        datos->addWidget(e, fila + 1, columna);
    };
    etiqueta(QStringLiteral("IP Pública del PC remoto"), txtIPServidor, 0, 0);
    etiqueta(QStringLiteral("Puerto a utilizar"), txtPuerto, 0, 1);
    etiqueta(QStringLiteral("Usuario"), txtUsuario, 2, 0);
    etiqueta(QStringLiteral("Contraseña"), txtContrasena, 2, 1);
    datos->addWidget(bComprobarUsuario, 3, 2);

    auto* botones = new QHBoxLayout;
    botones->addWidget(bCancelar);
    botones->addWidget(bDesconectar);
    botones->addStretch(1);
    botones->addWidget(bAceptar);

    auto* columna = new QVBoxLayout(this);
    columna->addLayout(datos);
    columna->addWidget(gIP);
    columna->addWidget(StaticText2);
    columna->addLayout(botones);
    columna->addWidget(be);
    resize(470, sizeHint().height());
    txtIPServidor->setFocus();
}

// FormShow runs once, on the first show requested by the program. Spontaneous shows from the
// window system, and every later show, leave the fields alone, so edits are not overwritten from
// the file.
void TformConfiguracionServidorIPs::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    if (!mostrado_ && !evento->spontaneous()) {
        mostrado_ = true;
        FormShow();
    }
}

void TformConfiguracionServidorIPs::FormShow() {
    const FicheroIni ini(rutaIni_);
    // The mode is read here rather than in the constructor, so ponerTag must be called before the
    // dialog is first shown.
    const Claves k = claves(modoObtener());
    txtIPServidor->setText(ini.leerTexto(seccion::servidorIPs, k.ip));
    txtPuerto->setText(
        QString::number(ini.leerEntero(seccion::servidorIPs, k.puerto, k.puertoPorDefecto)));
    txtUsuario->setText(ini.leerTexto(seccion::servidorIPs, k.usuario));
    // The password is decrypted with the configuration seed; bAceptarClick encrypts with that same
    // seed, so the two must change together.
    txtContrasena->setText(
        ini.leerCifrado(seccion::servidorIPs, k.contrasena, semillaConfiguracion(ini)));
    // Fetch mode relabels the check button and makes it the default, so Enter starts a fetch.
    if (modoObtener()) {
        bComprobarUsuario->setText(QStringLiteral("&Obtener IP"));
        bComprobarUsuario->setToolTip(QStringLiteral(
            "Obtiene la IP pública del Usuario/PC seleccionado, almacenada en el servidor "
            "especificado"));
        bComprobarUsuario->setDefault(true);
    }
    txtIPServidor->setFocus();
}

void TformConfiguracionServidorIPs::ponerEstado(const QString& texto) {
    panel0_->setText(texto);
    // repaint() paints immediately, so the text appears even if the rest of the handler keeps the
    // event loop busy.
    be->repaint();
}

QString TformConfiguracionServidorIPs::estado() const {
    return panel0_->text();
}

// While connected, the check button is disabled and Disconnect is enabled; on disconnect or error
// it is the other way round.
void TformConfiguracionServidorIPs::ponerBotonesConectado(bool conectado) {
    bComprobarUsuario->setEnabled(!conectado);
    bDesconectar->setEnabled(conectado);
}

void TformConfiguracionServidorIPs::bComprobarUsuarioClick() {
    // All four fields are required here, whereas bAceptarClick saves whatever is typed, empty or
    // not.
    if (txtUsuario->text().isEmpty() || txtIPServidor->text().isEmpty() ||
        txtPuerto->text().isEmpty() || txtContrasena->text().isEmpty()) {
        mensajes::mostrar(this, mensajes::Icono::Error,
                          QStringLiteral("Faltan datos por introducir."));
        return;
    }
    int puerto = 0;
    if (!puertoTexto::convertir(txtPuerto->text(), &puerto)) {
        mensajes::mostrar(this, mensajes::Icono::Error, puertoTexto::error(txtPuerto->text()));
        return;
    }
    // The last result panel is hidden and any earlier conversation is closed before a new one
    // starts.
    gIP->setVisible(false);
    socEnvio->cerrar();
    ClienteIPs::Conversacion c;
    c.servidor = txtIPServidor->text();
    c.puerto = quint16(puerto);
    c.modo = modoObtener() ? ClienteIPs::Modo::Obtencion : ClienteIPs::Modo::Envio;
    c.usuario = txtUsuario->text();
    c.contrasena = txtContrasena->text();
    // ipActual_ from the constructor goes into every conversation, whatever the mode.
    c.ip = ipActual_;
    socEnvio->iniciar(c);
}

void TformConfiguracionServidorIPs::socEnvioConnecting() {
    ponerEstado(QStringLiteral("Intentando conectar a ") + txtIPServidor->text() +
                QStringLiteral(" : ") + txtPuerto->text());
}

void TformConfiguracionServidorIPs::socEnvioConnect() {
    ponerEstado(QStringLiteral("Conectado a ") + txtIPServidor->text());
    ponerBotonesConectado(true);
}

void TformConfiguracionServidorIPs::socEnvioWrite() {
    ponerEstado(QStringLiteral("Enviando datos a ") + txtIPServidor->text() +
                QStringLiteral(" : ") + txtPuerto->text());
}

void TformConfiguracionServidorIPs::socEnvioRead(const QByteArray& texto) {
    // Each recognised reply closes the client before reporting. Otra does nothing and leaves the
    // connection as it is.
    switch (protocolo::reconocer(texto)) {
    case protocolo::Respuesta::FinalServidor:
        socEnvio->cerrar();
        ponerEstado(QStringLiteral("Datos enviados correctamente."));
        break;
    case protocolo::Respuesta::ContrasenaNoValida:
        socEnvio->cerrar();
        ponerEstado(QStringLiteral("Error en la contraseña."));
        mensajes::mostrar(this, mensajes::Icono::Error,
                          QStringLiteral("La contraseña introducida no coincide con la del "
                                         "usuario: ") +
                              txtUsuario->text() +
                              QStringLiteral(". Recuerde que se tienen en cuenta las mayúsculas "
                                             "y minúsculas."));
        break;
    case protocolo::Respuesta::UsuarioNoExiste:
        socEnvio->cerrar();
        ponerEstado(QStringLiteral("El usuario no existe en el servidor especificado."));
        mensajes::mostrar(this, mensajes::Icono::Error,
                          QStringLiteral("El usuario ") + txtUsuario->text() +
                              QStringLiteral(" no existe en el servidor especificado."));
        break;
    case protocolo::Respuesta::IP: {
        socEnvio->cerrar();
        // The date and time go into their own fields, and the panel is only made visible here,
        // after a successful fetch.
        const protocolo::DatosIP d = protocolo::leerDatosIP(texto);
        txtIPObtenida->setText(d.ip);
        txtDia->setText(d.fecha);
        txtHora->setText(d.hora);
        gIP->setVisible(true);
        ponerEstado(QStringLiteral("IP Obtenida ") + d.ip);
        break;
    }
    case protocolo::Respuesta::Otra:
        break;
    }
}

void TformConfiguracionServidorIPs::socEnvioDisconnect() {
    ponerEstado(QStringLiteral("Fin de la conexión"));
    ponerBotonesConectado(false);
}

// A connection error only changes the status text and the buttons; no message box is shown.
void TformConfiguracionServidorIPs::socEnvioError() {
    ponerEstado(QStringLiteral("Error en la conexión a ") + txtIPServidor->text());
    ponerBotonesConectado(false);
}

void TformConfiguracionServidorIPs::bDesconectarClick() {
    socEnvio->cerrar();
}

void TformConfiguracionServidorIPs::bCancelarClick() {
    reject();
}

void TformConfiguracionServidorIPs::FormClose() {
    socEnvio->cerrar();
}

// accept(), reject() and the window's close button all end in done(), so the client is closed
// however the dialog ends.
void TformConfiguracionServidorIPs::done(int resultado) {
    FormClose();
    QDialog::done(resultado);
}

void TformConfiguracionServidorIPs::bAceptarClick() {
    // The address, and the port when one is given, are written before the batch opens; only the
    // user and password are grouped between iniciarLote and confirmarLote.
    FicheroIni ini(rutaIni_);
    const Claves k = claves(modoObtener());
    ini.escribirTexto(seccion::servidorIPs, k.ip, txtIPServidor->text());
    int puerto = 0;
    // An empty port skips both the check and the write, so the stored port stays as it was.
    if (!txtPuerto->text().isEmpty()) {
        if (!puertoTexto::convertir(txtPuerto->text(), &puerto)) {
            // The address is written; nothing after it.
            mensajes::mostrar(this, mensajes::Icono::Error, puertoTexto::error(txtPuerto->text()));
            return;
        }
        ini.escribirEntero(seccion::servidorIPs, k.puerto, puerto);
    }
    ini.iniciarLote();
    ini.escribirTexto(seccion::servidorIPs, k.usuario, txtUsuario->text());
    // Encrypted with the same configuration seed that FormShow uses to decrypt.
    ini.escribirCifrado(seccion::servidorIPs, k.contrasena, txtContrasena->text(),
                        semillaConfiguracion(ini));
    ini.confirmarLote();
    // Only fetch mode updates ConfiguracionGlobal, and it stores the port as the typed text, not
    // as the converted number.
    if (modoObtener()) {
        ConfiguracionGlobal.obtenerIPUsuario = txtUsuario->text();
        ConfiguracionGlobal.obtenerIPContrasena = txtContrasena->text();
        ConfiguracionGlobal.obtenerIPPuerto = txtPuerto->text();
    }
    accept();
}
