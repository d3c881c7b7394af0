#include "Cifrado.h"
#include "FicheroIni.h"
#include "Texto.h"

#include "Soporte.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray todosLosBytes() {
    QByteArray b(256, '\0');
    for (int i = 0; i < 256; ++i) {
        b[i] = char(i);
    }
    return b;
}

const QString seccion = QStringLiteral("E-Mail");
const QString clave = QStringLiteral("Contraseña");
const QString siguiente = QStringLiteral("Puerto");

} // namespace

class TstCifrado : public QObject {
    Q_OBJECT

private slots:
    void init();

    void vectores_data();
    void vectores();
    void propiedades_data();
    void propiedades();
    void texto_data();
    void texto();
    void semillasPorDefecto();

    void ficheroCadaByte_data();
    void ficheroCadaByte();
    void ficheroEspecial_data();
    void ficheroEspecial();
    void ficheroFormaPlana_data();
    void ficheroFormaPlana();

private:
    // Writes `claro` scrambled, then another key after it, and reads both back.
    void idaYVuelta(const QString& claro, std::uint32_t semilla);

    std::unique_ptr<QTemporaryDir> dir_;
    QString ruta_;
};

void TstCifrado::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    ruta_ = dir_->filePath(QStringLiteral("prueba.ini"));
}

// Keystreams worked out from the generator, state = state * 134775813 + 1 (mod 2^32), key byte =
// state >> 24:
//   seed 0:          0 * 134775813 + 1 = 1 = 0x00000001                              -> 0x00
//                    1 * 134775813 + 1 = 134775814 = 0x08088406                      -> 0x08
//   seed 0x5A3C9E17: 1513922071 * 134775813 + 1 = 204040077937668724
//                      = 47506782 * 2^32 + 2909467252; 2909467252 = 0xAD6AF274        -> 0xAD
//                    2909467252 * 134775813 + 1 = 392125814285175877
//                      = 91298905 * 2^32 + 3149564997; 3149564997 = 0xBBBA8C45        -> 0xBB
//   seed 0x2D81F46B: 763491435 * 134775813 + 1 = 102900178870661656
//                      = 23958314 * 2^32 + 3773362712; 3773362712 = 0xE0E8F218        -> 0xE0
//                    3773362712 * 134775813 + 1 = 508558027253684857
//                      = 118407892 * 2^32 + 3525384825; 3525384825 = 0xD2211A79       -> 0xD2
//   seed 0xFFFFFFFF: (2^32 - 1) * 134775813 + 1 = -134775812 (mod 2^32)
//                      = 4160191484 = 0xF7F77BFC                                       -> 0xF7
// Further bytes continue the same arithmetic (seed 0: 0xDC, 0x33, 0x45, 0xAB; 0x5A3C9E17: 0x65,
// 0xFE; 0x2D81F46B: 0xC8, 0x5F; 0xFFFFFFFF: 0x33).
void TstCifrado::vectores_data() {
    QTest::addColumn<quint32>("semilla");
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<QByteArray>("salida");

    QTest::newRow("semilla 0, ceros")
        << 0u << QByteArray(6, '\0') << QByteArray::fromHex("0008DC3345AB");
    QTest::newRow("semilla 0, abc") << 0u << QByteArray("abc") << QByteArray::fromHex("616ABF");
    QTest::newRow("semilla configuración")
        << semillaConfiguracionPorDefecto << QByteArray(4, '\0') << QByteArray::fromHex("ADBB65FE");
    QTest::newRow("semilla configuración, Pw")
        << semillaConfiguracionPorDefecto << QByteArray("Pw") << QByteArray::fromHex("FDCC");
    QTest::newRow("semilla BD") << semillaBDPorDefecto << QByteArray(4, '\0')
                                << QByteArray::fromHex("E0D2C85F");
    QTest::newRow("semilla máxima")
        << 0xFFFFFFFFu << QByteArray(2, '\0') << QByteArray::fromHex("F733");
}

void TstCifrado::vectores() {
    QFETCH(quint32, semilla);
    QFETCH(QByteArray, entrada);
    QFETCH(QByteArray, salida);
    QCOMPARE(cifrarBytes(entrada, semilla).toHex(), salida.toHex());
    QCOMPARE(cifrarBytes(salida, semilla).toHex(), entrada.toHex());
}

