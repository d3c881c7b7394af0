/*
 * Tests FicheroIni, a reader and writer for sectioned key=value settings files. Most tests write
 * the file's bytes with soporte::escribirBytes, run FicheroIni reads or writes against it, then
 * compare the exact bytes on disk and the folder's listing. The reading cases cover name matching,
 * value trimming, numeric parsing and defaults. The writing cases cover in-place edits, batches
 * (iniciarLote/confirmarLote), skipped saves, failures that throw ErrorPellumbra, UTF-8 input, and
 * paths that are not regular files. Each test gets its own empty temporary folder from init(), so
 * no test sees another's files.
 */
#include "Errores.h"
#include "FicheroAtomico.h"
#include "FicheroIni.h"

#include "Soporte.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Lists every entry in the folder, hidden and system ones included, except "." and "..". The write
// tests compare this listing before and after a save, so a leftover temporary or backup file makes
// them fail.
QStringList contenido(const QString& carpeta) {
    return QDir(carpeta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
}

// A settings file written by hand: Windows-1252 bytes, CRLF.
QByteArray ficheroModelo() {
    // Uses the system locale's decimal separator, so "Real" holds 2.5 in the form leerReal is
    // expected to parse on this machine, whether that is "2.5" or "2,5".
    const QByteArray coma = QLocale::system().decimalPoint().toLatin1();
    // Values are spliced in with + because the model needs bytes a single literal cannot carry:
    // the locale's separator, a 3000-byte value, and embedded zero bytes, which QByteArray(1,
    // '\0') adds without ending the array. The two sections whose names differ only in case and
    // the duplicated key exist to check that the first match wins.
    return "; ajustes de prueba\r\n"
           "[configuraci\xF3n]\r\n"
           "Enviar E-Mail=1\r\n"
           "IP P\xFA"
           "blica = 1.2.3.4 \r\n"
           "Contrase\xF1"
           "a=secreta\r\n"
           "Comillas=\"x\"\r\n"
           "Simples='y'\r\n"
           "Blancos=  x  \r\n"
           "Tabuladores=\t x\t\r\n"
           "Comillas y blancos=  \" x \"  \r\n"
           "Comilla suelta=\"abc\r\n"
           "Comillas distintas=\"abc'\r\n"
           "Dos pares=\"\"x\"\"\r\n"
           "Igual=a=b\r\n"
           "Vacia=\r\n"
           "linea sin igual\r\n"
           "Duplicada=primera\r\n"
           "DUPLICADA=segunda\r\n"
           "  [ N\xFAmeros ]  \r\n"
           "Hex=0x10\r\n"
           "HexMayusculas=0XfF\r\n"
           "HexTodo=0xFFFFFFFF\r\n"
           "Negativo=-42\r\n"
           "Positivo=+7\r\n"
           "Letras=abc\r\n"
           "Mixto=12abc\r\n"
           "Vacio=\r\n"
           "SoloPrefijo=0x\r\n"
           "HexConSigno=0x-1\r\n"
           "Blanco dentro=1 2\r\n"
           "Maximo=2147483647\r\n"
           "FueraDeRango=2147483648\r\n"
           "Grande=99999999999\r\n"
           "SinSignoMaximo=4294967295\r\n"
           "SinSignoFuera=4294967296\r\n"
           "Real=2" +
           coma + "5\r\n" +
           "RealMalo=abc\r\n"
           "Uno=1\r\n"
           "Cero=0\r\n"
           "Cinco=5\r\n"
           "[Largo]\r\n"
           "Valor=" +
           QByteArray(3000, 'a') +
           "\r\n"
           "[Configuraci\xF3n]\r\n"
           "Enviar E-Mail=0\r\n"
           "[A]B]\r\n"
           "K=en A]B\r\n"
           "[C] ; nota\r\n"
           "K=en C\r\n"
           "[Ceros]\r\n"
           "Cero=ab" +
           QByteArray(1, '\0') +
           "cd  \r\n"
           "CeroComillas=\"x" +
           QByteArray(1, '\0') +
           "y\"\r\n"
           "CeroPrimero=" +
           QByteArray(1, '\0') + "z\r\n";
}

// The same name written with a capital first letter. The tests compare it against bytes whose
// section headers are in other cases, so they depend on case-insensitive matching.
const QString config = QStringLiteral("Configuración");
const QString numeros = QStringLiteral("Números");

} // namespace

class TstFicheroIni : public QObject {
    Q_OBJECT

private slots:
    void init();

    void lectura_data();
    void lectura();
    void lecturaSinCache();

    void escrituraNueva();
    void reescritura_data();
    void reescritura();
    void escrituraTipos();
    void falloEscritura_data();
    void falloEscritura();
    void lote();
    void guardadoSinCambios();

