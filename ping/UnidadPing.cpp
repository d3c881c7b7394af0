/*
 * Edits the port and the reply text for answering external pings, kept under the keys "Puerto" and
 * "Texto a enviar" in section ping of the settings file. Values are loaded once, in the
 * constructor, through FormCreate. Aceptar checks the port, writes the port (only when given) and
 * the text between iniciarLote and confirmarLote, then accepts. Cancelar rejects without writing.
 */
#include "UnidadPing.h"

#include "Configuracion.h"
#include "Errores.h"
#include "FicheroIni.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// A word-wrapped dark red hint, placed by the caller across both grid columns.
QLabel* nota(const QString& texto, QWidget* padre) {
    auto* l = new QLabel(texto, padre);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #800000;"));
    return l;
}
} // namespace

TformRecepcionPing::TformRecepcionPing(QString rutaIni, QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)) {
    setObjectName(QStringLiteral("formRecepcionPing"));
    setWindowTitle(QStringLiteral("Configuración para respuesta a ping externo"));

    auto* columna = new QVBoxLayout(this);
    auto* rejilla = new QGridLayout;
    txtPuerto = new QLineEdit(this);
    txtPuerto->setObjectName(QStringLiteral("txtPuerto"));
    rejilla->addWidget(new QLabel(QStringLiteral("Puerto"), this), 0, 0);
    rejilla->addWidget(txtPuerto, 0, 1);
    rejilla->addWidget(
        nota(QStringLiteral("Recuerde que si tiene un router para la conexión a Internet deberá "
                            "redireccionar el puerto aquí especificado en el router a la IP local "
                            "de este PC"),
             this),
        1, 0, 1, 2);
    txtTextoEnviar = new QLineEdit(this);
    txtTextoEnviar->setObjectName(QStringLiteral("txtTextoEnviar"));
    rejilla->addWidget(new QLabel(QStringLiteral("Texto a enviar"), this), 2, 0);
    rejilla->addWidget(txtTextoEnviar, 2, 1);
    rejilla->addWidget(nota(QStringLiteral("Cuando un PC externo realice un Ping a este PC le "
                                           "devolverá el texto aquí introducido"),
                            this),
                       3, 0, 1, 2);
    columna->addLayout(rejilla);

    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    bCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    bCancelar->setObjectName(QStringLiteral("bCancelar"));
    Button1 = new QPushButton(QStringLiteral("&Aceptar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    for (QPushButton* b : {bCancelar, Button1}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        botones->addWidget(b);
    }
    columna->addLayout(botones);
    connect(Button1, &QPushButton::clicked, this, &TformRecepcionPing::Button1Click);
    connect(bCancelar, &QPushButton::clicked, this, &TformRecepcionPing::bCancelarClick);

    // Wide enough for the caption: its text as title bars draw it (bold) and room for the
    // icon and the title bar's buttons.
    QFont negrita = font();
    negrita.setBold(true);
    // Title bar height, at least 24 px: with a 300 px bold title the minimum width is at least 300
    // + espacioTitulo × 24, or the layout's hint if that is larger.
    const int cuadro = qMax(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 24);
    setMinimumWidth(
        qMax(minimumSizeHint().width(),
             QFontMetrics(negrita).horizontalAdvance(windowTitle()) + espacioTitulo * cuadro));

    FormCreate();
    txtPuerto->setFocus();
}

// Falls back to port 9988 and "Recepción de ping correcta" when the keys are absent.
void TformRecepcionPing::FormCreate() {
    const FicheroIni ini(rutaIni_);
    txtPuerto->setText(
        QString::number(ini.leerEntero(seccion::ping, QStringLiteral("Puerto"), 9988)));
    txtTextoEnviar->setText(ini.leerTexto(seccion::ping, QStringLiteral("Texto a enviar"),
                                          QStringLiteral("Recepción de ping correcta")));
}

void TformRecepcionPing::Button1Click() {
    int puerto = 0;
    // Emptiness is checked before trimming: an empty field leaves the saved port as it is, while "
    // " trims to nothing, fails toInt and throws.
    const bool conPuerto = !txtPuerto->text().isEmpty();
    if (conPuerto) {
        bool ok = false;
        puerto = txtPuerto->text().trimmed().toInt(&ok);
        if (!ok) {
            // Nothing is written and the dialog stays open.
            throw ErrorPellumbra(
                QStringLiteral("EConvertError"),
                QStringLiteral("'%1' no es un valor entero válido").arg(txtPuerto->text()));
        }
    }
    // The file is opened only after the port has parsed, so a bad port writes nothing.
    FicheroIni ini(rutaIni_);
    ini.iniciarLote();
    if (conPuerto) {
        ini.escribirEntero(seccion::ping, QStringLiteral("Puerto"), puerto);
    }
    ini.escribirTexto(seccion::ping, QStringLiteral("Texto a enviar"), txtTextoEnviar->text());
    ini.confirmarLote();
    // Reached only after confirmarLote returns; a throw earlier keeps the dialog open.
    accept();
}

void TformRecepcionPing::bCancelarClick() {
    reject();
}
