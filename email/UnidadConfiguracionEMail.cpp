/*
 * Dialog that edits the e-mail section of the settings file and the body template file kept in the
 * program folder. The constructor builds the widgets first, then FormCreate fills them from the
 * settings and the template. Button1Click writes the settings in one batch, then the port, then
 * (when needed) the body file, and closes with accept. cuerpoExiste_ and cuerpoCargado_, set when
 * the dialog opens, decide on accept whether the body file is rewritten; textoCuerpo is how both
 * moments read the field, so the two texts compare alike.
 */
#include "UnidadConfiguracionEMail.h"

#include "Configuracion.h"
#include "FicheroAtomico.h"
#include "FicheroIni.h"
#include "MensajeEMail.h"
#include "Mensajes.h"
#include "RegistroSucesos.h"
#include "Texto.h"
#include "UnidadObtenerIP.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Key names inside the e-mail section; FormCreate reads and Button1Click writes the same keys, so
// a change here must suit both.
const QString claveServidor = QStringLiteral("Servidor");
const QString claveUsuario = QStringLiteral("Usuario");
const QString claveAutenticacion = QStringLiteral("Autenticación");
const QString claveContrasena = QStringLiteral("Contraseña");
const QString clavePuerto = QStringLiteral("Puerto");
const QString claveOrigen = QStringLiteral("E-Mail origen");
const QString claveNombre = QStringLiteral("Nombre emisor");
const QString claveDestinatario = QStringLiteral("E-Mail destinatario");
const QString claveCC = QStringLiteral("E-Mail CC");
const QString claveAsunto = QStringLiteral("Asunto");

// The body file's bytes for the field's text: every line, Windows-1252, ended by CRLF.
QByteArray bytesCuerpo(const QString& texto) {
    QByteArray r;
    // An empty field gives an empty file, not a lone CRLF. Otherwise every piece of the split ends
    // in CRLF, so "a\nb" gives "a\r\nb\r\n" and "a\n" gives "a\r\n\r\n", each line passed through
    // texto::aAnsi.
    if (texto.isEmpty()) {
        return r;
    }
    for (const QString& linea : texto.split(QLatin1Char('\n'))) {
        r += texto::aAnsi(linea) + "\r\n";
    }
    return r;
}

// A whole decimal number, as the port box must hold.
std::optional<int> enteroDe(const QString& s) {
    // Blanks around the number are dropped. Text like "12a", an empty string or a value past int's
    // range makes toInt fail, and the result is empty.
    bool ok = false;
    const int n = s.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(n) : std::nullopt;
}

} // namespace

TformConfiguracionEMail::TformConfiguracionEMail(QString rutaIni, QString carpetaPrograma,
                                                 QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)),
      rutaCuerpo_(rutaFicheroCuerpo(carpetaPrograma)) {
    setObjectName(QStringLiteral("formConfiguracionEMail"));
    setWindowTitle(QStringLiteral("Configuración de E-Mail para envío"));
    // Closing only hides the dialog; deleting it is left to whoever created it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The widgets must exist before FormCreate fills them, hence this order.
    crearControles();
    FormCreate();
}