    void escriturasComoReleidas();
    void lecturaTrasCambioConFechaRestaurada();
    void utf8_data();
    void utf8();
    void noEsUnFicheroNormal_data();
    void noEsUnFicheroNormal();
    void discoLleno_data();
    void discoLleno();

private:
    // Replaced in init() before each test function. Assigning a new unique_ptr destroys the
    // previous QTemporaryDir, which removes that folder and its contents.
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before every test function and once before each data row, so every row starts
// in a fresh, empty folder.
void TstFicheroIni::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TstFicheroIni::lectura_data() {
    QTest::addColumn<bool>("existe");
    QTest::addColumn<QString>("seccion");
    QTest::addColumn<QString>("clave");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QVariant>("defecto");
    QTest::addColumn<QVariant>("esperado");

    // Adds one row. existe defaults to true; passing false means lectura() never creates the file,
    // so the read hits a missing path.
    auto fila = [](const char* nombre, const QString& seccion, const QString& clave,
                   const char* tipo, const QVariant& defecto, const QVariant& esperado,
                   bool existe = true) {
        QTest::newRow(nombre) << existe << seccion << clave << QString::fromLatin1(tipo) << defecto
                              << esperado;
    };
    // A default that appears nowhere in the model, so a row that expects def proves the lookup
    // missed.
    const QVariant def = QStringLiteral("def");

    // Names without regard to case, accents included; the first section and key win.
    fila("sección en minúsculas", config, QStringLiteral("Enviar E-mail"), "booleano", false, true);
    // The file's first "[configuración]" section sets this key to 1, and a later "[Configuración]"
    // sets it to 0. An expected value of true, from upper-case names, shows that case is ignored
    // for accented letters too and that the first section found wins.
    fila("sección en mayúsculas", QStringLiteral("CONFIGURACIÓN"), QStringLiteral("ENVIAR E-MAIL"),
         "booleano", false, true);
    fila("clave acentuada", config, QStringLiteral("IP PÚBLICA"), "texto", def, "1.2.3.4");
    fila("clave con eñe", config, QStringLiteral("contraseña"), "texto", def, "secreta");
    // The model has "Duplicada=primera" then "DUPLICADA=segunda"; only the first is returned.
    fila("clave duplicada", config, QStringLiteral("Duplicada"), "texto", def, "primera");
    // The header "  [ Números ]  " has blanks outside and inside the brackets, and it still
    // matches the plain name.
    fila("cabecera con blancos", numeros, QStringLiteral("Hex"), "entero", -1, 16);

    // Values: blanks, then one pair of matching quotes.
    fila("comillas dobles", config, QStringLiteral("Comillas"), "texto", def, "x");
    // Values are trimmed first, then one matching pair of outer quotes is removed. For "  \" x \"
    // " that gives " x ", keeping the blanks inside the quotes. A lone quote or two different
    // quotes are left as they are, and "\"\"x\"\"" loses only its outer pair.
    fila("comillas simples", config, QStringLiteral("Simples"), "texto", def, "y");
    fila("blancos", config, QStringLiteral("Blancos"), "texto", def, "x");
    fila("tabuladores", config, QStringLiteral("Tabuladores"), "texto", def, "x");
    fila("comillas y blancos", config, QStringLiteral("Comillas y blancos"), "texto", def, " x ");
    fila("comilla suelta", config, QStringLiteral("Comilla suelta"), "texto", def, "\"abc");
    fila("comillas distintas", config, QStringLiteral("Comillas distintas"), "texto", def,
         "\"abc'");
    fila("dos pares de comillas", config, QStringLiteral("Dos pares"), "texto", def, "\"x\"");
    fila("igual en el valor", config, QStringLiteral("Igual"), "texto", def, "a=b");
    fila("valor vacío", config, QStringLiteral("Vacia"), "texto", def, "");
    // The model stores 3000 'a' bytes. The read returns only the first 2047 characters, so values
    // longer than that are cut on reading.
    fila("valor de 3000", QStringLiteral("Largo"), QStringLiteral("Valor"), "texto", def,
         QString(2047, QLatin1Char('a')));

    // A header's name runs to the line's last "]"; a value ends at its first zero byte.
    fila("cabecera con ] dentro", QStringLiteral("A]B"), QStringLiteral("K"), "texto", def,
         "en A]B");
    // Looking up "A" must not match "[A]B]", because the name runs to the last "]"; the default
    // comes back.
    fila("cabecera con ] dentro, primera parte", QStringLiteral("A"), QStringLiteral("K"), "texto",
         def, def);
    fila("cabecera con texto tras ]", QStringLiteral("C"), QStringLiteral("K"), "texto", def,
         "en C");
    fila("cero en el valor", QStringLiteral("Ceros"), QStringLiteral("Cero"), "texto", def, "ab");
    // The quotes are removed before the value is cut at its zero byte. "\"x\0y\"" first becomes
    // "x\0y" and then "x". Cutting first would leave a lone quote, giving "\"x".
    fila("cero entre comillas", QStringLiteral("Ceros"), QStringLiteral("CeroComillas"), "texto",
         def, "x");
    fila("cero al principio", QStringLiteral("Ceros"), QStringLiteral("CeroPrimero"), "texto", def,
         "");

    // Defaults.
    fila("línea sin igual", config, QStringLiteral("linea sin igual"), "texto", def, def);
    // A line with no "=" defines no key, even when its whole text equals the name looked up.
    fila("falta la clave", config, QStringLiteral("No está"), "texto", def, def);
    fila("falta la sección", QStringLiteral("No está"), QStringLiteral("Hex"), "entero", 7, 7);
    fila("falta el fichero, texto", config, QStringLiteral("Comillas"), "texto", def, def, false);
    fila("falta el fichero, entero", numeros, QStringLiteral("Hex"), "entero", 7, 7, false);
    fila("falta el fichero, booleano", config, QStringLiteral("Enviar E-mail"), "booleano", false,
         false, false);
    fila("falta el fichero, real", numeros, QStringLiteral("Real"), "real", 1.5, 1.5, false);

    // Integers.
    fila("hexadecimal", numeros, QStringLiteral("Hex"), "entero", -1, 16);
    // Hex prefixes are accepted in either case: "0XfF" is 255.
    fila("hexadecimal en mayúsculas", numeros, QStringLiteral("HexMayusculas"), "entero", -1, 255);
    // leerEntero keeps 32-bit wraparound for hex: 0xFFFFFFFF comes back as -1. The decimal
    // 2147483648, one past the int maximum, gives the default instead.
    fila("hexadecimal de 32 bits", numeros, QStringLiteral("HexTodo"), "entero", 0, -1);
    fila("negativo", numeros, QStringLiteral("Negativo"), "entero", 0, -42);
    fila("con signo más", numeros, QStringLiteral("Positivo"), "entero", 0, 7);
    fila("máximo", numeros, QStringLiteral("Maximo"), "entero", 0, 2147483647);
    fila("letras", numeros, QStringLiteral("Letras"), "entero", 9, 9);
    fila("número y letras", numeros, QStringLiteral("Mixto"), "entero", 9, 9);
    fila("vacío", numeros, QStringLiteral("Vacio"), "entero", 9, 9);
    fila("solo el prefijo", numeros, QStringLiteral("SoloPrefijo"), "entero", 9, 9);
    fila("hexadecimal con signo", numeros, QStringLiteral("HexConSigno"), "entero", 9, 9);
    fila("blanco dentro", numeros, QStringLiteral("Blanco dentro"), "entero", 9, 9);
    fila("fuera de rango", numeros, QStringLiteral("FueraDeRango"), "entero", 9, 9);
    fila("entero texto", config, QStringLiteral("IP Pública"), "entero", 9, 9);

    // Unsigned.
    fila("sin signo máximo", numeros, QStringLiteral("SinSignoMaximo"), "sinsigno", 1u,
         4294967295u);
    // leerSinSigno takes the full unsigned range, 4294967295 or 0xFFFFFFFF. Anything above it, any
    // negative number and any letters give the default.
    fila("sin signo hexadecimal", numeros, QStringLiteral("HexTodo"), "sinsigno", 1u, 0xFFFFFFFFu);
    fila("sin signo decimal", numeros, QStringLiteral("Hex"), "sinsigno", 1u, 16u);
    fila("sin signo fuera de rango", numeros, QStringLiteral("SinSignoFuera"), "sinsigno", 1u, 1u);
    fila("sin signo grande", numeros, QStringLiteral("Grande"), "sinsigno", 1u, 1u);
    fila("sin signo negativo", numeros, QStringLiteral("Negativo"), "sinsigno", 1u, 1u);
    fila("sin signo letras", numeros, QStringLiteral("Letras"), "sinsigno", 1u, 1u);

    // Booleans are integers.
    fila("booleano 1", numeros, QStringLiteral("Uno"), "booleano", false, true);
    // A boolean is any parsed integer: 0 is false and any other value (1, 5, 0x10) is true.
    // Unparsable text gives whichever default was passed.
    fila("booleano 0", numeros, QStringLiteral("Cero"), "booleano", true, false);
    fila("booleano 5", numeros, QStringLiteral("Cinco"), "booleano", false, true);
    fila("booleano hexadecimal", numeros, QStringLiteral("Hex"), "booleano", false, true);
    fila("booleano letras, defecto falso", numeros, QStringLiteral("Letras"), "booleano", false,
         false);
    fila("booleano letras, defecto verdadero", numeros, QStringLiteral("Letras"), "booleano", true,
         true);

    // Reals in the PC's number format.
    fila("real", numeros, QStringLiteral("Real"), "real", 0.0, 2.5);
    // An integer string also parses as a real. Text that is not a number ("abc") gives the
    // default.
    fila("real entero", numeros, QStringLiteral("Negativo"), "real", 0.0, -42.0);
    fila("real letras", numeros, QStringLiteral("RealMalo"), "real", 1.5, 1.5);
}

// Rows pick the reader by the tipo string; any string not listed falls through to leerReal. The
// file is written only when existe is true, and the folder is fresh for every row, so the false
// rows read a missing file.
void TstFicheroIni::lectura() {
    QFETCH(bool, existe);
    QFETCH(QString, seccion);
    QFETCH(QString, clave);
    QFETCH(QString, tipo);
    QFETCH(QVariant, defecto);
    QFETCH(QVariant, esperado);

    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    if (existe) {
        soporte::escribirBytes(ruta, ficheroModelo());
    }
    const FicheroIni ini(ruta);
    if (tipo == QLatin1String("texto")) {
        QCOMPARE(ini.leerTexto(seccion, clave, defecto.toString()), esperado.toString());
    } else if (tipo == QLatin1String("entero")) {
        QCOMPARE(ini.leerEntero(seccion, clave, defecto.toInt()), esperado.toInt());
    } else if (tipo == QLatin1String("sinsigno")) {
        QCOMPARE(ini.leerSinSigno(seccion, clave, defecto.toUInt()), esperado.toUInt());
    } else if (tipo == QLatin1String("booleano")) {
        QCOMPARE(ini.leerBooleano(seccion, clave, defecto.toBool()), esperado.toBool());
    } else {
        QCOMPARE(ini.leerReal(seccion, clave, defecto.toDouble()), esperado.toDouble());
    }
}

// Every read looks at the file as it is now.
void TstFicheroIni::lecturaSinCache() {
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    // The object is built before the file exists and must still see each later rewrite and the
    // final removal. This shows that it does not keep the first contents it read.
    const FicheroIni ini(ruta);
    soporte::escribirBytes(ruta, "[Ping]\r\nPuerto=9988\r\n");
    QCOMPARE(ini.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 0), 9988);
    soporte::escribirBytes(ruta, "[Ping]\r\nPuerto=7000\r\n");
    QCOMPARE(ini.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 0), 7000);
    QVERIFY(QFile::remove(ruta));
    QCOMPARE(ini.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 0), 0);
}

