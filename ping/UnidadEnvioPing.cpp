/*
 * Runs a non-modal window that sweeps a range of addresses differing only in their last octet,
 * using an EnvioPing owned by the window. The user types the first address; its first three octets
 * are copied into the disabled "Hasta" fields, and only txtH4 sets where the sweep ends. Lines and
 * status from EnvioPing are buffered and shown together when volcado_ fires, or at once when the
 * sweep finishes, fails or is stopped. Fields are loaded from section ping of the settings file on
 * each show from code, and saved once, on close or when the program quits.
 */
#include "UnidadEnvioPing.h"

#include "Configuracion.h"
#include "EnvioPing.h"
#include "Errores.h"
#include "FicheroIni.h"
#include "Mensajes.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Settings keys for this window, distinct from the responder's "Puerto", so both ports live side
// by side in section ping.
const QString clavePuerto = QStringLiteral("Puerto Envío");
const QString claveTiempo = QStringLiteral("Tiempo de espera envío");
// Flush delay: lines arriving within 16 ms of the first pending one are painted together.
constexpr int msPorFotograma = 16;

// claveDesde(1)..claveDesde(4) give one key per octet field, for example "IP Envío 2" for txtD2.
QString claveDesde(int i) {
    return QStringLiteral("IP Envío %1").arg(i);
}
QString claveHasta(int i) {
    return QStringLiteral("IP Envío Hasta %1").arg(i);
}
} // namespace

