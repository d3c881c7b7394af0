/*
 * Builds the About dialog in code. One vertical column holds, in order: the enlarged title, the
 * version line, a read-only description, an optional selectable settings path, a separator, the
 * clickable web label and a right-aligned Accept button. Once everything is added, the dialog is
 * fixed at its size hint. lineaVersion and descripcion are static, so their text is available
 * without building the dialog. The web label has no click signal, so the dialog filters its events
 * and opens the label's text as a URL on mouse release.
 */
#include "UnidadAcercaDe.h"

#include "Constantes.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The build date from the compiler ("Dec 15 2026"), as day-month-year.
QString fechaCompilacion() {
    // __DATE__ pads a one-digit day with a space; simplified() collapses it so "MMM d yyyy"
    // matches. The C locale keeps the month names in English whatever the user's locale is.
    const QDate d = QLocale::c().toDate(QString::fromLatin1(__DATE__).simplified(),
                                        QStringLiteral("MMM d yyyy"));
    return d.toString(QStringLiteral("dd-MM-yyyy"));
}
} // namespace

QString TformAcercaDe::lineaVersion() {
    return QStringLiteral("Versión ") + QStringLiteral(PELLUMBRA_VERSION) + QStringLiteral(" (") +
           fechaCompilacion() + QLatin1Char(')');
}

QStringList TformAcercaDe::descripcion() {
    return {
        QStringLiteral("Obtiene la IP pública del PC en el que se ejecuta y admite la "),
        QStringLiteral("posibilidad de enviarla (si ha cambiado con respecto a la última vez) "),
        QStringLiteral("por email a la dirección especificada. También permite guardar dicha "),
        QStringLiteral("IP en un servidor con IP fija. Este programa es útil para "),
        QStringLiteral("aquellos usuarios que, no teniendo una IP pública fija, quieran saber "),
        QStringLiteral("en todo momento qué IP tienen en su PC para, por ejemplo, "),
        QStringLiteral("conectarse remotamente desde otro PC.")};
}

// Delegates with an empty path, so the settings line is left out and lConfiguracion stays null.
TformAcercaDe::TformAcercaDe(QWidget* padre) : TformAcercaDe(QString(), padre) {}

TformAcercaDe::TformAcercaDe(const QString& rutaConfiguracion, QWidget* padre) : QDialog(padre) {
    setObjectName(QStringLiteral("formAcercaDe"));
    setWindowTitle(QStringLiteral("Acerca de..."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    auto* columna = new QVBoxLayout(this);

    auto* titulo = new QLabel(tituloAplicacion, this);
    titulo->setObjectName(QStringLiteral("lTitulo"));
    QFont f = titulo->font();
    f.setPointSize(f.pointSize() * 2);
    f.setBold(true);
    titulo->setFont(f);
    titulo->setStyleSheet(QStringLiteral("color: #1f4fb4;"));
    columna->addWidget(titulo);

    auto* version = new QLabel(lineaVersion(), this);
    version->setObjectName(QStringLiteral("lVersion"));
    columna->addWidget(version);

    auto* texto = new QPlainTextEdit(this);
    texto->setObjectName(QStringLiteral("txtDescripcion"));
    texto->setReadOnly(true);
    // The seven lines are joined with newlines, one paragraph line each.
    texto->setPlainText(descripcion().join(QLatin1Char('\n')));
    texto->setMinimumSize(440, 130);
    columna->addWidget(texto);

    if (!rutaConfiguracion.isEmpty()) {
        // The only place lConfiguracion is set.
        lConfiguracion = new QLabel(
            QStringLiteral("Configuración: ") + QDir::toNativeSeparators(rutaConfiguracion), this);
        lConfiguracion->setObjectName(QStringLiteral("lConfiguracion"));
        // The path can be copied from the box.
        lConfiguracion->setTextInteractionFlags(Qt::TextSelectableByMouse);
        columna->addWidget(lConfiguracion);
    }

    auto* linea = new QFrame(this);
    linea->setFrameShape(QFrame::HLine);
    linea->setFrameShadow(QFrame::Sunken);
    columna->addWidget(linea);

    LWEB = new QLabel(webFabricante, this);
    LWEB->setObjectName(QStringLiteral("LWEB"));
    LWEB->setStyleSheet(QStringLiteral("color: blue;"));
    LWEB->setCursor(Qt::PointingHandCursor);
    LWEB->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Without this filter, clicks on the label would never reach eventFilter.
    LWEB->installEventFilter(this);
    columna->addWidget(LWEB);

    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    auto* bAceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
    bAceptar->setObjectName(QStringLiteral("bAceptar"));
    bAceptar->setDefault(true);
    connect(bAceptar, &QPushButton::clicked, this, &QDialog::accept);
    fila->addWidget(bAceptar);
    columna->addLayout(fila);
    // Called last, so the fixed size also counts the optional settings line when there is one.
    setFixedSize(sizeHint());
}

void TformAcercaDe::LWEBClick() {
    // The label's text is both what is shown and the address that is opened.
    QDesktopServices::openUrl(QUrl(LWEB->text()));
}

bool TformAcercaDe::eventFilter(QObject* objeto, QEvent* evento) {
    // A release of any mouse button opens the page.
    if (objeto == LWEB && evento->type() == QEvent::MouseButtonRelease) {
        LWEBClick();
    }
    // The base result is returned so that the label still gets its own events.
    return QDialog::eventFilter(objeto, evento);
}