// The first writes create the file and its sections: Windows-1252 bytes, CRLF, nothing else
// left in the folder.
void TstFicheroIni::escrituraNueva() {
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    FicheroIni ini(ruta);
    // The calls are in this order so that the second key for Configuración must be added to its
    // existing section, after "IP Pública", rather than after the Log section written in between.
    // New sections are appended in the order they are first written.
    ini.escribirTexto(config, QStringLiteral("IP Pública"), QStringLiteral("1.2.3.4"));
    ini.escribirBooleano(QStringLiteral("Log"), QStringLiteral("Guardar en fichero"), true);
    ini.escribirBooleano(config, QStringLiteral("Enviar E-Mail"), true);
    ini.escribirTexto(QStringLiteral("E-Mail"), QStringLiteral("Contraseña"), QStringLiteral("€ñ"));

    QCOMPARE(soporte::leerBytes(ruta), QByteArray("[Configuraci\xF3n]\r\n"
                                                  "IP P\xFA"
                                                  "blica=1.2.3.4\r\n"
                                                  "Enviar E-Mail=1\r\n"
                                                  "[Log]\r\n"
                                                  "Guardar en fichero=1\r\n"
                                                  "[E-Mail]\r\n"
                                                  "Contrase\xF1"
                                                  "a=\x80\xF1\r\n"));
    // Only the target file may remain; no temporary file from the save is left in the folder.
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("prueba.ini")});
    QVERIFY(
        ini.leerBooleano(QStringLiteral("configuración"), QStringLiteral("Enviar E-mail"), false));
    QCOMPARE(ini.leerTexto(QStringLiteral("E-MAIL"), QStringLiteral("CONTRASEÑA")),
             QStringLiteral("€ñ"));
}

