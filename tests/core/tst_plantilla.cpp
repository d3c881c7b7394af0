/*
 * Data-driven test of sustituirIP: each row of sustituir_data gives a template, an IP and the
 * expected text, and sustituir fetches the three and compares. The rows require that only the
 * first exact, case-sensitive <<<IP>>> is replaced and that any other text stays as it was.
 */
#include "Plantilla.h"

#include <QtTest>

class TstPlantilla : public QObject {
    Q_OBJECT

private slots:
    void sustituir_data() {
        QTest::addColumn<QString>("plantilla");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("esperado");
        const QString ip = QStringLiteral("83.45.120.7");
        QTest::newRow("en medio") << "IP: <<<IP>>> fin" << ip << "IP: 83.45.120.7 fin";
        QTest::newRow("al principio") << "<<<IP>>>:3389" << ip << "83.45.120.7:3389";
        QTest::newRow("al final") << "/v:<<<IP>>>" << ip << "/v:83.45.120.7";
        QTest::newRow("solo la primera") << "<<<IP>>> y <<<IP>>>" << ip << "83.45.120.7 y <<<IP>>>";
        QTest::newRow("minusculas") << "<<<ip>>> <<<Ip>>>" << ip << "<<<ip>>> <<<Ip>>>";
        QTest::newRow("sin marcador") << "sin nada" << ip << "sin nada";
        QTest::newRow("vacia") << "" << ip << "";
        // An empty IP still removes the marker, so "a<<<IP>>>b" becomes "ab".
        QTest::newRow("ip vacia") << "a<<<IP>>>b"
                                  << ""
                                  << "ab";
        QTest::newRow("marcador incompleto") << "<<<IP>> <<IP>>>" << ip << "<<<IP>> <<IP>>>";
        // The marker matches from the second '<', so one '<' stays before the IP and one '>' after
        // it.
        QTest::newRow("marcador pegado") << "<<<<IP>>>>" << ip << "<83.45.120.7>";
        QTest::newRow("acentos") << "Señal <<<IP>>> ñ" << ip << "Señal 83.45.120.7 ñ";
    }
    void sustituir() {
        QFETCH(QString, plantilla);
        QFETCH(QString, ip);
        QFETCH(QString, esperado);
        QCOMPARE(sustituirIP(plantilla, ip), esperado);
    }
};

// Runs the slots with no QApplication object, since the code under test is string handling.
QTEST_APPLESS_MAIN(TstPlantilla)
#include "tst_plantilla.moc"
