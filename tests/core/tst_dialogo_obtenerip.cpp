// The dialog that sets the page and the search text of the public-IP lookup.
#include "Configuracion.h"
#include "Constantes.h"
#include "FicheroIni.h"
#include "ServidorPrueba.h"
#include "UnidadObtenerIP.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

template <qsizetype N> QByteArray bytes(const char (&s)[N]) {
    return QByteArray(s, N - 1);
}

QByteArray leerBytes(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool escribirBytes(const QString& ruta, const QByteArray& contenido) {
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(contenido) == contenido.size();
}

// Types a text key by key, as the keyboard would deliver it (one event per character).
void teclear(QWidget* w, const QString& texto) {
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const qsizetype n = texto.at(i).isHighSurrogate() && i + 1 < texto.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, texto.mid(i, n), Qt::NoModifier);
        i += n - 1;
    }
}

struct Controles {
    QLineEdit* txtWeb;
    QLineEdit* txtTexto;
    QPushButton* bAceptar;
    QPushButton* bCancelar;
    bool completos() const { return txtWeb && txtTexto && bAceptar && bCancelar; }
};

Controles controles(const QDialog& d) {
    return {d.findChild<QLineEdit*>(QStringLiteral("txtWeb")),
            d.findChild<QLineEdit*>(QStringLiteral("txtTexto")),
            d.findChild<QPushButton*>(QStringLiteral("bAceptar")),
            d.findChild<QPushButton*>(QStringLiteral("bCancelar"))};
}

} // namespace

class PruebaDialogoObtenerIP : public QObject {
    Q_OBJECT

private slots:
    void init();

    void valoresPorDefecto();
    void valoresDelFichero_data();
    void valoresDelFichero();
    void aceptarEscribe_data();
    void aceptarEscribe();
    void cancelarNoEscribe_data();
    void cancelarNoEscribe();
    void filtroTexto_data();
    void filtroTexto();
    void listaDePaginas();
    void listaEditadaYGuardada();
    void probarCadaPagina();
    void cancelarDuranteLaPrueba();

private:
    std::unique_ptr<QTemporaryDir> carpeta_;
    QString ini_;
};

void PruebaDialogoObtenerIP::init() {
    carpeta_ = std::make_unique<QTemporaryDir>();
    QVERIFY(carpeta_->isValid());
    ini_ = carpeta_->filePath(QStringLiteral("pellumbra.ini"));
}