TformEnvioPing::TformEnvioPing(QString rutaIni, QWidget* padre)
    : QWidget(padre, Qt::Window), rutaIni_(std::move(rutaIni)) {
    setObjectName(QStringLiteral("formEnvioPing"));
    setWindowTitle(QStringLiteral("Envío de Ping a otro PC"));
    setAttribute(Qt::WA_DeleteOnClose);

    envio = new EnvioPing(this);
    // Read afresh by EnvioPing at each advance, so an edit to txtH4 during a sweep moves its end.
    envio->ponerLectorHasta([this] { return txtH4->text(); });

    // Assigns the new field through the reference; octet fields (at most 3 characters) get a fixed
    // 40 px width, and the port field is sized at 397.
    auto campo = [this](QLineEdit*& e, const char* nombre, int maximo) {
        e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(nombre));
        e->setMaxLength(maximo);
        if (maximo == 3) {
            e->setFixedWidth(40);
        }
    };
    campo(txtPuerto, "txtPuerto", 5);
    campo(txtD1, "txtD1", 3);
    campo(txtD2, "txtD2", 3);
    campo(txtD3, "txtD3", 3);
    campo(txtD4, "txtD4", 3);
    campo(txtH1, "txtH1", 3);
    campo(txtH2, "txtH2", 3);
    campo(txtH3, "txtH3", 3);
    campo(txtH4, "txtH4", 3);
    // These only mirror txtD1..txtD3 (see octetos below), so txtH4 is the only editable "Hasta"
    // field.
    for (QLineEdit* e : {txtH1, txtH2, txtH3}) {
        e->setEnabled(false);
    }

    auto* columna = new QVBoxLayout(this);
    auto* rejilla = new QGridLayout;
    rejilla->addWidget(new QLabel(QStringLiteral("Puerto"), this), 0, 0);
    txtPuerto->setFixedWidth(60);
    rejilla->addWidget(txtPuerto, 0, 1, Qt::AlignLeft);
    // Puts a "." label between fields, so four fields read field . field . field . field, then
    // adds a stretch that keeps them to the left.
    auto fila = [this](std::initializer_list<QLineEdit*> campos) {
        auto* f = new QHBoxLayout;
        bool primero = true;
        for (QLineEdit* e : campos) {
            if (!primero) {
                f->addWidget(new QLabel(QStringLiteral("."), this));
            }
            f->addWidget(e);
            primero = false;
        }
        f->addStretch(1);
        return f;
    };
    rejilla->addWidget(new QLabel(QStringLiteral("Desde IP pública"), this), 1, 0);
    rejilla->addLayout(fila({txtD1, txtD2, txtD3, txtD4}), 1, 1);
    rejilla->addWidget(new QLabel(QStringLiteral("Hasta IP pública"), this), 2, 0);
    rejilla->addLayout(fila({txtH1, txtH2, txtH3, txtH4}), 2, 1);
    columna->addLayout(rejilla);

    auto boton = [this](QPushButton*& b, const char* nombre, const char* titulo,
                        const char* pista) {
        b = new QPushButton(QString::fromUtf8(titulo), this);
        b->setObjectName(QString::fromLatin1(nombre));
        b->setToolTip(QString::fromUtf8(pista));
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
    };
    boton(bEnviar, "bEnviar", "&Iniciar Ping",
          "Inicia el ping entre el intervalo de direcciones especificado");
    boton(bDetener, "bDetener", "&Detener ping", "Detiene el ping actual");
    boton(bCancelar, "bCancelar", "&Cerrar", "");
    // Only one of bEnviar and bDetener is enabled at a time; bEnviarClick and enReposo swap them.
    bDetener->setEnabled(false);
    auto* botones = new QHBoxLayout;
    botones->addWidget(bEnviar);
    botones->addWidget(bDetener);
    botones->addStretch(1);
    columna->addLayout(botones);

    columna->addWidget(new QLabel(QStringLiteral("Resultado"), this));
    mResultado = new QPlainTextEdit(this);
    mResultado->setObjectName(QStringLiteral("mResultado"));
    mResultado->setReadOnly(true);
    columna->addWidget(mResultado, 1);
    auto* abajo = new QHBoxLayout;
    abajo->addStretch(1);
    abajo->addWidget(bCancelar);
    columna->addLayout(abajo);

    be = new QStatusBar(this);
    be->setObjectName(QStringLiteral("be"));
    be->setSizeGripEnabled(false);
    panel_ = new QLabel(be);
    be->addWidget(panel_, 1);
    columna->addWidget(be);
    resize(420, 380);

    // "&Cerrar" is the window's cancel button: Esc closes.
    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    escape->setShortcutContext(Qt::WindowShortcut);
    addAction(escape);
    connect(escape, &QAction::triggered, this, &TformEnvioPing::bCancelarClick);

    connect(bEnviar, &QPushButton::clicked, this, &TformEnvioPing::bEnviarClick);
    connect(bDetener, &QPushButton::clicked, this, &TformEnvioPing::bDetenerClick);
    connect(bCancelar, &QPushButton::clicked, this, &TformEnvioPing::bCancelarClick);
    connect(envio, &EnvioPing::estado, this, &TformEnvioPing::ponerEstado);
    // Single-shot and started only when idle, so a batch waits at most one interval, counted from
    // its first line.
    volcado_ = new QTimer(this);
    volcado_->setSingleShot(true);
    volcado_->setInterval(msPorFotograma);
    connect(volcado_, &QTimer::timeout, this, &TformEnvioPing::volcarLineas);
    connect(envio, &EnvioPing::linea, this, &TformEnvioPing::anadirLinea);
    // Buffered lines are shown before the buttons go idle; after that, ponerEstado shows status at
    // once because bEnviar is enabled.
    connect(envio, &EnvioPing::finalizado, this, [this] {
        volcarLineas();
        enReposo();
    });
    // The buttons stay as if running, since the sweep waits for detener(); bDetenerClick brings
    // them back.
    connect(envio, &EnvioPing::fallo, this, [this](const QString& mensaje) {
        volcarLineas();
        mensajes::mostrar(this, mensajes::Icono::Error, mensaje);
    });

    // Typing the first address fills the last; the mirrored fields undo any change at once.
    const struct {
        QLineEdit* campo;
        QWidget* siguiente;
        QLineEdit* pareja;
    } octetos[] = {
        {txtD1, txtD2, txtH1}, {txtD2, txtD3, txtH2}, {txtD3, txtD4, txtH3}, {txtD4, txtH4, txtH4}};
    for (const auto& o : octetos) {
        // The entry is captured by value because octetos is a local array.
        auto manejador = [this, o] { txtDChange(o.campo, o.siguiente, o.pareja); };
        connect(o.campo, &QLineEdit::textChanged, this, manejador);
        // Editing a mirror re-runs the handler, which copies its source back over it; txtH4 is
        // left out so the user can change it.
        if (o.pareja != txtH4) {
            connect(o.pareja, &QLineEdit::textChanged, this, manejador);
        }
    }
    connect(txtH4, &QLineEdit::textChanged, this, &TformEnvioPing::txtH4Change);
    // Filters the dot key on these five fields and the focus leaving txtH4.
    for (QLineEdit* e : {txtD1, txtD2, txtD3, txtD4, txtH4}) {
        e->installEventFilter(this);
    }

    // The program ending keeps the fields of a window still open.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TformEnvioPing::FormClose);
    txtPuerto->setFocus();
}

TformEnvioPing::~TformEnvioPing() = default;

