// The store's section reader and writer on files laid out by hand: what a push reads from a
// section and what it leaves in it, byte for byte.
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "Soporte.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const std::uint32_t semilla = 0x5A3C9E17u;
const QByteArray ene = "Contrase\xF1"
                       "a";

} // namespace

class TstAlmacen : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString ruta() const { return dir_.filePath(QStringLiteral("IPs.ini")); }

private slots:
    void cleanup() { QFile::remove(ruta()); }

    // A push of ANA (password "p", 9.9.9.9, 16/12/2026 12:00:00) over a section as a user or
    // another program may have written it. Values are replaced after the "=" with the rest of
    // their line kept; missing keys go after the last key line, each on a CRLF line.
    void envioSobreSeccion_data() {
        QTest::addColumn<QByteArray>("antes");
        QTest::addColumn<QByteArray>("despues");
        const QByteArray p = cifrarBytes("p", semilla);
        const QByteArray todas = "Nombre=ANA\r\n" + ene + "=" + p +
                                 "\r\nIP=9.9.9.9\r\nFecha cambio=16/12/2026\r\n"
                                 "Hora cambio=12:00:00\r\n";
        const QByteArray faltan =
            ene + "=" + p + "\r\nFecha cambio=16/12/2026\r\nHora cambio=12:00:00\r\n";
        QTest::newRow("sección nueva") << QByteArray() << "[ANA]\r\n" + todas;
        QTest::newRow("solo la cabecera, sin fin de línea")
            << QByteArray("[ANA]") << "[ANA]\r\n" + todas;
        QTest::newRow("LF, clave sin fin de línea al final")
            << QByteArray("[ANA]\nNombre=ANA\nIP=1.1.1.1")
            << "[ANA]\nNombre=ANA\nIP=9.9.9.9\r\n" + faltan;
        QTest::newRow("CR solos") << QByteArray("[ANA]\rNombre=ANA\rIP=1.1.1.1\r")
                                  << "[ANA]\rNombre=ANA\rIP=9.9.9.9\r" + faltan;
        QTest::newRow("blancos y otras mayúsculas en las claves")
            << QByteArray("[ANA]\r\n  nombre = ANA\r\n\tip\t= 1.1.1.1 ; nota\r\n")
            << "[ANA]\r\n  nombre = ANA\r\n\tip\t=9.9.9.9\r\n" + faltan;
        QTest::newRow("clave repetida: cambia la primera")
            << QByteArray("[ANA]\r\nNombre=ANA\r\nIP=1.1.1.1\r\nIP=2.2.2.2\r\n")
            << "[ANA]\r\nNombre=ANA\r\nIP=9.9.9.9\r\nIP=2.2.2.2\r\n" + faltan;
        QTest::newRow("comentarios y líneas vacías tras la última clave")
            << QByteArray("[ANA]\r\nNombre=ANA\r\nOtra=1\r\n; nota\r\n\r\n[BEA]\r\nNombre=BEA\r\n")
            << "[ANA]\r\nNombre=ANA\r\nOtra=1\r\n" + todas.mid(12) +
                   "; nota\r\n\r\n[BEA]\r\nNombre=BEA\r\n";
        QTest::newRow("líneas que no son claves")
            << QByteArray("[ANA]\r\n=sin nombre\r\n[sin cierre\r\n;IP=3.3.3.3\r\nsin igual\r\n")
            << "[ANA]\r\n" + todas + "=sin nombre\r\n[sin cierre\r\n;IP=3.3.3.3\r\nsin igual\r\n";
        QTest::newRow("claves en otro orden, texto antes de la sección")
            << "; a mano\r\n[ANA]\r\nHora cambio=1\r\nIP=1\r\nFecha cambio=1\r\n" + ene + "=" + p +
                   "\r\nNombre=ANA\r\n"
            << "; a mano\r\n[ANA]\r\nHora cambio=12:00:00\r\nIP=9.9.9.9\r\nFecha "
               "cambio=16/12/2026\r\n" +
                   ene + "=" + p + "\r\nNombre=ANA\r\n";
    }
    void envioSobreSeccion() {
        QFETCH(QByteArray, antes);
        QFETCH(QByteArray, despues);
        if (!antes.isEmpty()) {
            soporte::escribirBytes(ruta(), antes);
        }
        AlmacenIPs a(ruta(), semilla);
        QCOMPARE(a.registrar("ANA", "p", "9.9.9.9", "16/12/2026", "12:00:00"),
                 AlmacenIPs::ResultadoEnvio::Aceptado);
        a.guardar();
        QCOMPARE(soporte::leerBytes(ruta()), despues);
        const auto u = AlmacenIPs(ruta(), semilla).buscar("ana");
        QVERIFY(u);
        QCOMPARE(u->ip, QByteArray("9.9.9.9"));
        QCOMPARE(u->contrasena, QByteArray("p"));
    }

    // What a look-up reads from a value: blanks and one pair of quotes go, a zero byte ends it,
    // a missing key reads empty.
    void valoresLeidos_data() {
        QTest::addColumn<QByteArray>("lineaIP");
        QTest::addColumn<QByteArray>("ip");
        QTest::newRow("tal cual") << QByteArray("IP=1.2.3.4") << QByteArray("1.2.3.4");
        QTest::newRow("blancos") << QByteArray("IP = \t1.2.3.4 ") << QByteArray("1.2.3.4");
        QTest::newRow("comillas dobles") << QByteArray("IP=\"1.2.3.4\"") << QByteArray("1.2.3.4");
        QTest::newRow("comillas simples") << QByteArray("IP=' 1.2 '") << QByteArray(" 1.2 ");
        QTest::newRow("comillas distintas") << QByteArray("IP=\"1.2'") << QByteArray("\"1.2'");
        QTest::newRow("byte cero") << QByteArray("IP=1.2\0xx", 9) << QByteArray("1.2");
        QTest::newRow("sin la clave") << QByteArray("Otra=1") << QByteArray();
        QTest::newRow("vacía") << QByteArray("IP=") << QByteArray();
    }
    void valoresLeidos() {
        QFETCH(QByteArray, lineaIP);
        QFETCH(QByteArray, ip);
        soporte::escribirBytes(ruta(),
                               "[ANA]\r\nNombre=ANA\r\n" + lineaIP + "\r\nFecha cambio=x\r\n");
        const auto u = AlmacenIPs(ruta(), semilla).buscar("ANA");
        QVERIFY(u);
        QCOMPARE(u->ip, ip);
        QCOMPARE(u->nombre, QByteArray("ANA"));
        QCOMPARE(u->fecha, QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TstAlmacen)
#include "tst_almacen.moc"