// One key changes; every other byte of the file stays as it was.
void TstFicheroIni::reescritura_data() {
    QTest::addColumn<QByteArray>("antes");
    QTest::addColumn<QString>("seccion");
    QTest::addColumn<QString>("clave");
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QByteArray>("despues");

    // Mixes comments, a line with no "=", a key with blanks around "=", an LF-only line end, a
    // CR-only comment line, a blank line, and a last line with no line end. The rows check that
    // each of these survives a write unchanged.
    const QByteArray mezcla = "; comentario\r\n"
                              "basura sin igual\r\n"
                              "[A]\r\n"
                              "uno=1\r\n"
                              "  dos = 2 \n"
                              ";uno=comentado\r"
                              "tres=3\r\n"
                              "\r\n"
                              "[B]\r\n"
                              "uno=b1";
    // Only the text after "=" is replaced. "  dos " and its "=" keep their blanks, the line keeps
    // its LF end, and the value's own blanks are dropped: " 2 " becomes "nuevo".
    QTest::newRow("cambia un valor") << mezcla << "A"
                                     << "dos"
                                     << "nuevo"
                                     << QByteArray("; comentario\r\n"
                                                   "basura sin igual\r\n"
                                                   "[A]\r\n"
                                                   "uno=1\r\n"
                                                   "  dos =nuevo\n"
                                                   ";uno=comentado\r"
                                                   "tres=3\r\n"
                                                   "\r\n"
                                                   "[B]\r\n"
                                                   "uno=b1");
    // The section name is matched case-insensitively ("a" finds "[A]"). The new key goes after the
    // section's last line that has "=", and the blank line that ends the section stays.
    QTest::newRow("clave nueva al final de su sección") << mezcla << "a"
                                                        << "cuatro"
                                                        << "4"
                                                        << QByteArray("; comentario\r\n"
                                                                      "basura sin igual\r\n"
                                                                      "[A]\r\n"
                                                                      "uno=1\r\n"
                                                                      "  dos = 2 \n"
                                                                      ";uno=comentado\r"
                                                                      "tres=3\r\n"
                                                                      "cuatro=4\r\n"
                                                                      "\r\n"
                                                                      "[B]\r\n"
                                                                      "uno=b1");
    // The changed last line keeps having no line end; nothing is appended.
    QTest::newRow("última línea sin fin") << mezcla << "B"
                                          << "uno"
                                          << "x"
                                          << QByteArray("; comentario\r\n"
                                                        "basura sin igual\r\n"
                                                        "[A]\r\n"
                                                        "uno=1\r\n"
                                                        "  dos = 2 \n"
                                                        ";uno=comentado\r"
                                                        "tres=3\r\n"
                                                        "\r\n"
                                                        "[B]\r\n"
                                                        "uno=x");
    // A CRLF is first added to end the unterminated last line. The new section and its key then
    // follow, each with CRLF.
    QTest::newRow("sección nueva tras línea sin fin") << mezcla << "C"
                                                      << "k"
                                                      << "v" << mezcla + "\r\n[C]\r\nk=v\r\n";
    QTest::newRow("clave con otra grafía")
        << QByteArray("[Configuraci\xF3n]\r\nEnviar E-Mail=0\r\n") << "CONFIGURACIÓN"
        << "Enviar E-mail"
        << "1" << QByteArray("[Configuraci\xF3n]\r\nEnviar E-Mail=1\r\n");
    // The key is added to the existing lower-case header, whose spelling is kept, and it goes
    // before the next section.
    QTest::newRow("sección en minúsculas")
        << QByteArray("[configuraci\xF3n]\r\nPing=0\r\n[Log]\r\n") << "Configuración"
        << "Contraseña"
        << "x"
        << QByteArray("[configuraci\xF3n]\r\nPing=0\r\nContrase\xF1"
                      "a=x\r\n[Log]\r\n");
    QTest::newRow("sección sin claves") << QByteArray("[A]\r\n[B]\r\n") << "A"
                                        << "k"
                                        << "v" << QByteArray("[A]\r\nk=v\r\n[B]\r\n");
    QTest::newRow("clave duplicada") << QByteArray("[A]\r\nk=1\r\nK=2\r\n") << "A"
                                     << "k"
                                     << "3" << QByteArray("[A]\r\nk=3\r\nK=2\r\n");
    // The new key goes into the first section named A; the later "[a]" is left as it is.
    QTest::newRow("sección duplicada")
        << QByteArray("[A]\r\nx=1\r\n[B]\r\n[a]\r\nk=2\r\n") << "A"
        << "y"
        << "3" << QByteArray("[A]\r\nx=1\r\ny=3\r\n[B]\r\n[a]\r\nk=2\r\n");
    // A key that appears before any header belongs to no section. Writing A/k leaves it alone and
    // adds k to [A].
    QTest::newRow("clave fuera de sección") << QByteArray("k=1\r\n[A]\r\n") << "A"
                                            << "k"
                                            << "2" << QByteArray("k=1\r\n[A]\r\nk=2\r\n");
    // An empty file gets the header and the key with CRLF endings, as when no file exists.
    QTest::newRow("fichero vacío") << QByteArray() << "A"
                                   << "k"
                                   << "v" << QByteArray("[A]\r\nk=v\r\n");
    QTest::newRow("cabecera con ] dentro") << QByteArray("[A]B]\r\nk=1\r\n") << "A]B"
                                           << "k"
                                           << "2" << QByteArray("[A]B]\r\nk=2\r\n");
    // "[A]B]" is section "A]B", so writing to "A" finds no section and appends a new "[A]" with
    // its key.
    QTest::newRow("cabecera con ] dentro, otra sección")
        << QByteArray("[A]B]\r\nk=1\r\n") << "A"
        << "k"
        << "2" << QByteArray("[A]B]\r\nk=1\r\n[A]\r\nk=2\r\n");
    QTest::newRow("valor vacío") << QByteArray("[A]\r\nk=1\r\n") << "A"
                                 << "k"
                                 << "" << QByteArray("[A]\r\nk=\r\n");
}

