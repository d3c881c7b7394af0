// The limit on the event-log lines that network peers cause: per origin and in all, per
// period, with the summary lines of what was left out.
#include "LimiteSucesos.h"

#include <QSignalSpy>
#include <QtTest>

class TstLimiteSucesos : public QObject {
    Q_OBJECT
private slots:
    // Lines offered by origin, in order; how many go through; the summaries at the end.
    void limites_data() {
        QTest::addColumn<int>("porOrigen");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("origenes"); // one entry per line offered
        QTest::addColumn<int>("admitidas");
        QTest::addColumn<QStringList>("resumenes");
        auto repetir = [](const QString& o, int n) {
            QStringList l;
            for (int i = 0; i < n; ++i) {
                l << o;
            }
            return l;
        };
        const QString a = QStringLiteral("192.0.2.1");
        const QString b = QStringLiteral("198.51.100.2");
        QTest::newRow("bajo el límite") << 5 << 100 << repetir(a, 5) << 5 << QStringList();
        QTest::newRow("un origen que inunda") << 5 << 100 << repetir(a, 1005) << 5
                                              << QStringList{LimiteSucesos::lineaResumen(1000, a)};
        QTest::newRow("cada origen su parte") << 5 << 100 << repetir(a, 8) + repetir(b, 3) << 8
                                              << QStringList{LimiteSucesos::lineaResumen(3, a)};
        QTest::newRow("límite total") << 5 << 6 << repetir(a, 5) + repetir(b, 5) << 6
                                      << QStringList{LimiteSucesos::lineaResumen(4, b)};
        QStringList muchos;
        for (int i = 0; i < 15; ++i) {
            muchos << repetir(QStringLiteral("10.0.0.%1").arg(i), 2 + i);
        }
        // Ten busiest by name, the other five summed up (1+2+3+4+5 left out).
        QStringList r;
        for (int i = 14; i >= 5; --i) {
            r << LimiteSucesos::lineaResumen(1 + i, QStringLiteral("10.0.0.%1").arg(i));
        }
        r << LimiteSucesos::lineaResumen(15, QStringLiteral("otras direcciones"));
        QTest::newRow("muchos orígenes") << 1 << 1000 << muchos << 15 << r;
    }
    void limites() {
        QFETCH(int, porOrigen);
        QFETCH(int, total);
        QFETCH(QStringList, origenes);
        QFETCH(int, admitidas);
        QFETCH(QStringList, resumenes);
        LimiteSucesos l(nullptr, porOrigen, total, 60000);
        QSignalSpy spy(&l, &LimiteSucesos::resumen);
        int n = 0;
        for (const QString& o : origenes) {
            n += l.admitir(o);
        }
        QCOMPARE(n, admitidas);
        QCOMPARE(spy.size(), 0); // nothing before the period ends
        l.cerrarPeriodo();
        QStringList emitidos;
        for (const auto& s : spy) {
            emitidos << s[0].toString();
        }
        QCOMPARE(emitidos, resumenes);
        // A new period: each origin has its share again.
        QVERIFY(l.admitir(origenes.first()));
    }

    void textoDelResumen() {
        QCOMPARE(LimiteSucesos::lineaResumen(12, QStringLiteral("192.0.2.1")),
                 QStringLiteral(" … 12 mensajes más de 192.0.2.1 no registrados"));
    }

    // The period ends by itself; its summary comes then, and a quiet period says nothing.
    void finDelPeriodo() {
        LimiteSucesos l(nullptr, 2, 100, 300);
        QSignalSpy spy(&l, &LimiteSucesos::resumen);
        for (int i = 0; i < 5; ++i) {
            l.admitir(QStringLiteral("192.0.2.1"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
        QCOMPARE(spy[0][0].toString(), LimiteSucesos::lineaResumen(3, QStringLiteral("192.0.2.1")));
        QTest::qWait(400);
        QVERIFY(l.admitir(QStringLiteral("192.0.2.1")));
        QVERIFY(l.admitir(QStringLiteral("192.0.2.1")));
        QTest::qWait(700);
        QCOMPARE(spy.size(), 1);
    }

    // A stretch's lines are bounded, summaries included: once they are spent nothing more is
    // admitted and the periods' summaries are carried on, to be summed up once at its end.
    void tramoAgotado() {
        // Stretches of one 2-s period with 30 lines: 30 - 2 * 11 = 8 for admitted lines.
        LimiteSucesos l(nullptr, 100, 100, 2000, 30, 1);
        QSignalSpy spy(&l, &LimiteSucesos::resumen);
        const QString a = QStringLiteral("192.0.2.1");
        int admitidas = 0;
        for (int i = 0; i < 50; ++i) {
            admitidas += l.admitir(a);
        }
        QCOMPARE(admitidas, 8);
        l.cerrarPeriodo();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toString(), LimiteSucesos::lineaResumen(42, a));
        // Two more periods from 12 addresses: nothing admitted, no summary room left.
        for (int periodo = 0; periodo < 2; ++periodo) {
            for (int d = 0; d < 12; ++d) {
                for (int i = 0; i <= d; ++i) {
                    admitidas += l.admitir(QStringLiteral("10.0.0.%1").arg(d));
                }
            }
            l.cerrarPeriodo();
        }
        QCOMPARE(admitidas, 8);
        QCOMPARE(spy.size(), 1);
        // The stretch's end sums up both periods: the ten busiest by name, the rest together.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1 + LimiteSucesos::lineasResumen, 10000);
        QStringList esperados;
        for (int d = 11; d >= 2; --d) {
            esperados << LimiteSucesos::lineaResumen(2 * (d + 1),
                                                     QStringLiteral("10.0.0.%1").arg(d));
        }
        esperados << LimiteSucesos::lineaResumen(2 * (1 + 2), QStringLiteral("otras direcciones"));
        QStringList emitidos;
        for (qsizetype i = 1; i < spy.size(); ++i) {
            emitidos << spy[i][0].toString();
        }
        QCOMPARE(emitidos, esperados);
        QVERIFY(admitidas + spy.size() <= 30);
        // A new stretch admits again.
        QVERIFY(l.admitir(a));
    }
};

QTEST_GUILESS_MAIN(TstLimiteSucesos)
#include "tst_limite_sucesos.moc"
