/*
 * Builds a modal dialog for two settings of the IP server and stores them under
 * seccion::servidorIPs of the settings file given to the constructor. The two settings are the
 * port it listens on and the path of the .INI file that will hold the public IPs. The constructor
 * lays out the widgets and wires the three buttons, then calls FormCreate, which fills both fields
 * from that file and falls back to 9955 and the caller's default path. The "..." button runs a
 * save-mode file dialog that starts on the current path. Aceptar checks the port text before
 * anything is written, and an empty port leaves the stored port as it was, so only the path is
 * written.
 */
#include "UnidadConfiguracionGuardarIPs.h"

#include "Configuracion.h"
#include "Errores.h"
#include "FicheroIni.h"
#include "Mensajes.h"
#include "PuertoTexto.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// These are the keys under seccion::servidorIPs; FormCreate reads them and bGuardarClick writes
// them, so a renamed key changes both sides together.
const QString clavePuerto = QStringLiteral("Puerto");
const QString claveFichero = QStringLiteral("Fichero");

// Makes a word-wrapped, dark-red explanatory label owned by `padre`; the caller still has to add
// it to a layout.
QLabel* nota(const QString& texto, QWidget* padre) {
    auto* l = new QLabel(texto, padre);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #800000;"));
    return l;
}
} // namespace