void PruebaDialogoObtenerIP::valoresPorDefecto() {
    TformObtenerIP dlg(ini_);
    const Controles c = controles(dlg);
    QVERIFY(c.completos());
    QCOMPARE(dlg.objectName(), QStringLiteral("formObtenerIP"));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Configuración para obtención de la IP pública"));
    QCOMPARE(c.txtWeb->text(), QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace"));
    QCOMPARE(c.txtTexto->text(), QStringLiteral("ip="));
    QCOMPARE(c.bCancelar->text(), QStringLiteral("&Cancelar"));
    QCOMPARE(c.bAceptar->text(), QStringLiteral("&Aceptar"));

    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.focusWidget(), c.txtWeb);

    // Top to bottom: label, web box, note, label, text box, note, then the two buttons.
    QList<QLabel*> etiquetas = dlg.findChildren<QLabel*>();
    std::sort(etiquetas.begin(), etiquetas.end(),
              [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    QStringList textos;
    for (QLabel* l : etiquetas) {
        textos << l->text();
    }
    QCOMPARE(textos,
             QStringList({QStringLiteral("Obtener IP desde la web"),
                          QStringLiteral("La aplicación descargará esta página web y obtendrá la "
                                         "IP pública de la misma"),
                          QStringLiteral("Texto a buscar"),
                          QStringLiteral("Texto que haya delante de la dirección IP pública, este "
                                         "será el texto que busque la aplicación, a partir del "
                                         "cual obtendrá la IP")}));
    QVERIFY(etiquetas[0]->y() < c.txtWeb->y() && c.txtWeb->y() < etiquetas[1]->y());
    QVERIFY(etiquetas[2]->y() < c.txtTexto->y() && c.txtTexto->y() < etiquetas[3]->y());
    QVERIFY(etiquetas[3]->y() < c.bAceptar->y());
    QVERIFY(c.bCancelar->x() < c.bAceptar->x());
    QVERIFY(!QFile::exists(ini_));
}

void PruebaDialogoObtenerIP::valoresDelFichero_data() {
    QTest::addColumn<QByteArray>("contenido");
    QTest::addColumn<QString>("web");
    QTest::addColumn<QString>("texto");

    QTest::newRow("con guarda") << bytes("[Obtener IP]\r\nWeb=http://127.0.0.1/mi.php\r\n"
                                         "Texto a buscar=Tu IP es -\r\n")
                                << QStringLiteral("http://127.0.0.1/mi.php")
                                << QStringLiteral("Tu IP es ");
    QTest::newRow("escrito a mano sin guarda pierde su último carácter")
        << bytes("[Obtener IP]\r\nTexto a buscar=Su IP:\r\n")
        << QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace") << QStringLiteral("Su IP");
    QTest::newRow("acento en cp1252") << bytes("[Obtener IP]\r\nTexto a buscar=Direcci\xf3n: -\r\n")
                                      << QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace")
                                      << QStringLiteral("Dirección: ");
    QTest::newRow("valor vacío") << bytes("[Obtener IP]\r\nWeb=\r\nTexto a buscar=\r\n")
                                 << QString() << QString();
}

void PruebaDialogoObtenerIP::valoresDelFichero() {
    QFETCH(QByteArray, contenido);
    QFETCH(QString, web);
    QFETCH(QString, texto);
    QVERIFY(escribirBytes(ini_, contenido));
    TformObtenerIP dlg(ini_);
    const Controles c = controles(dlg);
    QVERIFY(c.completos());
    QCOMPARE(c.txtWeb->text(), web);
    QCOMPARE(c.txtTexto->text(), texto);
}

void PruebaDialogoObtenerIP::aceptarEscribe_data() {
    QTest::addColumn<QString>("web");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QByteArray>("lineaWeb");
    QTest::addColumn<QByteArray>("lineaTexto");

    QTest::newRow("texto con acento y blanco final")
        << QStringLiteral("http://127.0.0.1:8080/mi ip.php") << QStringLiteral("Dirección: ")
        << bytes("Web=http://127.0.0.1:8080/mi ip.php\r\n")
        << bytes("Texto a buscar=Direcci\xf3n: -\r\n");
    QTest::newRow("cajas vacías") << QString() << QString() << bytes("Web=\r\n")
                                  << bytes("Texto a buscar=-\r\n");
}

void PruebaDialogoObtenerIP::aceptarEscribe() {
    QFETCH(QString, web);
    QFETCH(QString, texto);
    QFETCH(QByteArray, lineaWeb);
    QFETCH(QByteArray, lineaTexto);
    {
        TformObtenerIP dlg(ini_);
        const Controles c = controles(dlg);
        QVERIFY(c.completos());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        c.txtWeb->clear();
        teclear(c.txtWeb, web);
        c.txtTexto->clear();
        teclear(c.txtTexto, texto);
        QCOMPARE(c.txtTexto->text(), texto);
        QTest::mouseClick(c.bAceptar, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
    }
    const QByteArray fichero = leerBytes(ini_);
    QVERIFY2(fichero.contains("[Obtener IP]\r\n"), fichero.constData());
    QVERIFY2(fichero.contains(lineaWeb), fichero.constData());
    QVERIFY2(fichero.contains(lineaTexto), fichero.constData());

    // Opened again, the dialog shows what was accepted, trailing blank included.
    TformObtenerIP otra(ini_);
    const Controles c = controles(otra);
    QCOMPARE(c.txtWeb->text(), web);
    QCOMPARE(c.txtTexto->text(), texto);
}

void PruebaDialogoObtenerIP::cancelarNoEscribe_data() {
    QTest::addColumn<QString>("forma");
    QTest::addColumn<bool>("ficheroPrevio");
    for (const char* forma : {"bCancelar", "Esc", "cerrar"}) {
        QTest::addRow("%s sin fichero", forma) << QString::fromLatin1(forma) << false;
        QTest::addRow("%s con fichero", forma) << QString::fromLatin1(forma) << true;
    }
}

void PruebaDialogoObtenerIP::cancelarNoEscribe() {
    QFETCH(QString, forma);
    QFETCH(bool, ficheroPrevio);
    const QByteArray previo = bytes("[Obtener IP]\r\nWeb=http://127.0.0.1/a.php\r\n"
                                    "Texto a buscar=IP: -\r\n");
    if (ficheroPrevio) {
        QVERIFY(escribirBytes(ini_, previo));
    }

    TformObtenerIP dlg(ini_);
    const Controles c = controles(dlg);
    QVERIFY(c.completos());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    c.txtWeb->setText(QStringLiteral("http://127.0.0.1/otra.php"));
    c.txtTexto->setText(QStringLiteral("Otra: "));
    if (forma == QLatin1String("bCancelar")) {
        QTest::mouseClick(c.bCancelar, Qt::LeftButton);
    } else if (forma == QLatin1String("Esc")) {
        QTest::keyClick(c.txtWeb, Qt::Key_Escape);
    } else {
        dlg.close();
    }
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    if (ficheroPrevio) {
        QCOMPARE(leerBytes(ini_), previo);
    } else {
        QVERIFY(!QFile::exists(ini_));
    }
}

void PruebaDialogoObtenerIP::filtroTexto_data() {
    QTest::addColumn<QString>("caracter");
    QTest::addColumn<bool>("queda");
    QTest::newRow("euro") << QStringLiteral("€") << true;
    QTest::newRow("eñe") << QStringLiteral("ñ") << true;
    QTest::newRow("S con caron (0x8A)") << QStringLiteral("Š") << true;
    QTest::newRow("interrogación") << QStringLiteral("?") << true;
    QTest::newRow("omega") << QStringLiteral("Ω") << false;
    QTest::newRow("o con doble acento") << QStringLiteral("ő") << false;
    QTest::newRow("ideograma") << QStringLiteral("中") << false;
    QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80") << false;
}

void PruebaDialogoObtenerIP::filtroTexto() {
    QFETCH(QString, caracter);
    QFETCH(bool, queda);
    TformObtenerIP dlg(ini_);
    const Controles c = controles(dlg);
    QVERIFY(c.completos());
    const QString conservado = queda ? caracter : QString();

    // Typed between two characters: a dropped character leaves the cursor where it was.
    c.txtTexto->setText(QStringLiteral("ab"));
    c.txtTexto->setCursorPosition(1);
    teclear(c.txtTexto, caracter + u'c');
    QCOMPARE(c.txtTexto->text(), QStringLiteral("a") + conservado + QStringLiteral("cb"));

    // Pasted in one piece.
    c.txtTexto->setText(QStringLiteral("ab"));
    c.txtTexto->setCursorPosition(1);
    c.txtTexto->insert(QStringLiteral("x") + caracter + u'y');
    c.txtTexto->insert(QStringLiteral("z"));
    QCOMPARE(c.txtTexto->text(), QStringLiteral("ax") + conservado + QStringLiteral("yzb"));
}

// A fresh install shows the fallback pages under the first one; a file whose first page was set
// shows only the pages it lists.
void PruebaDialogoObtenerIP::listaDePaginas() {
    {
        TformObtenerIP dlg(ini_);
        auto* tabla = dlg.findChild<QTableWidget*>(QStringLiteral("tabPaginas"));
        QVERIFY(tabla);
        QCOMPARE(tabla->rowCount(), paginasIPReserva);
        QCOMPARE(tabla->horizontalHeaderItem(0)->text(), QStringLiteral("Web"));
        QCOMPARE(tabla->horizontalHeaderItem(1)->text(), QStringLiteral("Texto a buscar"));
        QCOMPARE(tabla->verticalHeaderItem(0)->text(), QStringLiteral("2"));
        const QList<PaginaIP> reserva = paginasIPReservaPorDefecto();
        for (int i = 0; i < paginasIPReserva; ++i) {
            QCOMPARE(tabla->item(i, 0)->text(), reserva[i].web);
            QCOMPARE(tabla->item(i, 1)->text(), reserva[i].texto);
        }
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const int y = tabla->mapTo(&dlg, QPoint()).y();
        QVERIFY(y > controles(dlg).txtTexto->y());
        QVERIFY(y < controles(dlg).bAceptar->y());
    }
    QVERIFY(
        escribirBytes(ini_, bytes("[Obtener IP]\r\nWeb=http://127.0.0.1/mi.php\r\n"
                                  "Web 3=http://127.0.0.1/otra\r\nTexto a buscar 3=IP: -\r\n")));
    TformObtenerIP dlg(ini_);
    auto* tabla = dlg.findChild<QTableWidget*>(QStringLiteral("tabPaginas"));
    QCOMPARE(tabla->item(0, 0)->text(), QString());
    QCOMPARE(tabla->item(1, 0)->text(), QStringLiteral("http://127.0.0.1/otra"));
    QCOMPARE(tabla->item(1, 1)->text(), QStringLiteral("IP: "));
    QCOMPARE(tabla->item(2, 0)->text(), QString());
}

// The pages typed in the table are written with "&Aceptar", search texts with their guard, and
// the dialog opened again shows them; a search text typed in the table keeps only ANSI text.
void PruebaDialogoObtenerIP::listaEditadaYGuardada() {
    {
        TformObtenerIP dlg(ini_);
        const Controles c = controles(dlg);
        auto* tabla = dlg.findChild<QTableWidget*>(QStringLiteral("tabPaginas"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        tabla->item(0, 0)->setText(QStringLiteral("http://127.0.0.1/dos"));
        tabla->item(1, 0)->setText(QString());
        tabla->item(2, 0)->setText(QStringLiteral("http://127.0.0.1/cuatro"));
        tabla->setCurrentCell(2, 1);
        tabla->editItem(tabla->item(2, 1));
        auto* editor = tabla->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        teclear(editor, QStringLiteral("Dirección Ω: "));
        tabla->setCurrentCell(0, 0); // moving to another cell ends the edit
        QCOMPARE(tabla->item(2, 1)->text(), QStringLiteral("Dirección : "));
        QTest::mouseClick(c.bAceptar, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    const QByteArray fichero = leerBytes(ini_);
    QVERIFY2(fichero.contains("Web 2=http://127.0.0.1/dos\r\n"), fichero.constData());
    QVERIFY2(fichero.contains("Web 3=\r\n"), fichero.constData());
    QVERIFY2(fichero.contains("Web 4=http://127.0.0.1/cuatro\r\n"), fichero.constData());
    QVERIFY2(fichero.contains("Texto a buscar 4=Direcci\xf3n : -\r\n"), fichero.constData());
    QVERIFY2(fichero.contains("Web 5=\r\n"), fichero.constData());

    TformObtenerIP otra(ini_);
    QCOMPARE(otra.paginas()[1].web, QStringLiteral("http://127.0.0.1/dos"));
    QCOMPARE(otra.paginas()[2].web, QString());
    QCOMPARE(otra.paginas()[3].web, QStringLiteral("http://127.0.0.1/cuatro"));
    QCOMPARE(otra.paginas()[3].texto, QStringLiteral("Dirección : "));
}

// "Probar" fetches each page of the boxes once, unsaved edits included, and shows one line per
// page: the address, or why the page failed. Nothing is written.
void PruebaDialogoObtenerIP::probarCadaPagina() {
    ServidorPrueba http;
    QVERIFY2(http.enMarcha(), qPrintable(http.error()));
    QTcpServer cerrado;
    QVERIFY(cerrado.listen(QHostAddress::LocalHost));
    const quint16 puerto = cerrado.serverPort();
    cerrado.close();

    TformObtenerIP dlg(ini_);
    dlg.opcionesDescarga.msTotal = 3000;
    const Controles c = controles(dlg);
    auto* tabla = dlg.findChild<QTableWidget*>(QStringLiteral("tabPaginas"));
    auto* bProbar = dlg.findChild<QPushButton*>(QStringLiteral("bProbar"));
    auto* resultados = dlg.findChild<QPlainTextEdit*>(QStringLiteral("txtResultados"));
    QVERIFY(tabla && bProbar && resultados);
    QCOMPARE(bProbar->text(), QStringLiteral("&Probar"));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    c.txtWeb->setText(http.url(QStringLiteral("/texto?b=Su%20IP%3A%2010.0.0.1")));
    c.txtTexto->setText(QStringLiteral("Su IP: "));
    tabla->item(0, 0)->setText(QStringLiteral("http://ana:clave@127.0.0.1:%1/ip").arg(puerto));
    tabla->item(1, 0)->setText(http.url(QStringLiteral("/texto?b=203.0.113.90")));
    tabla->item(1, 1)->setText(QString());
    tabla->item(2, 0)->setText(QString());
    tabla->item(3, 0)->setText(http.url(QStringLiteral("/texto?b=IP%20198.51.100.4")));
    tabla->item(3, 1)->setText(QStringLiteral("IP "));

    QTest::mouseClick(bProbar, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.probando(), 20000);
    QVERIFY(bProbar->isEnabled());
    const QStringList lineas = resultados->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lineas.size(), 4);
    QCOMPARE(lineas[0], QStringLiteral("1. ") + c.txtWeb->text() +
                            QStringLiteral(": [EIPNoValida] La página da una dirección que no es "
                                           "pública: 10.0.0.1"));
    QVERIFY2(lineas[1].startsWith(
                 QStringLiteral("2. http://ana:***@127.0.0.1:%1/ip: [EErrorConexionHTTP] No se "
                                "pudo conectar con el servidor")
                     .arg(puerto)),
             qPrintable(lineas[1]));
    QCOMPARE(lineas[2],
             QStringLiteral("3. ") + tabla->item(1, 0)->text() + QStringLiteral(": 203.0.113.90"));
    QCOMPARE(lineas[3],
             QStringLiteral("5. ") + tabla->item(3, 0)->text() + QStringLiteral(": 198.51.100.4"));
    QVERIFY(!resultados->toPlainText().contains(QStringLiteral("clave")));
    QVERIFY(!QFile::exists(ini_));
}

// "&Cancelar" while "Probar" waits for a silent page: the dialog closes at once and the pages
// after that one are not asked.
void PruebaDialogoObtenerIP::cancelarDuranteLaPrueba() {
    ServidorPrueba http;
    QVERIFY2(http.enMarcha(), qPrintable(http.error()));
    QTcpServer siguiente;
    QVERIFY(siguiente.listen(QHostAddress::LocalHost));
    TformObtenerIP dlg(ini_);
    dlg.opcionesDescarga.msTotal = 1500;
    dlg.opcionesDescarga.msMargen = 500;
    const Controles c = controles(dlg);
    auto* tabla = dlg.findChild<QTableWidget*>(QStringLiteral("tabPaginas"));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    c.txtWeb->setText(http.url(QStringLiteral("/silencio?s=5")));
    tabla->item(0, 0)->setText(QStringLiteral("http://127.0.0.1:%1/").arg(siguiente.serverPort()));
    for (int i = 1; i < tabla->rowCount(); ++i) {
        tabla->item(i, 0)->setText(QString());
    }
    QTimer::singleShot(300, c.bCancelar, [&c] { QTest::mouseClick(c.bCancelar, Qt::LeftButton); });
    dlg.findChild<QPushButton*>(QStringLiteral("bProbar"))->click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(!dlg.probando());
    QTest::qWait(300);
    QVERIFY(!siguiente.hasPendingConnections());
    QVERIFY(!QFile::exists(ini_));
}

QTEST_MAIN(PruebaDialogoObtenerIP)
#include "tst_dialogo_obtenerip.moc"