// Each row writes one key. It then checks the exact bytes, that the same object reads back the
// written value, and that no other file is left in the folder.
void TstFicheroIni::reescritura() {
    QFETCH(QByteArray, antes);
    QFETCH(QString, seccion);
    QFETCH(QString, clave);
    QFETCH(QString, valor);
    QFETCH(QByteArray, despues);

    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    soporte::escribirBytes(ruta, antes);
    FicheroIni ini(ruta);
    ini.escribirTexto(seccion, clave, valor);
    QCOMPARE(soporte::leerBytes(ruta), despues);
    QCOMPARE(ini.leerTexto(seccion, clave, QStringLiteral("def")), valor);
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("prueba.ini")});
}

// "Entero" is written twice. The second write replaces the value where the key first went, so it
// stays first in the section.
void TstFicheroIni::escrituraTipos() {
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    const QString s = config;
    FicheroIni ini(ruta);
    ini.escribirEntero(s, QStringLiteral("Entero"), -5);
    ini.escribirBooleano(s, QStringLiteral("Falso"), false);
    ini.escribirBooleano(s, QStringLiteral("Verdadero"), true);
    ini.escribirReal(s, QStringLiteral("Intervalo de comprobación"), 2.5);
    ini.escribirEntero(s, QStringLiteral("Entero"), 9955);

    // Reals are written with the system locale's decimal separator, the same one leerReal expects.
    // The expected bytes are built with it for that reason.
    const QByteArray coma = QLocale::system().decimalPoint().toLatin1();
    QCOMPARE(soporte::leerBytes(ruta), "[Configuraci\xF3n]\r\n"
                                       "Entero=9955\r\n"
                                       "Falso=0\r\n"
                                       "Verdadero=1\r\n"
                                       "Intervalo de comprobaci\xF3n=2" +
                                           coma + "5\r\n");
    QCOMPARE(ini.leerEntero(s, QStringLiteral("Entero"), 0), 9955);
    QCOMPARE(ini.leerBooleano(s, QStringLiteral("Falso"), true), false);
    QCOMPARE(ini.leerBooleano(s, QStringLiteral("Verdadero"), false), true);
    QCOMPARE(ini.leerReal(s, QStringLiteral("Intervalo de comprobación"), 0), 2.5);
}

// A write that cannot be done throws and leaves what was there as it was.
void TstFicheroIni::falloEscritura_data() {
    QTest::addColumn<QString>("caso");
    // The rows cover: a path below a regular file, a missing parent folder, a target that is
    // itself a folder, and a folder without write permission.
    QTest::newRow("la carpeta es un fichero") << "carpeta fichero";
    QTest::newRow("la carpeta no existe") << "sin carpeta";
    QTest::newRow("la ruta es una carpeta") << "ruta carpeta";
    QTest::newRow("carpeta de solo lectura") << "solo lectura";
}

