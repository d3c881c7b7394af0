// The About box, and the banner of the main window: texts, look and the maker's web link.
#include "Constantes.h"
#include "Fixture.h"
#include "UnidadAcercaDe.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

// Receives the addresses that the program asks the desktop to open.
class Receptor : public QObject {
    Q_OBJECT
public:
    // Each address handed over is appended in order of arrival, so tests that compare with a
    // one-element list fail on a double open as well as on none.
    QList<QUrl> abiertas;
public slots:
    void abrir(const QUrl& url) { abiertas << url; }
};

// Routes the opening of the maker's address to a Receptor while alive.
class InterceptarWeb {
public:
    // The handler covers the whole scheme of webFabricante, not just that address, so any address
    // with the same scheme opened while this object lives lands in receptor instead of the
    // desktop.
    InterceptarWeb() : esquema_(QUrl(webFabricante).scheme()) {
        // QDesktopServices invokes the slot by its name, so abrir must stay a slot taking a const
        // QUrl&.
        QDesktopServices::setUrlHandler(esquema_, &receptor, "abrir");
    }
    // Unregistering restores the normal handling for later tests; copies are forbidden so that no
    // two objects unset the same scheme.
    ~InterceptarWeb() { QDesktopServices::unsetUrlHandler(esquema_); }
    InterceptarWeb(const InterceptarWeb&) = delete;
    InterceptarWeb& operator=(const InterceptarWeb&) = delete;

    Receptor receptor;

private:
    QString esquema_;
};

// Returns the first child label whose whole text equals texto, or null when there is none, which
// callers check with QVERIFY before use.
QLabel* etiquetaConTexto(const QWidget* padre, const QString& texto) {
    for (QLabel* l : padre->findChildren<QLabel*>()) {
        if (l->text() == texto) {
            return l;
        }
    }
    return nullptr;
}

// The most intense ink a label paints: its text colour, whatever sets it.
QColor tinta(QWidget* w) {
    // grab() renders the label with its background; the darkest pixel by lightness is taken as the
    // ink, starting from white so that a blank grab gives white, which esAzul rejects.
    const QImage imagen = w->grab().toImage();
    QColor masOscuro = Qt::white;
    for (int y = 0; y < imagen.height(); ++y) {
        for (int x = 0; x < imagen.width(); ++x) {
            const QColor c = imagen.pixelColor(x, y);
            if (c.lightness() < masOscuro.lightness()) {
                masOscuro = c;
            }
        }
    }
    return masOscuro;
}

// Blue must beat red by more than 60 and green by more than 40: (40, 90, 200) passes, since 200 >
// 100 and 200 > 130, while a grey such as (80, 80, 80) fails.
bool esAzul(const QColor& c) {
    return c.blue() > c.red() + 60 && c.blue() > c.green() + 40;
}

} // namespace

