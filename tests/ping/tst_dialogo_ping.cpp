// The ping responder's settings dialog (F8) as it opens: its caption fits its title bar.
#include "../app/Fixture.h"
#include "UnidadPing.h"

#include <QFontMetrics>
#include <QStyle>
#include <QtTest>

class TstDialogoPing : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;

private slots:
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // The whole caption, in the bold a title bar may use, plus the window icon and three
    // buttons of the bar's height, fits the width the dialog opens with.
    void anchoParaElTitulo() {
        TformRecepcionPing d(e_->rutas().ini);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QFont negrita = d.font();
        negrita.setBold(true);
        const int titulo = QFontMetrics(negrita).horizontalAdvance(
            QStringLiteral("Configuración para respuesta a ping externo"));
        const int boton = d.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &d);
        QVERIFY2(
            d.width() >= titulo + 4 * boton,
            qPrintable(QStringLiteral("%1 < %2 + 4 * %3").arg(d.width()).arg(titulo).arg(boton)));
        // Still a dialog of its own size, not a screen-wide one.
        QVERIFY(d.width() < 2 * (titulo + 4 * boton));
    }
};

QTEST_MAIN(TstDialogoPing)
#include "tst_dialogo_ping.moc"