void TstFicheroIni::falloEscritura() {
    QFETCH(QString, caso);
    const QString base = dir_->path();
    const QByteArray anterior = "[A]\r\nk=viejo\r\n";
    QString ruta;
    if (caso == QLatin1String("carpeta fichero")) {
        soporte::escribirBytes(base + QStringLiteral("/fichero"), anterior);
        ruta = base + QStringLiteral("/fichero/prueba.ini");
    } else if (caso == QLatin1String("sin carpeta")) {
        ruta = base + QStringLiteral("/no existe/prueba.ini");
    } else if (caso == QLatin1String("ruta carpeta")) {
        QVERIFY(QDir(base).mkpath(QStringLiteral("prueba.ini/dentro")));
        ruta = base + QStringLiteral("/prueba.ini");
    } else {
        QVERIFY(QDir(base).mkdir(QStringLiteral("ro")));
        ruta = base + QStringLiteral("/ro/prueba.ini");
        soporte::escribirBytes(ruta, anterior);
        // Removes write permission from the folder, keeping read and execute. The file inside then
        // stays readable, but nothing can be created or replaced there.
        QVERIFY(QFile::setPermissions(base + QStringLiteral("/ro"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        QFile prueba(base + QStringLiteral("/ro/sonda"));
        // Writes a probe file. If it can be created, the permission bits have no effect for this
        // user, so the test restores write access and skips the row.
        if (prueba.open(QIODevice::WriteOnly)) { // root ignores the permission bits
            prueba.remove();
            QFile::setPermissions(base + QStringLiteral("/ro"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("permission bits do not stop this user's writes");
        }
    }
    // Taken after the setup, so the comparison after the failed write shows that no new or
    // temporary file was left in the base folder.
    const QStringList antes = contenido(base);

    FicheroIni ini(ruta);
    bool lanzado = false;
    try {
        ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("nuevo"));
    } catch (const ErrorPellumbra& e) {
        lanzado = true;
        QCOMPARE(e.clase(), QStringLiteral("EFicheroIni"));
        QVERIFY2(e.mensaje().contains(ruta), qPrintable(e.mensaje()));
    }
    // The write must throw. The error's clase() is "EFicheroIni" and its message contains the
    // path.
    QVERIFY(lanzado);
    QCOMPARE(contenido(base), antes);

    if (caso == QLatin1String("carpeta fichero")) {
        QCOMPARE(soporte::leerBytes(base + QStringLiteral("/fichero")), anterior);
    } else if (caso == QLatin1String("ruta carpeta")) {
        QCOMPARE(contenido(ruta), QStringList{QStringLiteral("dentro")});
    } else if (caso == QLatin1String("solo lectura")) {
        QCOMPARE(contenido(base + QStringLiteral("/ro")),
                 QStringList{QStringLiteral("prueba.ini")});
        QCOMPARE(soporte::leerBytes(ruta), anterior);
        QCOMPARE(ini.leerTexto(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("viejo"));
        // Restores write permission so the temporary folder and its contents can be removed at
        // teardown.
        QFile::setPermissions(base + QStringLiteral("/ro"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// A save that would write the bytes the file already holds leaves it alone (the file is not
// replaced); once anything outside changed the file, the save writes again.
void TstFicheroIni::guardadoSinCambios() {
    const QString ruta = dir_->filePath(QStringLiteral("igual.ini"));
    // The test uses this identity to tell whether the file was replaced, comparing the value
    // before and after a save.
    const auto id = [&] { return ficheroAtomico::identidad(ruta); };
    FicheroIni ini(ruta);
    ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    const auto primera = id();
    ini.escribirEntero(QStringLiteral("B"), QStringLiteral("n"), 1);
    QVERIFY(id() != primera); // a new key is written
    // Right after the last write (the file is read again to compare) and once past the
    // timestamps' margin, as between two checks (what was read is trusted).
    for (int vez = 0; vez < 2; ++vez) {
        // The second pass waits 2100 ms so that it runs past the timestamps' margin. The first
        // pass runs immediately after the previous write.
        if (vez == 1) {
            QThread::msleep(2100);
        }
        // The identity must hold a value here, since the file exists.
        const auto antes = id();
        QVERIFY(antes);
        // Writes a value equal to the stored one. The batch then sets n to 0 and back to 1, so its
        // net result is the same bytes, and confirmarLote must not replace the file.
        ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
        ini.iniciarLote();
        ini.escribirEntero(QStringLiteral("B"), QStringLiteral("n"), 0);
        ini.escribirEntero(QStringLiteral("B"), QStringLiteral("n"), 1);
        ini.confirmarLote();
        QCOMPARE(id(), antes);
    }
    QCOMPARE(soporte::leerBytes(ruta), QByteArray("[A]\r\nk=v\r\n[B]\r\nn=1\r\n"));

    // Another program rewrote it without "k"; the same save must put "k" back.
    soporte::escribirBytes(ruta, "[B]\r\nn=1\r\n");
    // Another program has rewritten the file without A/k. The same write as before must now detect
    // the change and add the key again, not skip the save.
    ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(ini.leerTexto(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("v"));
    QVERIFY(soporte::leerBytes(ruta).contains("k=v"));
    // Deleted: written again.
    QVERIFY(QFile::remove(ruta));
    // After the file is removed, a write of unchanged values must create the file again.
    ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(soporte::leerBytes(ruta).contains("k=v"));
}

// A batch changes the file once, on confirmation; its reads see the pending writes.
void TstFicheroIni::lote() {
    const QString ruta = dir_->filePath(QStringLiteral("lote.ini"));
    const QByteArray anterior = "[A]\r\nk=viejo\r\n";
    soporte::escribirBytes(ruta, anterior);
    {
        // This object is destroyed at the closing brace without confirmarLote. The disk must keep
        // the old bytes, so destruction discards the pending writes.
        FicheroIni ini(ruta);
        ini.iniciarLote();
        ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("nuevo"));
        ini.escribirBooleano(QStringLiteral("B"), QStringLiteral("b"), true);
        QCOMPARE(ini.leerTexto(QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("nuevo"));
        QCOMPARE(soporte::leerBytes(ruta), anterior); // nothing on disk yet
        // A separate FicheroIni reads from disk and does not see the other object's pending batch,
        // while the batch owner does see it.
        QCOMPARE(FicheroIni(ruta).leerTexto(QStringLiteral("A"), QStringLiteral("k")),
                 QStringLiteral("viejo"));
    } // never confirmed: dropped
    QCOMPARE(soporte::leerBytes(ruta), anterior);

    FicheroIni ini(ruta);
    ini.iniciarLote();
    ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("nuevo"));
    ini.escribirBooleano(QStringLiteral("B"), QStringLiteral("b"), true);
    // A single confirmation writes both changes, the edited A/k and the new section B.
    ini.confirmarLote();
    QCOMPARE(soporte::leerBytes(ruta), QByteArray("[A]\r\nk=nuevo\r\n[B]\r\nb=1\r\n"));
    // After the batch, writes go straight to the file again.
    ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("otro"));
    // A new object confirms that the write after the batch reached the disk at once.
    QCOMPARE(FicheroIni(ruta).leerTexto(QStringLiteral("A"), QStringLiteral("k")),
             QStringLiteral("otro"));

    // A batch that cannot be written fails on confirmation.
    FicheroIni imposible(dir_->filePath(QStringLiteral("no existe/x.ini")));
    // Starting a batch on a path whose folder does not exist does not throw; the failure comes
    // only from confirmarLote. In noEsUnFicheroNormal, by contrast, iniciarLote throws at once.
    imposible.iniciarLote();
    imposible.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, imposible.confirmarLote());
}

// The parse a write leaves for later reads answers as a fresh read of the written bytes does,
// whatever the names (case, blanks, brackets, duplicates) and values (line breaks).
void TstFicheroIni::escriturasComoReleidas() {
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    // The starting file has a key outside any section, a section named twice in different case, an
    // empty section, and a last line with no line end.
    soporte::escribirBytes(ruta, "k=fuera\r\n[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\nx=3");
    // The names include case variants, leading and trailing blanks, brackets, "=" and ";". Their
    // parsing by a fresh read may differ from the name that was written, and the test requires the
    // writing object to answer the same way.
    const QStringList secciones{"A", "a", "B", "C", " C", "D]E", "D", "[F", "g ; h"};
    const QStringList claves{"k", "K", "x", " y", "z ", "=w", ";c", "n"};
    FicheroIni ini(ruta);
    int n = 0;
    for (const QString& sec : secciones) {
        for (const QString& cl : claves) {
            QString valor = QStringLiteral("v%1").arg(n);
            // For n = 5, 16, 27, 38, 49, 60 and 71, the value carries a CRLF and a "k=" line. A
            // fresh read may parse that as a separate key, and the cached parse must agree.
            if (n % 11 == 5) {
                valor += QStringLiteral("\r\nk=partido");
            }
            ini.escribirTexto(sec, cl, valor);
            ++n;
            // Copies the file to a new name each time, so that a separate object with no history
            // of its own parses the written bytes. There are 9 sections times 8 keys, which makes
            // 72 writes, each checked with 72 lookups.
            const QString copia = dir_->filePath(QStringLiteral("copia%1.ini").arg(n));
            QVERIFY(QFile::copy(ruta, copia));
            const FicheroIni fresco(copia);
            for (const QString& s2 : secciones) {
                for (const QString& c2 : claves) {
                    QCOMPARE(ini.leerTexto(s2, c2, QStringLiteral("-")),
                             fresco.leerTexto(s2, c2, QStringLiteral("-")));
                }
            }
            QFile::remove(copia);
        }
    }
}

// A file rewritten in place with the same size and given back its old modification time is
// still seen as changed (its status-change time moved).
void TstFicheroIni::lecturaTrasCambioConFechaRestaurada() {
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    // A fixed past time that is stamped back onto the file after each write, so the modification
    // time cannot reveal the change.
    const QDateTime antigua(QDate(2020, 1, 1), QTime(12, 0));
    // Opening with ReadWrite does not truncate. Both contents have the same length, so the second
    // write overwrites the file in place with the same size. Only the contents and the
    // status-change time differ.
    auto escribir = [&](const QByteArray& datos) {
        QFile f(ruta);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(datos), datos.size());
        QVERIFY(f.setFileTime(antigua, QFileDevice::FileModificationTime));
    };
    escribir("[Ping]\r\nPuerto=1111\r\n");
    const FicheroIni ini(ruta);
    QCOMPARE(ini.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 0), 1111);
    // Waits so that the second write's status-change time falls on a later tick than the first.
    QTest::qSleep(20); // past the timestamps' tick
    escribir("[Ping]\r\nPuerto=2222\r\n");
    QCOMPARE(ini.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 0), 2222);
    // A new object reads 2222 as well, to compare the cached answer with a fresh parse.
    QCOMPARE(FicheroIni(ruta).leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 0),
             2222);
}

// A file saved as UTF-8 by another editor is read as UTF-8 and written back in Windows-1252.
void TstFicheroIni::utf8_data() {
    QTest::addColumn<QByteArray>("antes");
    QTest::addColumn<QByteArray>("despues"); // after writing "Ping" / "Puerto" = 1
    QTest::newRow("UTF-8 con acentos")
        << QByteArray("[Configuraci\xC3\xB3n]\r\nIP P\xC3\xBA"
                      "blica=1.2.3.4\r\nNombre=Jos\xC3\xA9 \xE2\x82\xAC\r\n")
        << QByteArray("[Configuraci\xF3n]\r\nIP P\xFA"
                      "blica=1.2.3.4\r\nNombre=Jos\xE9 \x80\r\n[Ping]\r\nPuerto=1\r\n");
    // The BOM is dropped. The lines that already existed keep their LF endings, and only the newly
    // added section uses CRLF.
    QTest::newRow("UTF-8 con BOM")
        << QByteArray("\xEF\xBB\xBF[Configuraci\xC3\xB3n]\nIP P\xC3\xBA"
                      "blica=1.2.3.4\nNombre=Jos\xC3\xA9 \xE2\x82\xAC\n")
        << QByteArray("[Configuraci\xF3n]\nIP P\xFA"
                      "blica=1.2.3.4\nNombre=Jos\xE9 \x80\n[Ping]\r\nPuerto=1\r\n");
    // A file already in Windows-1252 gets only the new section appended; its existing bytes stay
    // the same.
    QTest::newRow("Windows-1252")
        << QByteArray("[Configuraci\xF3n]\r\nIP P\xFA"
                      "blica=1.2.3.4\r\nNombre=Jos\xE9 \x80\r\n")
        << QByteArray("[Configuraci\xF3n]\r\nIP P\xFA"
                      "blica=1.2.3.4\r\nNombre=Jos\xE9 \x80\r\n[Ping]\r\nPuerto=1\r\n");
}

void TstFicheroIni::utf8() {
    QFETCH(QByteArray, antes);
    QFETCH(QByteArray, despues);
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    soporte::escribirBytes(ruta, antes);
    FicheroIni ini(ruta);
    // Matching "IP Pública" against the UTF-8 bytes shows that the encoding was detected before
    // the names were compared.
    QCOMPARE(ini.leerTexto(config, QStringLiteral("IP Pública")), QStringLiteral("1.2.3.4"));
    QCOMPARE(ini.leerTexto(config, QStringLiteral("Nombre")), QStringLiteral("José €"));
    ini.escribirEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 1);
    QCOMPARE(soporte::leerBytes(ruta), despues);
    // After the save has rewritten the file in Windows-1252, the same object still reads the same
    // text.
    QCOMPARE(ini.leerTexto(config, QStringLiteral("Nombre")), QStringLiteral("José €"));
}

// Only regular files of a bounded size are read; anything else gives the defaults with a
// reason, at once, and is never replaced by a write.
void TstFicheroIni::noEsUnFicheroNormal_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("enlace a /dev/zero") << "zero";
    QTest::newRow("carpeta") << "carpeta";
    QTest::newRow("demasiado grande") << "grande";
}

void TstFicheroIni::noEsUnFicheroNormal() {
    QFETCH(QString, caso);
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    // mkfifo needs the path in the file system's encoding, which QFile::encodeName provides.
    const QByteArray r = QFile::encodeName(ruta);
    if (caso == QLatin1String("fifo")) {
        // Opening a FIFO for reading can block until a writer appears. The test therefore expects
        // the reader to reject the path without waiting, since the row's comment promises the
        // defaults at once.
        QCOMPARE(::mkfifo(r.constData(), 0600), 0);
    } else if (caso == QLatin1String("zero")) {
        // A symbolic link to an endless device. Reading it through the link would never end, and
        // the size limit must stop it.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), ruta));
    } else if (caso == QLatin1String("carpeta")) {
        QVERIFY(QDir().mkdir(ruta));
    } else {
        QFile f(ruta);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("[Ping]\r\nPuerto=1\r\n") > 0);
        // One byte over FicheroIni::tamanoMaximo. Its readable section must still be ignored, so
        // the read returns 9988, not 1.
        QVERIFY(f.resize(FicheroIni::tamanoMaximo + 1)); // sparse: no disk used
    }
    // Saved to check, after the failed writes, that the link is still a link, the folder still a
    // folder, and the size unchanged.
    const QFileInfo antes(ruta);

    FicheroIni ini(ruta);
    QCOMPARE(ini.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 9988), 9988);
    // errorLectura() holds the reason for the rejection, and the reason includes the path.
    QVERIFY(!ini.errorLectura().isEmpty());
    QVERIFY2(ini.errorLectura().contains(ruta), qPrintable(ini.errorLectura()));
    QVERIFY_THROWS_EXCEPTION(
        ErrorPellumbra, ini.escribirEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 7));
    // iniciarLote also throws on such a path, so a batch cannot start there.
    QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, ini.iniciarLote());

    const QFileInfo despues(ruta);
    QCOMPARE(despues.isSymLink(), antes.isSymLink());
    QCOMPARE(despues.isDir(), antes.isDir());
    QCOMPARE(despues.size(), antes.size());
    // The folder still holds only the original entry, so no replacement file was created beside
    // it.
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("prueba.ini")});

    // A missing file is no error.
    const FicheroIni falta(dir_->filePath(QStringLiteral("no está.ini")));
    // A missing file gives the defaults, and errorLectura() stays empty.
    QCOMPARE(falta.leerEntero(QStringLiteral("Ping"), QStringLiteral("Puerto"), 5), 5);
    QVERIFY(falta.errorLectura().isEmpty());
}

