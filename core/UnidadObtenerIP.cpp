/*
 * Edits the pages used to find the public IP: a main page in two boxes, plus paginasIPReserva
 * backup pages in a two-column table. Each page is a web address and the text sought before the
 * IP. The pages are loaded from the ini file with leerPaginasIP, collected by paginas(), and
 * written back by Aceptar in one ini batch. Probar queries each non-empty page once with
 * consultarPaginaEnSegundoPlano, within a single time budget, and lists what each one returned.
 * ValidadorAnsi strips characters without a Windows-1252 byte from every search-text field as it
 * is typed or pasted.
 */
#include "UnidadObtenerIP.h"

#include "Configuracion.h"
#include "Constantes.h"
#include "FicheroIni.h"
#include "Texto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// True when the code page has a byte for the character ('?' stands for the ones it lacks).
bool cabeEnAnsi(QChar c) {
    // '?' itself is kept; any other character that aAnsi turns into "?" has no byte in the code
    // page. A CJK ideograph, for example, comes back as "?" and fails.
    return c == QLatin1Char('?') || texto::aAnsi(QString(c)) != QByteArrayLiteral("?");
}

// The search text column edits through the same filter as the first page's box.
class DelegadoAnsi : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* padre, const QStyleOptionViewItem& opcion,
                          const QModelIndex& indice) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(padre, opcion, indice);
        // Only line-edit editors get the validator, and other editor kinds are returned as
        // created. The validator is parented to the editor, so it goes away with it.
        if (auto* caja = qobject_cast<QLineEdit*>(editor)) {
            caja->setValidator(new ValidadorAnsi(caja));
        }
        return editor;
    }
};

} // namespace

// Never rejects input: it removes the characters that do not fit and keeps the cursor on the same
// character. For example, "ab☃c" with the cursor at 3 (after the snowman) becomes "abc" with the
// cursor at 2.
QValidator::State ValidadorAnsi::validate(QString& entrada, int& posicion) const {
    QString limpio;
    limpio.reserve(entrada.size());
    int nuevaPosicion = posicion;
    // Each UTF-16 unit is checked alone, so both halves of a surrogate pair become "?" under aAnsi
    // and are dropped.
    for (int i = 0; i < entrada.size(); ++i) {
        if (cabeEnAnsi(entrada.at(i))) {
            limpio.append(entrada.at(i));
        } else if (i < posicion) {
            --nuevaPosicion;
        }
    }
    entrada = limpio;
    posicion = nuevaPosicion;
    return Acceptable;
}

