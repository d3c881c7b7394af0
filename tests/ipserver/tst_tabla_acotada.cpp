// The server's bounded tables (slowdowns, registrations and known groups per peer or user):
// which entry goes when the table is full, retained entries last, and what a new entry
// starts with.
#include "TablaAcotada.h"

#include <QtTest>

#include <vector>

class TstTablaAcotada : public QObject {
    Q_OBJECT

    using Tabla = TablaAcotada<std::vector<int>>;

    static void llenar(Tabla& t, const QStringList& claves, int maximo) {
        for (const QString& c : claves) {
            t.obtener(c, maximo).push_back(int(c.front().unicode()));
        }
    }

private slots:
    // The entry used longest ago goes; obtener() counts as a use, buscar() does not.
    void desalojo_data() {
        QTest::addColumn<QStringList>("usos");
        QTest::addColumn<int>("maximo");
        QTest::addColumn<QStringList>("quedan");
        QTest::newRow("hasta el límite")
            << QStringList{"a", "b", "c"} << 3 << QStringList{"c", "b", "a"};
        QTest::newRow("se va la más antigua")
            << QStringList{"a", "b", "c", "d", "e"} << 3 << QStringList{"e", "d", "c"};
        QTest::newRow("un uso la rejuvenece")
            << QStringList{"a", "b", "c", "a", "d"} << 3 << QStringList{"d", "a", "c"};
        QTest::newRow("límite de uno") << QStringList{"a", "b"} << 1 << QStringList{"b"};
        QTest::newRow("límite cero cuenta como uno")
            << QStringList{"a", "b"} << 0 << QStringList{"b"};
    }
    void desalojo() {
        QFETCH(QStringList, usos);
        QFETCH(int, maximo);
        QFETCH(QStringList, quedan);
        Tabla t;
        llenar(t, usos, maximo);
        QCOMPARE(t.claves(), quedan);
        QCOMPARE(t.tamano(), quedan.size());
        for (const QString& c : usos) {
            std::vector<int>* v = t.buscar(c);
            QCOMPARE(v != nullptr, quedan.contains(c));
            if (v) {
                // Every use of the key added to its own entry, and to no other.
                QCOMPARE(int(v->size()), int(usos.count(c)));
                QCOMPARE(v->front(), int(c.front().unicode()));
            }
        }
        QCOMPARE(t.claves(), quedan); // buscar() left the order alone
    }

    // A new entry in a full table starts empty, though it takes the place of an old one; a
    // lower bound than the table holds is enforced at the next new entry.
    void entradaNuevaVacia() {
        Tabla t;
        llenar(t, {"a", "b"}, 2);
        QVERIFY(t.obtener(QStringLiteral("c"), 2).empty());
        QVERIFY(!t.buscar(QStringLiteral("a")));
        QCOMPARE(*t.buscar(QStringLiteral("b")), std::vector<int>{'b'});
        llenar(t, {"d", "e", "f"}, 5);
        QCOMPARE(t.tamano(), 5);
        QVERIFY(t.obtener(QStringLiteral("g"), 2).empty());
        QCOMPARE(t.claves(), (QStringList{"g", "f"}));
        t.vaciar();
        QCOMPARE(t.tamano(), 0);
        QVERIFY(!t.buscar(QStringLiteral("g")));
    }

    // Retained entries go only when no plain one is left, however many new keys arrive; a
    // released one is plain again. Each entry that leaves is handed to alSoltar once.
    void retenidasSalenLasUltimas_data() {
        QTest::addColumn<QStringList>("usos"); // "+k": retain k, "-k": release k, else obtener
        QTest::addColumn<int>("maximo");
        QTest::addColumn<QStringList>("quedan");
        QTest::addColumn<QStringList>("soltadas");
        QTest::newRow("una retenida ante muchas nuevas")
            << QStringList{"v", "+v", "a", "b", "c", "d", "e"} << 3 << QStringList{"e", "d", "v"}
            << QStringList{"a", "b", "c"};
        QTest::newRow("todas retenidas: la más antigua")
            << QStringList{"a", "+a", "b", "+b", "c", "+c", "d"} << 3 << QStringList{"d", "c", "b"}
            << QStringList{"a"};
        QTest::newRow("soltada vuelve a ser normal")
            << QStringList{"v", "+v", "a", "b", "-v", "c", "d", "e"} << 3
            << QStringList{"e", "d", "c"} << QStringList{"a", "b", "v"};
        QTest::newRow("un uso no la suelta") << QStringList{"v", "+v", "a", "v", "b", "c"} << 3
                                             << QStringList{"c", "b", "v"} << QStringList{"a"};
    }
    void retenidasSalenLasUltimas() {
        QFETCH(QStringList, usos);
        QFETCH(int, maximo);
        QFETCH(QStringList, quedan);
        QFETCH(QStringList, soltadas);
        Tabla t;
        QStringList salidas;
        t.alSoltar([&](std::vector<int>& v) {
            salidas << QString(QChar(char16_t(v.front())));
            v.clear();
        });
        for (const QString& u : usos) {
            if (u.startsWith('+') || u.startsWith('-')) {
                t.retener(u.mid(1), u.startsWith('+'));
            } else {
                t.obtener(u, maximo).push_back(int(u.front().unicode()));
            }
        }
        QCOMPARE(t.claves(), quedan);
        QCOMPARE(salidas, soltadas);
        for (const QString& c : quedan) {
            QVERIFY(t.buscar(c) && t.buscar(c)->front() == int(c.front().unicode()));
        }
    }
};

QTEST_GUILESS_MAIN(TstTablaAcotada)
#include "tst_tabla_acotada.moc"