// A write that finds the disk full (here: a file-size limit) reports the failure and leaves
// the old file whole.
void TstFicheroIni::discoLleno_data() {
    QTest::addColumn<bool>("enLote");
    QTest::newRow("una clave") << false;
    QTest::newRow("lote") << true;
}

void TstFicheroIni::discoLleno() {
    QFETCH(bool, enLote);
    const QString ruta = dir_->filePath(QStringLiteral("prueba.ini"));
    // Starts under the 4096-byte limit used below: 2000 value bytes plus the header and key.
    const QByteArray anterior = "[A]\r\nk=" + QByteArray(2000, 'v') + "\r\n";
    soporte::escribirBytes(ruta, anterior);
    FicheroIni ini(ruta);
    {
        // The limit applies only inside this block. The listing check and the fresh read after it
        // run without the limit.
        soporte::LimiteTamano limite(4096);
        // Under the limit a save still works.
        ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QString(3000, u'w'));
        // The 3000-character value reads back cut to 2047 characters, as in the "valor de 3000"
        // row of lectura.
        QCOMPARE(ini.leerTexto(QStringLiteral("A"), QStringLiteral("k")), QString(2047, u'w'));
        const QByteArray guardado = soporte::leerBytes(ruta);
        // In the batch row, both writes are held until confirmarLote, which must throw. In the
        // single-key row, the first write throws, and the following lines never run.
        if (enLote) {
            ini.iniciarLote();
        }
        bool lanzado = false;
        try {
            // A value of 16000 characters cannot fit under the 4096-byte limit, so this save must
            // fail.
            ini.escribirTexto(QStringLiteral("A"), QStringLiteral("k"), QString(16000, u'x'));
            ini.escribirTexto(QStringLiteral("B"), QStringLiteral("k"), QStringLiteral("y"));
            ini.confirmarLote();
        } catch (const ErrorPellumbra& e) {
            lanzado = true;
            QCOMPARE(e.clase(), QStringLiteral("EFicheroIni"));
            QVERIFY2(e.mensaje().contains(ruta), qPrintable(e.mensaje()));
        }
        QVERIFY(lanzado);
        // The file keeps exactly the bytes of the last successful save.
        QCOMPARE(soporte::leerBytes(ruta), guardado);
    }
    // No partial temporary file is left behind after the failed save.
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("prueba.ini")});
    QCOMPARE(FicheroIni(ruta).leerTexto(QStringLiteral("A"), QStringLiteral("k")),
             QString(2047, u'w'));
}

// Provides main() with a QCoreApplication and no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstFicheroIni)
#include "tst_ficheroini.moc"