TformObtenerIP::TformObtenerIP(QString rutaIni, QWidget* padre)
    : QDialog(padre), rutaIni_(std::move(rutaIni)) {
    setObjectName(QStringLiteral("formObtenerIP"));
    setWindowTitle(QStringLiteral("Configuración para obtención de la IP pública"));

    lWeb = new QLabel(QStringLiteral("Obtener IP desde la web"), this);
    lWeb->setObjectName(QStringLiteral("lWeb"));
    txtWeb = new QLineEdit(this);
    txtWeb->setObjectName(QStringLiteral("txtWeb"));
    lWeb->setBuddy(txtWeb);
    lNotaWeb = new QLabel(QStringLiteral("La aplicación descargará esta página web y obtendrá la "
                                         "IP pública de la misma"),
                          this);
    lNotaWeb->setObjectName(QStringLiteral("lNotaWeb"));
    lNotaWeb->setWordWrap(true);

    lTexto = new QLabel(QStringLiteral("Texto a buscar"), this);
    lTexto->setObjectName(QStringLiteral("lTexto"));
    txtTexto = new QLineEdit(this);
    txtTexto->setObjectName(QStringLiteral("txtTexto"));
    // The main search text gets the same filter as the table's search-text column.
    txtTexto->setValidator(new ValidadorAnsi(txtTexto));
    lTexto->setBuddy(txtTexto);
    lNotaTexto = new QLabel(
        QStringLiteral("Texto que haya delante de la dirección IP pública, este será el texto que "
                       "busque la aplicación, a partir del cual obtendrá la IP"),
        this);
    lNotaTexto->setObjectName(QStringLiteral("lNotaTexto"));
    lNotaTexto->setWordWrap(true);

    grOtras = new QGroupBox(QStringLiteral("Otras páginas, probadas en orden si la anterior falla "
                                           "(sin texto a buscar, la IP empieza en la primera "
                                           "cifra)"),
                            this);
    grOtras->setObjectName(QStringLiteral("grOtras"));
    // One row per backup page; the main page is not in the table.
    tabPaginas = new QTableWidget(paginasIPReserva, 2, grOtras);
    tabPaginas->setObjectName(QStringLiteral("tabPaginas"));
    tabPaginas->setHorizontalHeaderLabels(
        {QStringLiteral("Web"), QStringLiteral("Texto a buscar")});
    QStringList numeros;
    for (int i = 0; i < paginasIPReserva; ++i) {
        // Rows are numbered from 2 because the main page is number 1. This matches the "N."
        // numbering that Probar gives its results.
        numeros << QString::number(i + 2);
        for (int columna = 0; columna < 2; ++columna) {
            // Every cell gets an item, so item(i, c) is never null when the pages are loaded below
            // or read in paginas().
            tabPaginas->setItem(i, columna, new QTableWidgetItem);
        }
    }
    tabPaginas->setVerticalHeaderLabels(numeros);
    // Only the search-text column is filtered; web addresses accept any text.
    tabPaginas->setItemDelegateForColumn(1, new DelegadoAnsi(tabPaginas));
    tabPaginas->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tabPaginas->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    tabPaginas->setColumnWidth(1, 120);
    // Tab leaves the table instead of moving from cell to cell.
    tabPaginas->setTabKeyNavigation(false);
    // The height fits the header, every row and the frame, so all backup pages show without a
    // vertical scroll bar.
    tabPaginas->setFixedHeight(tabPaginas->horizontalHeader()->sizeHint().height() +
                               paginasIPReserva *
                                   tabPaginas->verticalHeader()->defaultSectionSize() +
                               2 * tabPaginas->frameWidth());
    auto* columnaOtras = new QVBoxLayout(grOtras);
    columnaOtras->addWidget(tabPaginas);

    bProbar = new QPushButton(QStringLiteral("&Probar"), this);
    bProbar->setObjectName(QStringLiteral("bProbar"));
    bProbar->setAutoDefault(false);
    bProbar->setToolTip(QStringLiteral("Descarga cada página una vez y muestra lo que da"));
    connect(bProbar, &QPushButton::clicked, this, &TformObtenerIP::bProbarClick);
    txtResultados = new QPlainTextEdit(this);
    txtResultados->setObjectName(QStringLiteral("txtResultados"));
    txtResultados->setReadOnly(true);
    txtResultados->setLineWrapMode(QPlainTextEdit::NoWrap);
    // About five lines of results, plus room for the frame and margins.
    txtResultados->setFixedHeight(txtResultados->fontMetrics().lineSpacing() * 5 + 12);

    // Enter in a box does not close the dialog; Esc cancels (QDialog's own handling).
    bCancelar = new QPushButton(QStringLiteral("&Cancelar"), this);
    bCancelar->setObjectName(QStringLiteral("bCancelar"));
    bCancelar->setAutoDefault(false);
    bAceptar = new QPushButton(QStringLiteral("&Aceptar"), this);
    bAceptar->setObjectName(QStringLiteral("bAceptar"));
    bAceptar->setAutoDefault(false);
    connect(bCancelar, &QPushButton::clicked, this, &TformObtenerIP::bCancelarClick);
    connect(bAceptar, &QPushButton::clicked, this, &TformObtenerIP::bAceptarClick);

    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(bCancelar);
    botones->addWidget(bAceptar);

    auto* columna = new QVBoxLayout(this);
    columna->addWidget(lWeb);
    columna->addWidget(txtWeb);
    columna->addWidget(lNotaWeb);
    columna->addSpacing(8);
    columna->addWidget(lTexto);
    columna->addWidget(txtTexto);
    columna->addWidget(lNotaTexto);
    columna->addSpacing(8);
    columna->addWidget(grOtras);
    auto* prueba = new QHBoxLayout;
    prueba->addWidget(bProbar, 0, Qt::AlignTop);
    prueba->addWidget(txtResultados, 1);
    columna->addLayout(prueba);
    columna->addSpacing(8);
    columna->addLayout(botones);
    resize(560, sizeHint().height());

    const FicheroIni ini(rutaIni_);
    // The loop reads entries 0 through paginasIPReserva, so the list must hold at least
    // paginasIPReserva + 1 pages.
    const QList<PaginaIP> guardadas = leerPaginasIP(ini);
    txtWeb->setText(guardadas.first().web);
    txtTexto->setText(guardadas.first().texto);
    for (int i = 0; i < paginasIPReserva; ++i) {
        tabPaginas->item(i, 0)->setText(guardadas[i + 1].web);
        tabPaginas->item(i, 1)->setText(guardadas[i + 1].texto);
    }
    txtWeb->setFocus();
}