TformConfigurarServidorGuardarIP::TformConfigurarServidorGuardarIP(QString rutaIni,
                                                                   QString ficheroPorDefecto,
                                                                   QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)),
      ficheroPorDefecto_(std::move(ficheroPorDefecto)) {
    setObjectName(QStringLiteral("formConfigurarServidorGuardarIP"));
    setWindowTitle(QStringLiteral("Servidor IPs"));

    txtPuerto = new QLineEdit(this);
    txtPuerto->setObjectName(QStringLiteral("txtPuerto"));
    auto* lPuerto = new QLabel(QStringLiteral("Puerto"), this);
    lPuerto->setBuddy(txtPuerto);
    auto* notaRouter = nota(QStringLiteral("Recuerde que si tiene un router para la conexión a "
                                           "Internet deberá redireccionar el puerto aquí "
                                           "especificado en el router a la IP local de este PC"),
                            this);
    txtRuta = new QLineEdit(this);
    txtRuta->setObjectName(QStringLiteral("txtRuta"));
    auto* lRuta = new QLabel(QStringLiteral("Ruta y fichero"), this);
    lRuta->setBuddy(txtRuta);
    bRuta = new QPushButton(QStringLiteral("..."), this);
    bRuta->setObjectName(QStringLiteral("bRuta"));
    // Auto-default is off on all three buttons and none is made default, so pressing Enter in a
    // field triggers none of them.
    bRuta->setAutoDefault(false);
    auto* notaRuta =
        nota(QStringLiteral("Ruta y fichero .INI donde se guardarán las IPs públicas"), this);

    bCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    bCancelar->setObjectName(QStringLiteral("bCancelar"));
    bCancelar->setToolTip(QStringLiteral("Cierra esta ventana sin guardar la configuración"));
    bCancelar->setAutoDefault(false);
    bGuardar = new QPushButton(QStringLiteral("&Aceptar"), this);
    bGuardar->setObjectName(QStringLiteral("bGuardar"));
    bGuardar->setToolTip(QStringLiteral("Guarda la configuración y cierra esta ventana"));
    bGuardar->setAutoDefault(false);

    // Created once as a child of the dialog and reused by every bRutaClick, rather than built on
    // each browse.
    SaveDialog1 = new QFileDialog(this, QStringLiteral("Fichero para guardar IPs"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setNameFilter(QStringLiteral("Ficheros INI (*.ini)"));
    // With a default suffix, a name typed without extension gets one added: "ips" is saved as
    // "ips.ini".
    SaveDialog1->setDefaultSuffix(QStringLiteral("ini"));
    // Set to false explicitly, so the dialog asks before replacing a file that already exists.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
    SaveDialog1->setOption(QFileDialog::ReadOnly, false);

    connect(bRuta, &QPushButton::clicked, this, &TformConfigurarServidorGuardarIP::bRutaClick);
    connect(bCancelar, &QPushButton::clicked, this,
            &TformConfigurarServidorGuardarIP::bCancelarClick);
    connect(bGuardar, &QPushButton::clicked, this,
            &TformConfigurarServidorGuardarIP::bGuardarClick);

    auto* columna = new QVBoxLayout(this);
    columna->addWidget(lPuerto);
    auto* filaPuerto = new QHBoxLayout;
    txtPuerto->setMaximumWidth(90);
    filaPuerto->addWidget(txtPuerto);
    filaPuerto->addStretch(1);
    columna->addLayout(filaPuerto);
    columna->addWidget(notaRouter);
    columna->addSpacing(6);
    columna->addWidget(lRuta);
    auto* filaRuta = new QHBoxLayout;
    filaRuta->addWidget(txtRuta, 1);
    filaRuta->addWidget(bRuta);
    columna->addLayout(filaRuta);
    columna->addWidget(notaRuta);
    columna->addSpacing(8);
    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    botones->addWidget(bCancelar);
    botones->addWidget(bGuardar);
    columna->addLayout(botones);
    // The width is fixed at 440 and the height is whatever the layout prefers.
    resize(440, sizeHint().height());

    // Runs last, because it writes into txtPuerto and txtRuta, which must already exist.
    FormCreate();
}

void TformConfigurarServidorGuardarIP::FormCreate() {
    const FicheroIni ini(rutaIni_);
    // A missing key yields 9955, and the integer is turned back into text, so the field starts out
    // holding a number.
    txtPuerto->setText(QString::number(ini.leerEntero(seccion::servidorIPs, clavePuerto, 9955)));
    // When the key is missing, the default path passed to the constructor is shown instead.
    txtRuta->setText(ini.leerTexto(seccion::servidorIPs, claveFichero, ficheroPorDefecto_));
}

void TformConfigurarServidorGuardarIP::bRutaClick() {
    // Preselects the typed path, so the dialog opens on that file's folder with its name filled
    // in.
    SaveDialog1->selectFile(txtRuta->text());
    // Cancelling, or accepting with nothing selected, leaves the field unchanged; when several
    // files come back, only the first one is used.
    if (SaveDialog1->exec() == QDialog::Accepted && !SaveDialog1->selectedFiles().isEmpty()) {
        txtRuta->setText(SaveDialog1->selectedFiles().constFirst());
    }
}

void TformConfigurarServidorGuardarIP::bGuardarClick() {
    int puerto = 0;
    // An empty port is allowed: it skips both the check and the write below, so the previously
    // stored port survives.
    const bool conPuerto = !txtPuerto->text().isEmpty();
    // `puerto` only gets a value when the conversion succeeds; the error text shown for a bad port
    // also comes from puertoTexto.
    if (conPuerto && !puertoTexto::convertir(txtPuerto->text(), &puerto)) {
        // Nothing is written and the dialog stays open.
        mensajes::mostrar(this, mensajes::Icono::Error, puertoTexto::error(txtPuerto->text()));
        return;
    }
    FicheroIni ini(rutaIni_);
    // Both writes are grouped between iniciarLote and confirmarLote, after the port has already
    // passed its check.
    ini.iniciarLote();
    if (conPuerto) {
        ini.escribirEntero(seccion::servidorIPs, clavePuerto, puerto);
    }
    // The path is written exactly as typed, even when it is empty.
    ini.escribirTexto(seccion::servidorIPs, claveFichero, txtRuta->text());
    ini.confirmarLote();
    // The dialog reports Accepted only after the batch has been confirmed.
    accept();
}

void TformConfigurarServidorGuardarIP::bCancelarClick() {
    reject();
}