void TstCifrado::propiedades_data() {
    QTest::addColumn<QByteArray>("entrada");
    QTest::addColumn<quint32>("semilla");

    const QByteArray largo = todosLosBytes().repeated(12);
    for (quint32 s : {0u, semillaConfiguracionPorDefecto, semillaBDPorDefecto, 0xFFFFFFFFu}) {
        const QByteArray sufijo = " " + QByteArray::number(s, 16);
        QTest::newRow(("vacía" + sufijo).constData()) << QByteArray() << s;
        QTest::newRow(("un byte" + sufijo).constData()) << QByteArray("x") << s;
        QTest::newRow(("todos los bytes" + sufijo).constData()) << todosLosBytes() << s;
        QTest::newRow(("3072 bytes" + sufijo).constData()) << largo << s;
    }
}

void TstCifrado::propiedades() {
    QFETCH(QByteArray, entrada);
    QFETCH(quint32, semilla);
    const QByteArray una = cifrarBytes(entrada, semilla);
    QCOMPARE(una.size(), entrada.size());
    QCOMPARE(cifrarBytes(entrada, semilla), una); // each call starts from the seed
    QCOMPARE(cifrarBytes(una, semilla), entrada);
    if (entrada.size() > 1) {
        QVERIFY(una != entrada);
        QVERIFY(cifrarBytes(entrada, semilla + 1) != una);
    }
}

void TstCifrado::texto_data() {
    QTest::addColumn<QString>("claro");
    QTest::addColumn<quint32>("semilla");

    QTest::newRow("acentos") << QStringLiteral("Contraseña €ñÁ") << semillaConfiguracionPorDefecto;
    QTest::newRow("todos los bytes") << texto::desdeAnsi(todosLosBytes()) << semillaBDPorDefecto;
    QTest::newRow("vacía") << QString() << semillaConfiguracionPorDefecto;
}

void TstCifrado::texto() {
    QFETCH(QString, claro);
    QFETCH(quint32, semilla);
    const QString cifrado = cifrarTexto(claro, semilla);
    QCOMPARE(texto::aAnsi(cifrado).toHex(), cifrarBytes(texto::aAnsi(claro), semilla).toHex());
    QCOMPARE(cifrado.size(), claro.size());
    QCOMPARE(cifrarTexto(claro, semilla), cifrado);
    QCOMPARE(descifrarTexto(cifrado, semilla), claro);
}

void TstCifrado::semillasPorDefecto() {
    QVERIFY(semillaConfiguracionPorDefecto != semillaBDPorDefecto);
    const QByteArray ceros(16, '\0');
    QVERIFY(cifrarBytes(ceros, semillaConfiguracionPorDefecto) !=
            cifrarBytes(ceros, semillaBDPorDefecto));
}

void TstCifrado::idaYVuelta(const QString& claro, std::uint32_t semilla) {
    FicheroIni ini(ruta_);
    ini.escribirCifrado(seccion, clave, claro, semilla);
    ini.escribirEntero(seccion, siguiente, 25);
    QCOMPARE(ini.leerCifrado(seccion, clave, semilla, QStringLiteral("defecto")), claro);
    QCOMPARE(ini.leerEntero(seccion, siguiente, 0), 25);
}

// Every scrambled single byte, 0x00, CR, LF, blank, tab and quotes included.
void TstCifrado::ficheroCadaByte_data() {
    QTest::addColumn<QString>("claro");
    QTest::addColumn<quint32>("semilla");
    for (int b = 0; b < 256; ++b) {
        const QString claro = texto::desdeAnsi(QByteArray(1, char(b)));
        QTest::addRow("config %02X", b) << claro << semillaConfiguracionPorDefecto;
        QTest::addRow("bd %02X", b) << claro << semillaBDPorDefecto;
    }
}

void TstCifrado::ficheroCadaByte() {
    QFETCH(QString, claro);
    QFETCH(quint32, semilla);
    idaYVuelta(claro, semilla);
}