QList<PaginaIP> TformObtenerIP::paginas() const {
    // Search texts are never trimmed, so spaces around them stay part of the text sought. Only the
    // backup web addresses are trimmed.
    QList<PaginaIP> r{{txtWeb->text(), txtTexto->text()}};
    for (int i = 0; i < paginasIPReserva; ++i) {
        r << PaginaIP{tabPaginas->item(i, 0)->text().trimmed(), tabPaginas->item(i, 1)->text()};
    }
    return r;
}

void TformObtenerIP::bProbarClick() {
    // probando_ and the disabled button keep a second test from starting while one is running. The
    // checks after each query show that the dialog can be closed or destroyed while a query runs.
    if (probando_) {
        return;
    }
    probando_ = true;
    bProbar->setEnabled(false);
    txtResultados->clear();
    // A copy, so the CA path applies to this test only.
    OpcionesDescarga opciones = opcionesDescarga;
    const QString ca =
        FicheroIni(rutaIni_).leerTexto(seccion::obtenerIP, QStringLiteral("Certificado CA"));
    if (!ca.isEmpty()) {
        // A relative CA path is taken from the ini file's folder: with the ini at C:/app/conf.ini
        // and "ca.pem", the result is C:/app/ca.pem. An absolute path is used as it stands.
        opciones.certificadosCA = QDir(QFileInfo(rutaIni_).absolutePath()).absoluteFilePath(ca);
    }
    const QList<PaginaIP> lista = paginas();
    // Becomes null if the dialog is deleted during a query, which makes it the only safe test
    // before touching members again.
    QPointer<TformObtenerIP> yo(this);
    QStringList lineas;
    QElapsedTimer reloj;
    // One clock for the whole run: all the pages share opciones.msConsulta.
    reloj.start();
    for (int i = 0; i < lista.size(); ++i) {
        const PaginaIP& p = lista[i];
        // Blank pages are skipped but keep their number, so the "N." in the results matches the
        // row labels.
        if (p.web.trimmed().isEmpty()) {
            continue;
        }
        const QString cabeza = QStringLiteral("%1. %2: ").arg(i + 1).arg(urlVisible(p.web));
        // For example, msConsulta 10000 with 7000 ms elapsed leaves 3000, and that page gets
        // min(msTotal + msMargen, 3000).
        const long quedan = opciones.msConsulta - static_cast<long>(reloj.elapsed());
        if (quedan <= 0) {
            // Once the budget is spent, each remaining page is still listed, so the user sees
            // which ones went untried.
            lineas << cabeza + QStringLiteral("sin probar, se agotó el tiempo de la consulta");
            continue;
        }
        // Shows the earlier results plus "probando..." for this page before the query, which can
        // take up to its whole timeout.
        txtResultados->setPlainText((QStringList(lineas) << cabeza + QStringLiteral("probando..."))
                                        .join(QLatin1Char('\n')));
        const auto r = consultarPaginaEnSegundoPlano(
            p, opciones, qMin(opciones.msTotal + opciones.msMargen, quedan));
        if (!yo || !r) {
            return; // closing: the dialog is going away
        }
        if (!isVisible()) {
            break; // closed meanwhile: the other pages are not asked
        }
        // A success shows the IP; a failure shows the error class in brackets, then its message.
        lineas << (r->correcto() ? cabeza + r->ip
                                 : cabeza + QStringLiteral("[") + r->claseError +
                                       QStringLiteral("] ") + r->mensajeError);
    }
    // Reached when every page's web address is blank.
    if (lineas.isEmpty()) {
        lineas << QStringLiteral("No hay ninguna página que probar");
    }
    txtResultados->setPlainText(lineas.join(QLatin1Char('\n')));
    probando_ = false;
    bProbar->setEnabled(true);
}

void TformObtenerIP::bAceptarClick() {
    FicheroIni ini(rutaIni_);
    ini.iniciarLote();
    // Any exception from the writes leaves before accept(), so the dialog stays open.
    escribirPaginasIP(ini, paginas());
    ini.confirmarLote();
    accept();
}

void TformObtenerIP::bCancelarClick() {
    // Nothing is written; this is the same as Esc.
    reject();
}
