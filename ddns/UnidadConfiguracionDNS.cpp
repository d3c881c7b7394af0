/*
 * Dialog for the dynamic DNS section: the five boxes are filled from the ini file when it opens,
 * written back in one batch on Aceptar, and Probar sends the current public address once using
 * what the boxes hold now, saved or not. The constructor must build the controls before
 * `FormCreate` fills them. `probando_` marks a test in progress: while it is set, Probar and
 * Aceptar are disabled and further Probar clicks return at once.
 */
#include "UnidadConfiguracionDNS.h"

#include "ActualizacionDNS.h"
#include "Configuracion.h"
#include "ConfiguracionDNS.h"
#include "FicheroIni.h"
#include "UnidadObtenerIP.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

// `crearControles` must come before `FormCreate`, which writes into the line edits it creates;
// `WA_DeleteOnClose` off keeps the object alive after closing, so its owner can still read
// `probando()` and the boxes.
TformConfiguracionDNS::TformConfiguracionDNS(QString rutaIni, QString carpetaPrograma,
                                             QString ipActual, OpcionesDescarga opciones,
                                             QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)), carpetaPrograma_(std::move(carpetaPrograma)),
      ipActual_(std::move(ipActual)), opciones_(std::move(opciones)) {
    setObjectName(QStringLiteral("formConfiguracionDNS"));
    setWindowTitle(QStringLiteral("Configuración DNS dinámico"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    crearControles();
    FormCreate();
}

void TformConfiguracionDNS::crearControles() {
    // Each box is a child of the dialog, so Qt deletes it with the dialog, and its validator is a
    // child of the box.
    auto caja = [this](QLineEdit*& campo, const char* nombre) {
        campo = new QLineEdit(this);
        campo->setObjectName(QString::fromLatin1(nombre));
        campo->setValidator(new ValidadorAnsi(campo));
        return campo;
    };
    caja(txtServidor, "txtServidor");
    txtServidor->setPlaceholderText(QStringLiteral("proveedor.example.net"));
    caja(txtNombres, "txtNombres");
    txtNombres->setPlaceholderText(QStringLiteral("casa.example.net, oficina.example.net"));
    caja(txtUsuario, "txtUsuario");
    caja(txtContrasena, "txtContrasena");
    txtContrasena->setEchoMode(QLineEdit::Password);
    caja(txtCertificadoCA, "txtCertificadoCA");
    txtCertificadoCA->setPlaceholderText(QStringLiteral("(opcional) fichero PEM"));

    lNota = new QLabel(QStringLiteral("Se actualizan por HTTPS los nombres indicados cada vez que "
                                      "cambia la IP. La contraseña solo viaja cifrada."),
                       this);
    lNota->setObjectName(QStringLiteral("lNota"));
    lNota->setWordWrap(true);
    lResultado = new QLabel(this);
    lResultado->setObjectName(QStringLiteral("lResultado"));
    lResultado->setWordWrap(true);
    lResultado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lResultado->setStyleSheet(QStringLiteral("color: #8b0000;"));

    bProbar = new QPushButton(QStringLiteral("&Probar"), this);
    bProbar->setObjectName(QStringLiteral("bProbar"));
    // No button is auto-default, so Enter in a box does not trigger Probar, Aceptar or Cancelar.
    bProbar->setAutoDefault(false);
    bProbar->setToolTip(
        QStringLiteral("Envía ahora la IP pública actual con estos datos y muestra la respuesta"));
    Button1 = new QPushButton(QStringLiteral("&Aceptar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    bCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    bCancelar->setObjectName(QStringLiteral("bCancelar"));
    bCancelar->setAutoDefault(false);
    bCancelar->setToolTip(QStringLiteral("Cierra esta ventana sin guardar los cambios"));
    connect(bProbar, &QPushButton::clicked, this, &TformConfiguracionDNS::bProbarClick);
    connect(Button1, &QPushButton::clicked, this, &TformConfiguracionDNS::Button1Click);
    connect(bCancelar, &QPushButton::clicked, this, &TformConfiguracionDNS::bCancelarClick);

    auto* campos = new QFormLayout;
    auto fila = [&](const char* etiqueta, QWidget* campo) {
        auto* l = new QLabel(QString::fromUtf8(etiqueta), this);
        l->setBuddy(campo);
        campos->addRow(l, campo);
    };
    fila("Servidor", txtServidor);
    fila("Nombres", txtNombres);
    fila("Usuario", txtUsuario);
    fila("Contraseña", txtContrasena);
    fila("Certificado CA", txtCertificadoCA);

    auto* botones = new QHBoxLayout;
    botones->addWidget(bProbar);
    botones->addStretch();
    botones->addWidget(Button1);
    botones->addWidget(bCancelar);

    auto* columna = new QVBoxLayout(this);
    columna->addLayout(campos);
    columna->addWidget(lNota);
    // Stretch factor 1 gives the result label the extra height, since answers for several names
    // can run to many lines.
    columna->addWidget(lResultado, 1);
    columna->addSpacing(6);
    columna->addLayout(botones);
    resize(460, 300);
}

void TformConfiguracionDNS::FormCreate() {
    const FicheroIni ini(rutaIni_);
    const DatosDNSDinamico d = leerDNSDinamico(ini);
    txtServidor->setText(d.servidor);
    txtNombres->setText(d.nombres);
    txtUsuario->setText(d.usuario);
    txtContrasena->setText(d.contrasena);
    txtCertificadoCA->setText(d.certificadoCA);
    // Focus on the server box.
    txtServidor->setFocus();
}

void TformConfiguracionDNS::Button1Click() {
    FicheroIni ini(rutaIni_);
    const QString& s = seccion::dnsDinamico;
    // The five writes are grouped between `iniciarLote` and `confirmarLote`, and the dialog is
    // accepted only after the batch is confirmed; the password alone goes through
    // `escribirCifrado` with the seed taken from the same file.
    ini.iniciarLote();
    ini.escribirTexto(s, claveDNS::servidor, txtServidor->text());
    ini.escribirTexto(s, claveDNS::nombres, txtNombres->text());
    ini.escribirTexto(s, claveDNS::usuario, txtUsuario->text());
    ini.escribirCifrado(s, claveDNS::contrasena, txtContrasena->text(), semillaConfiguracion(ini));
    ini.escribirTexto(s, claveDNS::certificadoCA, txtCertificadoCA->text());
    ini.confirmarLote();
    accept();
}

void TformConfiguracionDNS::bCancelarClick() {
    reject();
}

void TformConfiguracionDNS::bProbarClick() {
    // A click while a test is running is ignored, so no second request starts.
    if (probando_) {
        return;
    }
    // Without an address there is nothing to send, so the provider is never contacted.
    if (ipActual_.isEmpty()) {
        lResultado->setText(QStringLiteral(
            "No hay IP pública actual: obténgala primero con \"Obtener IP PC Actual\"."));
        return;
    }
    // Built from the boxes rather than the ini file, so the test reflects unsaved edits.
    DatosDNSDinamico d;
    d.servidor = txtServidor->text();
    d.nombres = txtNombres->text();
    d.usuario = txtUsuario->text();
    d.contrasena = txtContrasena->text();
    d.certificadoCA = txtCertificadoCA->text();

    probando_ = true;
    bProbar->setEnabled(false);
    Button1->setEnabled(false);
    lResultado->setText(textoActualizandoDNS(d.servidor) + QStringLiteral("..."));
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Runs on every exit from here on, including the early return when `r` is empty: it restores
    // the cursor, re-enables both buttons and clears `probando_`.
    const auto alTerminar = qScopeGuard([this] {
        QGuiApplication::restoreOverrideCursor();
        bProbar->setEnabled(true);
        Button1->setEnabled(true);
        probando_ = false;
    });
    const std::optional<ResultadoActualizacionDNS> r =
        actualizarDNSDinamico(d, ipActual_, carpetaPrograma_, false, opciones_);
    if (!r) {
        return; // the program is closing
    }
    lResultado->setText(QStringLiteral("IP enviada: ") + ipActual_ + QLatin1Char('\n') +
                        r->textoPrueba);
}