// Lags any pending status until the next flush.
QString TformEnvioPing::estado() const {
    return panel_->text();
}

// Only the latest pending status is kept: three statuses within one interval show just the third.
void TformEnvioPing::ponerEstado(const QString& texto) {
    estadoPendiente_ = texto;
    hayEstadoPendiente_ = true;
    if (bEnviar->isEnabled()) {
        volcarLineas(); // no sweep running ("Ping finalizado"): shown at once
    } else if (!volcado_->isActive()) {
        volcado_->start();
    }
}

void TformEnvioPing::anadirLinea(const QString& texto) {
    lineasPendientes_.append(texto);
    if (!volcado_->isActive()) {
        volcado_->start();
    }
}

// Stopping the timer first means a direct call (finish, stop, failure) also cancels the pending
// tick; joining with '\n' adds every buffered line in one call, one paragraph each.
void TformEnvioPing::volcarLineas() {
    volcado_->stop();
    if (!lineasPendientes_.isEmpty()) {
        // One paragraph per line, added in one go.
        mResultado->appendPlainText(lineasPendientes_.join(QLatin1Char('\n')));
        lineasPendientes_.clear();
    }
    if (hayEstadoPendiente_) {
        panel_->setText(estadoPendiente_);
        hayEstadoPendiente_ = false;
    }
}

// Spontaneous show events come from the window system (for example a restore), so only a show from
// code reloads the fields and discards unsaved edits.
void TformEnvioPing::showEvent(QShowEvent* evento) {
    QWidget::showEvent(evento);
    if (!evento->spontaneous()) {
        FormShow();
    }
}

void TformEnvioPing::FormShow() {
    const FicheroIni ini(rutaIni_);
    // cargando_ keeps txtDChange and txtH4Change from moving focus while fields are filled in
    // code.
    cargando_ = true;
    txtPuerto->setText(QString::number(ini.leerEntero(seccion::ping, clavePuerto, 9988)));
    QLineEdit* const desde[] = {txtD1, txtD2, txtD3, txtD4};
    QLineEdit* const hasta[] = {txtH1, txtH2, txtH3, txtH4};
    for (int i = 0; i < 4; ++i) {
        desde[i]->setText(ini.leerTexto(seccion::ping, claveDesde(i + 1)));
    }
    // Setting H1..H3 triggers the mirror handler, which copies D1..D3 back over them, so only
    // txtH4 keeps its saved "Hasta" value.
    for (int i = 0; i < 4; ++i) {
        hasta[i]->setText(ini.leerTexto(seccion::ping, claveHasta(i + 1)));
    }
    // Stored in whole seconds, held in ms: the default is 5000 / 1000 = 5, and a saved 0 or
    // negative value becomes 1, that is 1000 ms.
    envio->ponerTiempoEspera(1000 *
                             qMax(1, ini.leerEntero(seccion::ping, claveTiempo,
                                                    EnvioPing::tiempoEsperaPorDefecto / 1000)));
    cargando_ = false;
    txtPuerto->setFocus();
}

void TformEnvioPing::closeEvent(QCloseEvent* evento) {
    FormClose();
    QWidget::closeEvent(evento);
}

// Both aboutToQuit and closeEvent call this; cerrado_ makes the first call save and later ones
// return, for example when quitting with the window open and Qt then closing it.
void TformEnvioPing::FormClose() {
    if (cerrado_) {
        return;
    }
    cerrado_ = true;
    if (envio->pingEnCurso()) {
        envio->detener(); // closing the window ends its sweep
    }
    try {
        FicheroIni ini(rutaIni_);
        ini.iniciarLote();
        bool ok = false;
        // A port that does not parse as a whole number leaves the saved value unchanged; there is
        // no range check here, so "70000" is written.
        const int puerto = txtPuerto->text().trimmed().toInt(&ok);
        if (ok) {
            ini.escribirEntero(seccion::ping, clavePuerto, puerto);
        }
        QLineEdit* const desde[] = {txtD1, txtD2, txtD3, txtD4};
        QLineEdit* const hasta[] = {txtH1, txtH2, txtH3, txtH4};
        for (int i = 0; i < 4; ++i) {
            ini.escribirTexto(seccion::ping, claveDesde(i + 1), desde[i]->text());
        }
        for (int i = 0; i < 4; ++i) {
            ini.escribirTexto(seccion::ping, claveHasta(i + 1), hasta[i]->text());
        }
        // Written back in seconds: 5000 ms is saved as 5.
        ini.escribirEntero(seccion::ping, claveTiempo, envio->tiempoEspera() / 1000);
        ini.confirmarLote();
    } catch (const ErrorPellumbra& e) {
        // The window closes all the same; say what could not be kept.
        mensajes::mostrar(this, mensajes::Icono::Error, e.mensaje());
    }
}