void TformConfiguracionEMail::crearControles() {
    // Every text box built here gets a ValidadorAnsi owned by the box; the port box is built apart
    // without one.
    auto caja = [this](QLineEdit*& campo, const char* nombre) {
        campo = new QLineEdit(this);
        campo->setObjectName(QString::fromLatin1(nombre));
        campo->setValidator(new ValidadorAnsi(campo));
        return campo;
    };
    caja(txtServidor, "txtServidor");
    caja(txtUsuario, "txtUsuario");
    opAutenticacion = new QCheckBox(
        QStringLiteral("El servidor requiere autenticación para el envío SMTP"), this);
    opAutenticacion->setObjectName(QStringLiteral("opAutenticacion"));
    caja(txtContrasena, "txtContrasena");
    txtContrasena->setEchoMode(QLineEdit::Password);
    // The port box takes any text: what is not a whole number is refused on "Aceptar".
    txtPuerto = new QLineEdit(this);
    txtPuerto->setObjectName(QStringLiteral("txtPuerto"));
    txtPuerto->setMaximumWidth(80);
    caja(txtEMailEmisor, "txtEMailEmisor");
    caja(txtNombreEmisor, "txtNombreEmisor");
    caja(txtEMailDestinatario, "txtEMailDestinatario");
    caja(txtCC, "txtCC");
    caja(txtAsuntoEMail, "txtAsuntoEMail");
    txtTextoEmail = new QPlainTextEdit(this);
    txtTextoEmail->setObjectName(QStringLiteral("txtTextoEmail"));
    txtTextoEmail->setTabChangesFocus(true);
    lNota = new QLabel(
        QStringLiteral("Introduzca <<<IP>>> donde quiera que aparezca la IP pública del PC"), this);
    lNota->setObjectName(QStringLiteral("lNota"));
    lNota->setWordWrap(true);

    // Enter in a box does not close the dialog; Esc cancels (QDialog's own handling).
    Button1 = new QPushButton(QStringLiteral("&Aceptar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    bCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    bCancelar->setObjectName(QStringLiteral("bCancelar"));
    bCancelar->setAutoDefault(false);
    bCancelar->setToolTip(QStringLiteral("Cierra esta ventana sin guardar los cambios"));
    bCancelar->setStatusTip(bCancelar->toolTip());
    connect(Button1, &QPushButton::clicked, this, &TformConfiguracionEMail::Button1Click);
    connect(bCancelar, &QPushButton::clicked, this, &TformConfiguracionEMail::bCancelarClick);

    auto* campos = new QFormLayout;
    auto fila = [&](const char* etiqueta, QWidget* campo) {
        // Labels are decoded as UTF-8, so accented captions such as "Contraseña" show as written.
        auto* l = new QLabel(QString::fromUtf8(etiqueta), this);
        l->setBuddy(campo);
        campos->addRow(l, campo);
    };
    fila("Servidor de E-Mail", txtServidor);
    fila("Usuario", txtUsuario);
    // The check box takes the whole row, with no label beside it.
    campos->addRow(opAutenticacion);
    fila("Contraseña", txtContrasena);
    fila("Puerto", txtPuerto);
    fila("E-Mail emisor", txtEMailEmisor);
    fila("Nombre emisor", txtNombreEmisor);
    fila("E-Mail destinatario", txtEMailDestinatario);
    fila("CC", txtCC);
    fila("Asunto del E-Mail", txtAsuntoEMail);

    auto* lTexto = new QLabel(QStringLiteral("Texto del E-Mail"), this);
    lTexto->setBuddy(txtTextoEmail);

    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(Button1);
    botones->addWidget(bCancelar);

    auto* columna = new QVBoxLayout(this);
    columna->addLayout(campos);
    columna->addSpacing(6);
    columna->addWidget(lTexto);
    // Stretch factor 1 gives the body editor all the spare height when the dialog grows.
    columna->addWidget(txtTextoEmail, 1);
    columna->addWidget(lNota);
    columna->addSpacing(6);
    columna->addLayout(botones);
    resize(480, 560);
}

void TformConfiguracionEMail::FormCreate() {
    const FicheroIni ini(rutaIni_);
    const QString& s = seccion::email;
    txtServidor->setText(ini.leerTexto(s, claveServidor));
    txtUsuario->setText(ini.leerTexto(s, claveUsuario));
    opAutenticacion->setChecked(ini.leerBooleano(s, claveAutenticacion, false));
    // Decoded with the seed from semillaConfiguracion; Button1Click encodes with the same seed, so
    // the stored value reads back.
    txtContrasena->setText(ini.leerCifrado(s, claveContrasena, semillaConfiguracion(ini)));
    // A missing port key shows 25.
    txtPuerto->setText(QString::number(ini.leerEntero(s, clavePuerto, 25)));
    txtEMailEmisor->setText(ini.leerTexto(s, claveOrigen));
    txtNombreEmisor->setText(ini.leerTexto(s, claveNombre));
    txtEMailDestinatario->setText(ini.leerTexto(s, claveDestinatario));
    txtCC->setText(ini.leerTexto(s, claveCC));
    txtAsuntoEMail->setText(ini.leerTexto(s, claveAsunto));

    // Starts from the built-in template. That text stays when the file is absent, and also when it
    // cannot be read; in the second case cuerpoExiste_ is still true, so accepting without editing
    // leaves the file as it is.
    cuerpoCargado_ = plantillaCuerpoPorDefecto();
    cuerpoExiste_ = QFileInfo::exists(rutaCuerpo_);
    if (cuerpoExiste_) {
        QStringList lineas;
        QString error;
        if (RegistroSucesos::leerLineas(rutaCuerpo_, &lineas, &error)) {
            // Lines are joined with "\n", the separator textoCuerpo and bytesCuerpo work with.
            cuerpoCargado_ = lineas.join(QLatin1Char('\n'));
        } else {
            // The file stays as it is unless the user writes a new text.
            mensajes::mostrar(this, mensajes::Icono::Error,
                              QStringLiteral("No se puede leer \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(rutaCuerpo_), error));
        }
    }
    txtTextoEmail->setPlainText(cuerpoCargado_);
    // The opening copy is read back through textoCuerpo, not taken from what was set. So on
    // accept, a field the user did not touch compares equal even if the editor changed the text on
    // the way in.
    cuerpoCargado_ = textoCuerpo();
    txtServidor->setFocus();
}

void TformConfiguracionEMail::Button1Click() {
    FicheroIni ini(rutaIni_);
    const QString& s = seccion::email;
    // The writes between iniciarLote and confirmarLote form one batch.
    ini.iniciarLote();
    ini.escribirTexto(s, claveUsuario, txtUsuario->text());
    ini.escribirTexto(s, claveServidor, txtServidor->text());
    ini.escribirTexto(s, claveOrigen, txtEMailEmisor->text());
    ini.escribirTexto(s, claveDestinatario, txtEMailDestinatario->text());
    ini.escribirTexto(s, claveCC, txtCC->text());
    ini.escribirTexto(s, claveAsunto, txtAsuntoEMail->text());
    ini.escribirTexto(s, claveNombre, txtNombreEmisor->text());
    ini.escribirBooleano(s, claveAutenticacion, opAutenticacion->isChecked());
    ini.escribirCifrado(s, claveContrasena, txtContrasena->text(), semillaConfiguracion(ini));
    ini.confirmarLote();

    // An empty port box leaves the stored port as it was. A refused value keeps the dialog open
    // with focus on the box, and the body file is not written.
    if (!txtPuerto->text().isEmpty()) {
        const std::optional<int> puerto = enteroDe(txtPuerto->text());
        if (!puerto) {
            mensajes::mostrar(
                this, mensajes::Icono::Error,
                QStringLiteral("'%1' no es un valor entero válido").arg(txtPuerto->text()));
            txtPuerto->setFocus();
            return;
        }
        ini.escribirEntero(s, clavePuerto, *puerto);
    }

    // The body file is replaced only when there is something new to keep: a file the user
    // left as it was keeps its bytes.
    const QString cuerpo = textoCuerpo();
    // A write happens when there was no file, so accepting even the unchanged built-in text
    // creates one, or when the text differs from the opening copy.
    if (!cuerpoExiste_ || cuerpo != cuerpoCargado_) {
        ficheroAtomico::guardar(rutaCuerpo_, bytesCuerpo(cuerpo),
                                QStringLiteral("EEscrituraFichero"),
                                QStringLiteral("No se pudo guardar el texto del E-Mail en \"%1\"")
                                    .arg(QDir::toNativeSeparators(rutaCuerpo_)));
    }
    accept();
}

QString TformConfiguracionEMail::textoCuerpo() const {
    // The raw text keeps non-breaking spaces, which toPlainText() turns into blanks.
    QString t = txtTextoEmail->document()->toRawText();
    // The raw text ends paragraphs with U+2029 and may hold U+2028. Both become "\n", so
    // bytesCuerpo splits lines at the right places.
    t.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    t.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return t;
}

void TformConfiguracionEMail::bCancelarClick() {
    // Closes without writing the settings or the body file.
    reject();
}