class TstAcercaDe : public QObject {
    Q_OBJECT

private slots:
    void textosYAspecto() {
        TformAcercaDe acerca;
        acerca.show();
        QVERIFY(QTest::qWaitForWindowExposed(&acerca));
        QCOMPARE(acerca.windowTitle(), QStringLiteral("Acerca de..."));

        QLabel* titulo = etiquetaConTexto(&acerca, QStringLiteral("Pellumbra pública"));
        QVERIFY(titulo);
        QVERIFY(titulo->font().bold());
        // QFontInfo gives the resolved sizes, so a font set in points and the application font are
        // compared in the same unit.
        QVERIFY2(QFontInfo(titulo->font()).pixelSize() >
                     QFontInfo(QApplication::font()).pixelSize(),
                 "the title is not larger than the normal text");
        QVERIFY2(esAzul(tinta(titulo)), qPrintable(tinta(titulo).name()));

        QLabel* version = nullptr;
        // Accepts three dotted numbers followed by a bracketed day-month-year date, and captures
        // the date alone for the checks below.
        const QRegularExpression patron(
            QStringLiteral("^Versión \\d+\\.\\d+\\.\\d+ \\((\\d\\d-\\d\\d-\\d{4})\\)$"));
        QRegularExpressionMatch m;
        // If several labels start with "Versión", the last one found is the one checked.
        for (QLabel* l : acerca.findChildren<QLabel*>()) {
            if (l->text().startsWith(QStringLiteral("Versión"))) {
                version = l;
                m = patron.match(l->text());
            }
        }
        QVERIFY(version);
        QVERIFY2(m.hasMatch(), qPrintable(version->text()));
        // fromString returns an invalid date for impossible days, so the label must carry a real
        // date, and one not later than today.
        const QDate fecha = QDate::fromString(m.captured(1), QStringLiteral("dd-MM-yyyy"));
        QVERIFY2(fecha.isValid(), qPrintable(m.captured(1)));
        QVERIFY(fecha <= QDate::currentDate());

        const QList<QPlainTextEdit*> cajas = acerca.findChildren<QPlainTextEdit*>();
        QCOMPARE(cajas.size(), 1);
        const QStringList esperadas = {
            QStringLiteral("Obtiene la IP pública del PC en el que se ejecuta y admite la "),
            QStringLiteral(
                "posibilidad de enviarla (si ha cambiado con respecto a la última vez) "),
            QStringLiteral("por email a la dirección especificada. También permite guardar dicha "),
            QStringLiteral("IP en un servidor con IP fija. Este programa es útil para "),
            QStringLiteral(
                "aquellos usuarios que, no teniendo una IP pública fija, quieran saber "),
            QStringLiteral("en todo momento qué IP tienen en su PC para, por ejemplo, "),
            QStringLiteral("conectarse remotamente desde otro PC.")};
        // Splitting on newlines makes the line breaks part of the check: the box must hold exactly
        // these seven lines.
        QCOMPARE(cajas.first()->toPlainText().split(QLatin1Char('\n')), esperadas);

        QLabel* web = acerca.findChild<QLabel*>(QStringLiteral("LWEB"));
        QVERIFY(web);
        // The label is looked up by its object name and must also be the public member, so both
        // ways of reaching it agree.
        QCOMPARE(web, acerca.LWEB);
        QCOMPARE(web->text(), webFabricante);
        QVERIFY(web->alignment().testFlag(Qt::AlignRight));
        QCOMPARE(web->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY2(esAzul(tinta(web)), qPrintable(tinta(web).name()));
        // The whole address is on show, not cut by the box.
        QVERIFY(web->width() >= web->fontMetrics().horizontalAdvance(webFabricante));
    }

    // The maker's address is a full one, on a domain reserved for examples, and the banner's
    // hint is its bare host.
    void direccionDelFabricante() {
        // StrictMode reports bad characters as an error instead of silently correcting them.
        const QUrl url(webFabricante, QUrl::StrictMode);
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        QVERIFY(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
        const QString host = url.host();
        bool reservado = host.endsWith(QLatin1String(".example"));
        for (const char* dominio : {".example.org", ".example.com", ".example.net"}) {
            reservado = reservado || host.endsWith(QLatin1String(dominio));
        }
        QVERIFY2(reservado, qPrintable(host));
        // The banner's hint must be exactly the host parsed here.
        QCOMPARE(hostFabricante(), host);
    }

    void clicEnLaWebLaAbre() {
        // The interceptor is created before the box so that the click's open request is already
        // routed to it.
        InterceptarWeb web;
        TformAcercaDe acerca;
        acerca.show();
        QVERIFY(QTest::qWaitForWindowExposed(&acerca));
        QTest::mouseClick(acerca.LWEB, Qt::LeftButton);
        QCOMPARE(web.receptor.abiertas, QList<QUrl>{QUrl(webFabricante)});
        QVERIFY(acerca.isVisible()); // the box stays open
    }

    void aceptarCierra_data() {
        QTest::addColumn<bool>("conTeclado");
        QTest::newRow("clic") << false;
        QTest::newRow("Intro") << true;
    }
    void aceptarCierra() {
        QFETCH(bool, conTeclado);
        TformAcercaDe acerca;
        QPushButton* aceptar = nullptr;
        for (QPushButton* b : acerca.findChildren<QPushButton*>()) {
            // The button is matched by its text including the ampersand of its mnemonic.
            if (b->text() == QLatin1String("&Aceptar")) {
                aceptar = b;
            }
        }
        QVERIFY(aceptar);
        // open() shows the box modally without blocking the test, unlike exec().
        acerca.open();
        QVERIFY(QTest::qWaitForWindowExposed(&acerca));
        // Being the default button is what lets Return accept the box in the keyboard row.
        QVERIFY(aceptar->isDefault());
        QSignalSpy aceptado(&acerca, &QDialog::accepted);
        if (conTeclado) {
            QTest::keyClick(&acerca, Qt::Key_Return);
        } else {
            QTest::mouseClick(aceptar, Qt::LeftButton);
        }
        QCOMPARE(aceptado.count(), 1);
        QCOMPARE(acerca.result(), int(QDialog::Accepted));
        QVERIFY(!acerca.isVisible());
    }

    // The window's About box names the settings file the window really uses: beside the
    // executable, or in the user's folder when the program is installed under /usr.
    void rutaDeLaConfiguracion_data() {
        QTest::addColumn<bool>("instalado");
        QTest::newRow("junto al ejecutable") << false;
        QTest::newRow("instalado en /usr") << true;
    }
    void rutaDeLaConfiguracion() {
        QFETCH(bool, instalado);
        EntornoPrueba e;
        TformMenuPrincipal::Entorno entorno = e.entorno();
        if (instalado) {
            entorno.rutaEjecutable = QStringLiteral("/usr/bin/pellumbra-publica");
            entorno.rutas = RutasPrograma::segunInstalacion(
                entorno.rutaEjecutable, e.dir.filePath(QStringLiteral("config/pellumbra-publica")));
            // Guards that the installed case still writes inside the temporary folder, never into
            // the real user configuration.
            QVERIFY(entorno.rutas.ini.startsWith(e.dir.path()));
        }
        const QString esperada = entorno.rutas.ini;
        VentanaPrueba w(entorno);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QString mostrada;
        QString titulo;
        bool visible = false;
        // The box is modal: read it from the event loop it runs, then close it.
        QTimer vigia;
        // Counts only ticks without a box: after 200 of them, about 5 s at 25 ms, polling stops
        // and the comparisons below fail with empty texts.
        int vueltas = 0;
        QObject::connect(&vigia, &QTimer::timeout, [&] {
            auto* caja = qobject_cast<TformAcercaDe*>(QApplication::activeModalWidget());
            if (caja || ++vueltas > 200) {
                vigia.stop();
            }
            if (caja) {
                titulo = caja->windowTitle();
                if (caja->lConfiguracion) {
                    mostrada = caja->lConfiguracion->text();
                    // Counts as visible only when the label is shown and wide enough for its whole
                    // text at its own font.
                    visible = caja->lConfiguracion->isVisible() &&
                              caja->lConfiguracion->width() >=
                                  caja->lConfiguracion->fontMetrics().horizontalAdvance(mostrada);
                }
                // Accepting ends the box's modal loop, which lets trigger() return and the checks
                // below read what was captured.
                caja->accept();
            }
        });
        vigia.start(25);
        w.actAcercaDe->trigger();
        QCOMPARE(titulo, QStringLiteral("Acerca de..."));
        QCOMPARE(mostrada, QStringLiteral("Configuración: ") + esperada);
        QVERIFY2(visible, "the path is not shown whole");
    }

    void sinRutaNoHayLinea() {
        TformAcercaDe acerca;
        // A box built without a settings path creates no configuration label, so the member stays
        // null and no label text begins with "Configuración".
        QVERIFY(!acerca.lConfiguracion);
        for (QLabel* l : acerca.findChildren<QLabel*>()) {
            QVERIFY2(!l->text().startsWith(QStringLiteral("Configuración")), qPrintable(l->text()));
        }
    }

    void bannerDeLaVentana() {
        EntornoPrueba e;
        auto w = e.crear();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->img->toolTip(), hostFabricante());
        QCOMPARE(w->img->cursor().shape(), Qt::PointingHandCursor);

        // The interceptor only needs to exist at the click, so it is created after the window is
        // shown.
        InterceptarWeb web;
        QTest::mouseClick(w->img, Qt::LeftButton);
        QCOMPARE(web.receptor.abiertas, QList<QUrl>{QUrl(webFabricante)});
    }
};

// QTEST_MAIN builds the application and runs every private slot in order, feeding each _data
// slot's rows to its test.
QTEST_MAIN(TstAcercaDe)
#include "tst_acercade.moc"