void TformEnvioPing::bCancelarClick() {
    close();
}

// Buttons switch before iniciar, so a conversion error leaves them as a running sweep would;
// buffered lines and status from a previous sweep are dropped so none reach the new list.
void TformEnvioPing::bEnviarClick() {
    bDetener->setEnabled(true);
    bEnviar->setEnabled(false);
    volcado_->stop();
    lineasPendientes_.clear();
    hayEstadoPendiente_ = false;
    mResultado->clear();
    // For example "10", "0", "0" give "10.0.0"; H1..H3 are not read because they equal D1..D3.
    const QString prefijo =
        txtD1->text() + QLatin1Char('.') + txtD2->text() + QLatin1Char('.') + txtD3->text();
    try {
        envio->iniciar(prefijo, txtD4->text(), txtPuerto->text());
    } catch (const ErrorPellumbra& e) {
        // The buttons stay as a sweep has them; "&Detener ping" brings them back.
        mensajes::mostrar(this, mensajes::Icono::Error, e.mensaje());
    }
}

// detener adds no line for the address in progress; the flush shows what already arrived. This
// also restores the buttons after iniciar threw.
void TformEnvioPing::bDetenerClick() {
    envio->detener();
    volcarLineas();
    enReposo();
}

void TformEnvioPing::enReposo() {
    bEnviar->setEnabled(true);
    bDetener->setEnabled(false);
}

void TformEnvioPing::txtDChange(QLineEdit* campo, QWidget* siguiente, QLineEdit* pareja) {
    // Focus moves on only while the user types: not during loading and not before the window is
    // shown.
    if (campo->text().size() == 3 && !cargando_ && isVisible()) {
        siguiente->setFocus();
    }
    pareja->setText(campo->text());
}

void TformEnvioPing::txtH4Change() {
    if (txtH4->text().size() == 3 && !cargando_ && isVisible()) {
        bEnviar->setFocus();
    }
}

// Compares the last octets only when both parse: with D4 = 20 and H4 = 10 the warning is shown and
// focus returns to txtH4; an empty or non-numeric field skips the check.
void TformEnvioPing::txtH4Exit() {
    bool okHasta = false;
    bool okDesde = false;
    const int hasta = txtH4->text().trimmed().toInt(&okHasta);
    const int desde = txtD4->text().trimmed().toInt(&okDesde);
    if (okHasta && okDesde && hasta < desde) {
        // The message box takes focus from txtH4; avisando_ stops that FocusOut from calling
        // txtH4Exit again.
        avisando_ = true;
        mensajes::mostrar(this, mensajes::Icono::Aviso,
                          QStringLiteral("La IP final debe ser mayor o igual que la IP inicial."));
        avisando_ = false;
        txtH4->setFocus();
    }
}

bool TformEnvioPing::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress) {
        const auto* tecla = static_cast<QKeyEvent*>(evento);
        // For example, typing "192." into txtD1: the third digit moves focus to the empty txtD2,
        // and the dot then reaches txtD2, where it is swallowed and focus stays. Typing "10."
        // instead moves focus on with the dot.
        if (tecla->text() == QLatin1String(".")) {
            QWidget* siguiente = nullptr;
            if (objeto == txtD1) {
                siguiente = txtD2;
            } else if (objeto == txtD2) {
                siguiente = txtD3;
            } else if (objeto == txtD3) {
                siguiente = txtD4;
            } else if (objeto == txtD4) {
                siguiente = txtH4;
            } else if (objeto == txtH4) {
                siguiente = bEnviar;
            }
            if (siguiente) {
                // A field just reached by its predecessor's third digit is still empty: the
                // dot typed after those digits belongs to it and stays there.
                if (!static_cast<QLineEdit*>(objeto)->text().isEmpty()) {
                    siguiente->setFocus();
                }
                return true; // the dot itself is not typed
            }
        }
    } else if (objeto == txtH4 && evento->type() == QEvent::FocusOut && !avisando_) {
        // Moving to another control checks the order; the window losing the focus does not.
        const Qt::FocusReason motivo = static_cast<QFocusEvent*>(evento)->reason();
        if (motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason) {
            txtH4Exit();
        }
    }
    // Every other event goes on to the base filter.
    return QWidget::eventFilter(objeto, evento);
}
