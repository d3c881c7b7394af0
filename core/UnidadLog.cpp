/*
 * Shows the log file in an editable, unwrapped text box and saves the edited text to a file the
 * user picks. Reading and writing go through RegistroSucesos::leerLineas and escribirLineas, so
 * the viewer uses the same cp1252 and CRLF rules as the log. The save path comes from the
 * replaceable elegirFichero, or from the standard save dialog when that is empty. verLog can first
 * bring the file up to date with the in-memory log, so the viewer shows the lines recorded so far.
 */
#include "UnidadLog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Starts empty, so the standard save dialog is used until something assigns a chooser.
TformLog::ElectorFichero TformLog::elegirFichero;

QString TformLog::elegirFicheroConDialogo(QWidget* padre, const QString& titulo,
                                          const QString& nombrePropuesto) {
    return QFileDialog::getSaveFileName(padre, titulo, nombrePropuesto);
}

TformLog::TformLog(const QString& rutaLog, QWidget* padre) : QDialog(padre) {
    setObjectName(QStringLiteral("formLog"));
    setWindowTitle(QStringLiteral("Log de sucesos..."));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowSystemMenuHint, true);

    txtLog = new QPlainTextEdit(this);
    txtLog->setObjectName(QStringLiteral("txtLog"));
    txtLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    bGuardar = new QPushButton(QStringLiteral("&Guardar"), this);
    bGuardar->setObjectName(QStringLiteral("bGuardar"));
    bGuardar->setAutoDefault(false);
    bCerrar = new QPushButton(QStringLiteral("&Cerrar"), this);
    bCerrar->setObjectName(QStringLiteral("bCerrar"));
    bCerrar->setAutoDefault(false);

    auto* franja = new QHBoxLayout;
    franja->addWidget(bGuardar);
    franja->addStretch(1);
    franja->addWidget(bCerrar);

    auto* principal = new QVBoxLayout(this);
    principal->addWidget(txtLog, 1);
    principal->addLayout(franja);

    connect(bGuardar, &QPushButton::clicked, this, &TformLog::bGuardarClick);
    connect(bCerrar, &QPushButton::clicked, this, &TformLog::bCerrarClick);

    resize(544, 375);
    // Centred on the screen rather than over the owner.
    if (QScreen* pantalla = padre ? padre->screen() : QGuiApplication::primaryScreen()) {
        const QRect zona = pantalla->availableGeometry();
        move(zona.center() - QPoint(width() / 2, height() / 2));
    }

    FormCreate(rutaLog);
}

void TformLog::FormCreate(const QString& rutaLog) {
    QStringList lineas;
    // A missing or unreadable file leaves the box empty.
    RegistroSucesos::leerLineas(rutaLog, &lineas);
    // Joined with LF, the line end QPlainTextEdit uses. leerLineas has already split off the
    // file's CRLF, CR or LF ends, so no stray CR reaches the box.
    txtLog->setPlainText(lineas.join(QLatin1Char('\n')));
}

void TformLog::bGuardarClick() {
    const QString titulo = QStringLiteral("Guardar fichero de log...");
    const QString propuesto = QStringLiteral("log.txt");
    const QString ruta = elegirFichero ? elegirFichero(this, titulo, propuesto)
                                       : elegirFicheroConDialogo(this, titulo, propuesto);
    if (ruta.isEmpty()) {
        return;
    }
    // The edited text is split again at any line end and written back with CRLF. escribirLineas
    // throws on failure, and nothing here catches it.
    RegistroSucesos::escribirLineas(ruta, RegistroSucesos::partirLineas(txtLog->toPlainText()));
}

void TformLog::bCerrarClick() {
    close();
}

void verLog(QWidget* padre, RegistroSucesos& mLog, bool guardarLog, const QString& rutaLog) {
    if (guardarLog) {
        // A throw here leaves before the dialog is built, so a failed write never shows the
        // viewer.
        mLog.escribirFichero(rutaLog);
    }
    // The dialog lives on the stack: exec blocks until it closes, and the dialog is destroyed when
    // verLog returns.
    TformLog formLog(rutaLog, padre);
    formLog.exec();
}