// Rows give either the clear text or the scrambled bytes wanted in the file (then the clear text
// is what scrambles to them). `plano`: whether those bytes can be stored as they are.
void TstCifrado::ficheroEspecial_data() {
    QTest::addColumn<QString>("claro");
    QTest::addColumn<bool>("plano");

    const quint32 s = semillaConfiguracionPorDefecto;
    auto porCifrado = [s](const char* nombre, const QByteArray& cifrado, bool plano) {
        QTest::newRow(nombre) << descifrarTexto(texto::desdeAnsi(cifrado), s) << plano;
    };
    porCifrado("cifrado normal", "ab=c;d", true);
    porCifrado("cifrado con blanco delante", " abc", false);
    porCifrado("cifrado con blanco detrás", "abc ", false);
    porCifrado("cifrado con tabulador delante", "\tabc", false);
    porCifrado("cifrado con tabulador detrás", "abc\t", false);
    porCifrado("cifrado con blanco dentro", "a b", true);
    porCifrado("cifrado entre comillas dobles", "\"abc\"", false);
    porCifrado("cifrado entre comillas simples", "'abc'", false);
    porCifrado("cifrado con comilla a un lado", "\"abc", true);
    porCifrado("cifrado con comillas distintas", "\"abc'", true);
    porCifrado("cifrado con CR", "ab\rcd", false);
    porCifrado("cifrado con LF", "ab\ncd", false);
    porCifrado("cifrado con CRLF", "ab\r\ncd", false);
    porCifrado("cifrado con cero en medio", QByteArray("ab\0cd", 5), false);
    porCifrado("cifrado de 2047 bytes", QByteArray(2047, 'a'), true);
    porCifrado("cifrado de 2048 bytes", QByteArray(2048, 'a'), false);
    // The escaped form begins with "{hex}"; plain bytes beginning so must be escaped too.
    porCifrado("cifrado con forma de escape", "{hex}41", false);
    porCifrado("cifrado con marca de escape", "{hex}zz", false);
    QTest::newRow("claro vacío") << QString() << true;
    QTest::newRow("claro con blancos") << QStringLiteral("  clave  ") << true;
    QTest::newRow("claro entre comillas") << QStringLiteral("\"clave\"") << true;
    QTest::newRow("claro de 3000 caracteres") << QString(3000, QLatin1Char('x')) << false;
    QTest::newRow("claro de 3000 bytes variados")
        << texto::desdeAnsi(todosLosBytes().repeated(12).left(3000)) << false;
}

void TstCifrado::ficheroEspecial() {
    QFETCH(QString, claro);
    QFETCH(bool, plano);
    const quint32 s = semillaConfiguracionPorDefecto;
    idaYVuelta(claro, s);

    const QByteArray datos = soporte::leerBytes(ruta_);
    const QByteArray lineaPlana = "Contrase\xF1"
                                  "a=" +
                                  texto::aAnsi(cifrarTexto(claro, s)) + "\r\n";
    QCOMPARE(datos.contains(lineaPlana), plano);
    QVERIFY(!datos.contains('\0'));
    QCOMPARE(datos.count('\n'), 3); // header, password, port: nothing broke the lines
    QCOMPARE(datos.count('\r'), 3);
}

// Plainly stored scrambled values, as other copies write them, read back; and the program itself
// writes them with the same bytes.
void TstCifrado::ficheroFormaPlana_data() {
    QTest::addColumn<QByteArray>("cifrado");
    QTest::newRow("letras") << QByteArray("abc");
    QTest::newRow("blanco dentro") << QByteArray("a b");
    QTest::newRow("comilla dentro") << QByteArray("x\"y");
    QTest::newRow("bytes altos") << QByteArray("\xE9\x80\x81\xFF");
    QTest::newRow("controles") << QByteArray("\x01\x1A\x7F");
    QTest::newRow("2047 bytes") << QByteArray(2047, 'a');
}

void TstCifrado::ficheroFormaPlana() {
    QFETCH(QByteArray, cifrado);
    const quint32 s = semillaBDPorDefecto;
    const QString claro = texto::desdeAnsi(cifrarBytes(cifrado, s));

    FicheroIni ini(ruta_);
    ini.escribirTexto(seccion, clave, texto::desdeAnsi(cifrado));
    QCOMPARE(ini.leerCifrado(seccion, clave, s), claro);
    const QByteArray escritoPlano = soporte::leerBytes(ruta_);

    QVERIFY(QFile::remove(ruta_));
    ini.escribirCifrado(seccion, clave, claro, s);
    QCOMPARE(soporte::leerBytes(ruta_), escritoPlano);
}

QTEST_GUILESS_MAIN(TstCifrado)
#include "tst_cifrado.moc"
