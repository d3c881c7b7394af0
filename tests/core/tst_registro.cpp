#include "Errores.h"
#include "RegistroSucesos.h"
#include "Texto.h"

#include "Soporte.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QRandomGenerator>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

QStringList numeradas(const QString& prefijo, int desde, int hasta) {
    QStringList r;
    for (int i = desde; i <= hasta; ++i) {
        r << QStringLiteral("%1 %2").arg(prefijo).arg(i);
    }
    return r;
}

// The message part of a line: what follows "<date> - <time>".
QString mensajeDe(const QString& linea) {
    static const QRegularExpression separador(QStringLiteral(" - \\S+( [AP]M)?"));
    const auto m = separador.match(linea);
    return m.hasMatch() ? linea.mid(m.capturedEnd()) : QString();
}

} // namespace

class TstRegistro : public QObject {
    Q_OBJECT
private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void lineaConLaFechaYHoraDeAhora();
    void lineaSegunLocalidad_data();
    void lineaSegunLocalidad();
    void registrarAnadeYAvisa();

    void ficheroEnCp1252ConCRLF();
    void cargarFichero_data();
    void cargarFichero();
    void cargarFicheroInexistente();

    void logSeConservaEntreEjecuciones();
    void activarLogDuranteLaEjecucionConservaElFichero();
    void activarLogConFicheroInexistente();

    void limiteEnMemoria_data();
    void limiteEnMemoria();
    void limiteAlCargar();
    void limiteAlIncorporarFicheroAnterior();

    void fallosDeEscritura_data();
    void fallosDeEscritura();

    void mensajesAcotados_data();
    void mensajesAcotados();
    void limiteEnBytes();
    void guardarSoloAnadeLasNuevas();
    void anadirConDiscoLleno();
    void ultimaLineaSinTerminar();
    void cargaDeFicheroGrande_data();
    void cargaDeFicheroGrande();
    void ficheroQueNoEsNormal();
    void sigkillAlGuardar();

private:
    QString ruta(const QString& nombre) const { return dir_->filePath(nombre); }
    std::unique_ptr<QTemporaryDir> dir_; // a fresh folder per test
};

void TstRegistro::lineaConLaFechaYHoraDeAhora() {
    const QString mensaje = QStringLiteral(" Obteniendo IP pública");
    const QDateTime antes = QDateTime::currentDateTime();
    const QString linea = RegistroSucesos::lineaSuceso(mensaje);
    const QDateTime despues = QDateTime::currentDateTime();

    // The line must be the PC's date and time of some second within the call.
    QStringList posibles;
    for (QDateTime t = antes.addMSecs(-antes.time().msec()); t <= despues; t = t.addSecs(1)) {
        posibles << texto::fechaCorta(t.date()) + QStringLiteral(" - ") +
                        texto::horaLarga(t.time()) + mensaje;
    }
    QVERIFY2(posibles.contains(linea),
             qPrintable(linea + QStringLiteral(" | ") + posibles.join(QStringLiteral(" | "))));
    // Date first; one blank between the time and the message.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\S.* - \\S.*\\S Obteniendo IP pública$"))
                 .match(linea)
                 .hasMatch(),
             qPrintable(linea));
    QVERIFY(!linea.contains(QStringLiteral("  ")));
}

// Locale-dependent shape of a line, checked in a child process started with LC_ALL set (the
// PC's formats are read once per process).
void TstRegistro::lineaSegunLocalidad_data() {
    QTest::addColumn<QString>("localidad");
    QTest::addColumn<QString>("forma");
    QTest::newRow("es_ES") << "es_ES.UTF-8"
                           << "^\\d{1,2}/\\d{1,2}/\\d{4} - \\d{1,2}:\\d\\d:\\d\\d Obteniendo IP "
                              "pública$";
    QTest::newRow("en_US") << "en_US.UTF-8"
                           << "^\\d{1,2}/\\d{1,2}/\\d{4} - \\d{1,2}:\\d\\d:\\d\\d [AP]M Obteniendo "
                              "IP pública$";
    QTest::newRow("de_DE") << "de_DE.UTF-8"
                           << "^\\d\\d\\.\\d\\d\\.\\d{4} - \\d\\d:\\d\\d:\\d\\d Obteniendo IP "
                              "pública$";
    QTest::newRow("fr_FR") << "fr_FR.UTF-8"
                           << "^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d Obteniendo IP "
                              "pública$";
    // No formats of the machine's own: the Spanish ones, as the program's texts.
    const char* espanola =
        "^\\d{1,2}/\\d{1,2}/\\d{4} - \\d{1,2}:\\d\\d:\\d\\d Obteniendo IP pública$";
    QTest::newRow("C") << "C" << espanola;
    QTest::newRow("POSIX") << "POSIX" << espanola;
    QTest::newRow("C.UTF-8") << "C.UTF-8" << espanola;
}

void TstRegistro::lineaSegunLocalidad() {
    QFETCH(QString, localidad);
    QFETCH(QString, forma);
    QProcess hijo;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("LC_ALL"), localidad);
    entorno.remove(QStringLiteral("LANGUAGE"));
    hijo.setProcessEnvironment(entorno);
    hijo.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--linea"), QStringLiteral(" Obteniendo IP pública")});
    QVERIFY(hijo.waitForFinished(30000));
    QCOMPARE(hijo.exitCode(), 0);
    const QString linea = QString::fromUtf8(hijo.readAllStandardOutput()).trimmed();
    QVERIFY2(QRegularExpression(forma).match(linea).hasMatch(), qPrintable(linea));
}

void TstRegistro::registrarAnadeYAvisa() {
    RegistroSucesos log;
    QSignalSpy aviso(&log, &RegistroSucesos::lineaAnadida);
    log.registrarSuceso(QStringLiteral(" Uno"));
    log.registrarSuceso(QStringLiteral(" Dos"));
    QCOMPARE(log.numeroLineas(), 2);
    const QStringList l = log.lineas();
    QCOMPARE(mensajeDe(l.at(0)), QStringLiteral(" Uno"));
    QCOMPARE(mensajeDe(l.at(1)), QStringLiteral(" Dos"));
    QCOMPARE(aviso.count(), 2);
    QCOMPARE(aviso.at(0).at(0).toString(), l.at(0));
    QCOMPARE(aviso.at(1).at(0).toString(), l.at(1));
}

void TstRegistro::ficheroEnCp1252ConCRLF() {
    RegistroSucesos log;
    log.registrarSuceso(QStringLiteral(" Obteniendo IP pública"));
    log.registrarSuceso(QStringLiteral(" Señal € – fin"));
    const QString r = ruta(QStringLiteral("log.txt"));
    log.escribirFichero(r);
    const QByteArray datos = soporte::leerBytes(r);
    QCOMPARE(datos, soporte::bytesLog(log.lineas()));
    QVERIFY(datos.contains("IP p\xFA"
                           "blica\r\n"));
    QVERIFY(datos.contains(" Se\xF1"
                           "al \x80 \x96 fin\r\n"));
    QVERIFY(datos.endsWith("\r\n"));
    QCOMPARE(datos.count("\r\n"), 2);
    QCOMPARE(datos.count('\n'), 2);
}

void TstRegistro::cargarFichero_data() {
    QTest::addColumn<QByteArray>("datos");
    QTest::addColumn<QStringList>("esperadas");
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("sin fin de línea") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("mezcla") << QByteArray("a\rb\nc\r\nd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("líneas vacías")
        << QByteArray("a\r\n\r\nb\r\n\r\n") << QStringList{"a", "", "b", ""};
    QTest::newRow("LF CR son dos") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("vacío") << QByteArray() << QStringList{};
    QTest::newRow("cp1252") << QByteArray("IP p\xFA"
                                          "blica \x80\r\n")
                            << QStringList{QStringLiteral("IP pública €")};
}

void TstRegistro::cargarFichero() {
    QFETCH(QByteArray, datos);
    QFETCH(QStringList, esperadas);
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, datos);
    RegistroSucesos log;
    QSignalSpy aviso(&log, &RegistroSucesos::lineaAnadida);
    log.cargarFichero(r);
    QCOMPARE(log.lineas(), esperadas);
    QCOMPARE(log.numeroLineas(), esperadas.size());
    QCOMPARE(aviso.count(), 0);
    // Written back, each line gets its CRLF and nothing else changes.
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(esperadas));
}

void TstRegistro::cargarFicheroInexistente() {
    const QString r = ruta(QStringLiteral("no-existe.txt"));
    RegistroSucesos log;
    log.cargarFichero(r);
    QCOMPARE(log.numeroLineas(), 0);
    QVERIFY(!QFile::exists(r));
}

void TstRegistro::logSeConservaEntreEjecuciones() {
    const QString r = ruta(QStringLiteral("log.txt"));
    QStringList primera;
    {
        RegistroSucesos log;
        log.cargarFichero(r);
        log.registrarSuceso(QStringLiteral(" Primera ejecución 1"));
        log.registrarSuceso(QStringLiteral(" Primera ejecución 2"));
        log.escribirFichero(r);
        log.registrarSuceso(QStringLiteral(" Primera ejecución 3"));
        log.escribirFichero(r);
        primera = log.lineas();
    }
    QCOMPARE(primera.size(), 3);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(primera));
    {
        RegistroSucesos log;
        log.cargarFichero(r);
        QCOMPARE(log.lineas(), primera);
        log.registrarSuceso(QStringLiteral(" Segunda ejecución"));
        log.escribirFichero(r);
        log.escribirFichero(r);
        const QStringList todas = log.lineas();
        QCOMPARE(todas.size(), 4);
        QCOMPARE(todas.mid(0, 3), primera);
        QCOMPARE(mensajeDe(todas.at(3)), QStringLiteral(" Segunda ejecución"));
        QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(todas));
    }
}

void TstRegistro::activarLogDuranteLaEjecucionConservaElFichero() {
    const QString r = ruta(QStringLiteral("log.txt"));
    const QStringList anteriores{QStringLiteral("01/01/2020 - 10:00:00 Antes 1"),
                                 QStringLiteral("01/01/2020 - 10:00:01 Antes ú")};
    soporte::escribirBytes(r, soporte::bytesLog(anteriores));

    // Started with the option off: nothing loaded, lines appended all the same.
    RegistroSucesos log;
    log.registrarSuceso(QStringLiteral(" Con la opción apagada"));
    log.registrarSuceso(QStringLiteral(" Opción encendida"));
    const QStringList deEstaEjecucion = log.lineas();

    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(anteriores + deEstaEjecucion));
    QCOMPARE(log.lineas(), anteriores + deEstaEjecucion);

    // Later saves write the memory only: the earlier lines appear once.
    log.registrarSuceso(QStringLiteral(" Después"));
    log.escribirFichero(r);
    log.escribirFichero(r);
    const QStringList todas = log.lineas();
    QCOMPARE(todas.size(), 5);
    QCOMPARE(todas.mid(0, 4), anteriores + deEstaEjecucion);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(todas));

    // Loaded at start-up: the first save does not add the file a second time.
    RegistroSucesos siguiente;
    siguiente.cargarFichero(r);
    siguiente.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(todas));
}

void TstRegistro::activarLogConFicheroInexistente() {
    const QString r = ruta(QStringLiteral("log.txt"));
    RegistroSucesos log;
    log.registrarSuceso(QStringLiteral(" Uno"));
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
    // A file that turns up afterwards (e.g. saved from the viewer) is overwritten, not merged.
    soporte::escribirBytes(r, "ajena\r\n");
    log.escribirFichero(r);
    QCOMPARE(log.numeroLineas(), 1);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
}

void TstRegistro::limiteEnMemoria_data() {
    QTest::addColumn<int>("maximo");
    QTest::addColumn<int>("anadidas");
    QTest::newRow("10 de 25") << 10 << 25;
    QTest::newRow("10 de 1000") << 10 << 1000;
    QTest::newRow("1 de 7") << 1 << 7;
    QTest::newRow("100 de 100") << 100 << 100;
    QTest::newRow("100 de 40") << 100 << 40;
    QTest::newRow("0 es 1") << 0 << 3;
}

void TstRegistro::limiteEnMemoria() {
    QFETCH(int, maximo);
    QFETCH(int, anadidas);
    RegistroSucesos log(nullptr, maximo);
    const int limite = std::max(1, maximo);
    QCOMPARE(log.maximoLineas(), limite);
    QSignalSpy aviso(&log, &RegistroSucesos::lineaAnadida);
    // The log grows a quarter past its bound (at least one line), then goes back to it.
    const int holgura = std::max(1, limite / 4);
    int esperadas = 0;
    for (int i = 1; i <= anadidas; ++i) {
        log.registrarSuceso(QStringLiteral(" Suceso %1").arg(i));
        esperadas = esperadas + 1 > limite + holgura ? limite : esperadas + 1;
        QCOMPARE(log.numeroLineas(), esperadas);
    }
    QCOMPARE(aviso.count(), anadidas);
    const QStringList l = log.lineas();
    const int quedan = esperadas;
    QCOMPARE(l.size(), quedan);
    for (int i = 0; i < quedan; ++i) {
        QCOMPARE(mensajeDe(l.at(i)), QStringLiteral(" Suceso %1").arg(anadidas - quedan + 1 + i));
    }
    const QString r = ruta(QStringLiteral("log.txt"));
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(l));
}

void TstRegistro::limiteAlCargar() {
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, soporte::bytesLog(numeradas(QStringLiteral("Línea"), 1, 25)));
    RegistroSucesos log(nullptr, 10);
    log.cargarFichero(r);
    QCOMPARE(log.lineas(), numeradas(QStringLiteral("Línea"), 16, 25));
    log.registrarSuceso(QStringLiteral(" Nueva"));
    const QStringList l = log.lineas();
    QCOMPARE(l.size(), 11);
    QCOMPARE(l.mid(0, 10), numeradas(QStringLiteral("Línea"), 16, 25));
    QCOMPARE(mensajeDe(l.at(10)), QStringLiteral(" Nueva"));
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(l));
}

void TstRegistro::limiteAlIncorporarFicheroAnterior() {
    const QString r = ruta(QStringLiteral("log.txt"));
    const QStringList anteriores = numeradas(QStringLiteral("Antes"), 1, 25);

    // Room for part of the earlier file: its newest lines go in front.
    soporte::escribirBytes(r, soporte::bytesLog(anteriores));
    RegistroSucesos log(nullptr, 10);
    for (int i = 1; i <= 4; ++i) {
        log.registrarSuceso(QStringLiteral(" Nueva %1").arg(i));
    }
    const QStringList nuevas = log.lineas();
    log.escribirFichero(r);
    QCOMPARE(log.lineas(), numeradas(QStringLiteral("Antes"), 20, 25) + nuevas);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));

    // No room: this run's newest lines fill the file.
    soporte::escribirBytes(r, soporte::bytesLog(anteriores));
    RegistroSucesos lleno(nullptr, 10);
    for (int i = 1; i <= 30; ++i) {
        lleno.registrarSuceso(QStringLiteral(" Nueva %1").arg(i));
    }
    const QStringList propias = lleno.lineas();
    lleno.escribirFichero(r);
    QCOMPARE(lleno.lineas(), propias);
    QVERIFY(propias.size() >= 10);
    QCOMPARE(mensajeDe(propias.at(0)), QStringLiteral(" Nueva %1").arg(30 - propias.size() + 1));
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(propias));
}

void TstRegistro::fallosDeEscritura_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("carpeta que es un fichero") << "padre-fichero";
    QTest::newRow("nombre al límite") << "nombre-largo";
    QTest::newRow("ruta que es una carpeta") << "carpeta";
}

void TstRegistro::fallosDeEscritura() {
    QFETCH(QString, caso);
    QByteArray viejo("01/01/2020 - 10:00:00 Anterior\r\n");
    QString r;
    QString testigo; // a file that must come out unchanged
    if (caso == QLatin1String("padre-fichero")) {
        testigo = ruta(QStringLiteral("no-carpeta"));
        soporte::escribirBytes(testigo, viejo);
        r = testigo + QStringLiteral("/log.txt");
    } else if (caso == QLatin1String("nombre-largo")) {
        // The name fits, but the temporary name of the atomic replace does not, so the commit
        // fails even for root after the old file was read. Its last line has no end, so the
        // save must rewrite it rather than append.
        testigo = ruta(QString(250, QLatin1Char('l')));
        viejo.chop(2);
        soporte::escribirBytes(testigo, viejo);
        r = testigo;
    } else {
        r = ruta(QStringLiteral("carpeta"));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("carpeta")));
    }

    RegistroSucesos log;
    log.registrarSuceso(QStringLiteral(" Nueva"));
    try {
        log.escribirFichero(r);
        QFAIL("no error raised");
    } catch (const ErrorPellumbra& e) {
        QCOMPARE(e.clase(), QStringLiteral("EEscrituraLog"));
        QVERIFY2(e.mensaje().contains(r), qPrintable(e.mensaje()));
    }
    try {
        RegistroSucesos::escribirLineas(r, {QStringLiteral("x")});
        QFAIL("no error raised");
    } catch (const ErrorPellumbra& e) {
        QCOMPARE(e.clase(), QStringLiteral("EEscrituraLog"));
    }
    if (!testigo.isEmpty()) {
        QCOMPARE(soporte::leerBytes(testigo), viejo);
    } else {
        QVERIFY(QFileInfo(r).isDir());
    }
    // The log in memory is still there for the next save.
    QCOMPARE(mensajeDe(log.lineas().constLast()), QStringLiteral(" Nueva"));
}

// Each logged line is bounded: a long value is cut with a mark, a line break cannot split it.
void TstRegistro::mensajesAcotados_data() {
    QTest::addColumn<QString>("mensaje");
    QTest::addColumn<QString>("esperado");
    const int n = RegistroSucesos::maximoMensaje;
    const QString marca = RegistroSucesos::marcaCorte;
    QTest::newRow("corto") << " Obteniendo IP pública"
                           << " Obteniendo IP pública";
    const QString largo = QStringLiteral(" ") + QString(n + 10, u'9');
    QTest::newRow("justo el máximo") << largo.left(n) << largo.left(n);
    QTest::newRow("uno más") << largo.left(n + 1) << largo.left(n) + marca;
    QTest::newRow("90 KB de línea de estado")
        << QStringLiteral(
               " Error al obtener IP de http://x/: [EErrorProtocoloHTTP] HTTP/1.1 500 ") +
               QString(90 * 1024, u'x')
        << (QStringLiteral(
                " Error al obtener IP de http://x/: [EErrorProtocoloHTTP] HTTP/1.1 500 ") +
            QString(n, u'x'))
                   .left(n) +
               marca;
    QTest::newRow("saltos de línea") << " uno\r\ndos\rtres\ncuatro"
                                     << " uno  dos tres cuatro";
    // What a terminal would act on is shown, not sent: C0, DEL and the C1 controls.
    QTest::newRow("secuencias de terminal")
        << QStringLiteral(" HTTP/1.1 500 \x1b]0;victima\x07x\x1b[2J\x7f\t\u009b6n\u0085")
        << QStringLiteral(" HTTP/1.1 500 \\x1B]0;victima\\x07x\\x1B[2J\\x7F\\x09\\x9B6n\\x85");
    // Windows-1252's own letters in 0x80-0x9F stay as they are.
    QTest::newRow("letras de cp1252")
        << QStringLiteral(" 5 € … ‰ “x” Ÿ") << QStringLiteral(" 5 € … ‰ “x” Ÿ");
    // Text escaped by its writer (the IP server's \xNN and \\) goes through unchanged.
    QTest::newRow("ya escapado") << QStringLiteral(" Comando: HOLA\\x0D\\x0A\\x01\\\\")
                                 << QStringLiteral(" Comando: HOLA\\x0D\\x0A\\x01\\\\");
    // An escape never gets split by the cut.
    QTest::newRow("escape en el corte")
        << largo.left(n - 2) + QStringLiteral("\x1b") << largo.left(n - 2) + marca;
    QTest::newRow("escape justo antes del corte") << largo.left(n - 4) + QStringLiteral("\x1b")
                                                  << largo.left(n - 4) + QStringLiteral("\\x1B");
}

void TstRegistro::mensajesAcotados() {
    QFETCH(QString, mensaje);
    QFETCH(QString, esperado);
    RegistroSucesos log;
    log.registrarSuceso(mensaje);
    QCOMPARE(log.numeroLineas(), 1);
    QCOMPARE(mensajeDe(log.lineas().at(0)), esperado);
    const QString r = ruta(QStringLiteral("log.txt"));
    log.escribirFichero(r);
    RegistroSucesos leido;
    leido.cargarFichero(r);
    QCOMPARE(leido.lineas(), log.lineas());
}

// Long lines hit the bound in bytes long before the bound in lines; memory and file stay
// within it.
void TstRegistro::limiteEnBytes() {
    const qint64 maximo = 4096;
    RegistroSucesos log(nullptr, 100000, maximo);
    QCOMPARE(log.maximoBytes(), maximo);
    const QString r = ruta(QStringLiteral("log.txt"));
    for (int i = 0; i < 300; ++i) {
        log.registrarSuceso(QStringLiteral(" Suceso %1 ").arg(i) + QString(150, u'x'));
        QVERIFY2(log.bytesLineas() <= maximo + maximo / 4, qPrintable(QString::number(i)));
        if (i % 7 == 0) {
            log.escribirFichero(r);
            QCOMPARE(QFileInfo(r).size(), log.bytesLineas());
        }
    }
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
    QVERIFY(log.numeroLineas() < 40);
    QVERIFY(mensajeDe(log.lineas().constLast()).startsWith(QStringLiteral(" Suceso 299 ")));
}

// A save writes only the lines added since the last one; the file is replaced only when the
// log was trimmed. Its content always equals the log's.
void TstRegistro::guardarSoloAnadeLasNuevas() {
    const QString r = ruta(QStringLiteral("log.txt"));
    RegistroSucesos log(nullptr, 8); // trims at 11 lines back to 8
    log.registrarSuceso(QStringLiteral(" Primera"));
    log.escribirFichero(r);
    auto inodo = [&] {
        return ficheroAtomico::identidad(r).value_or(ficheroAtomico::Identidad{}).inodo;
    };
    quint64 actual = inodo();
    int reescrituras = 0;
    for (int i = 0; i < 40; ++i) {
        const int antes = log.numeroLineas();
        log.registrarSuceso(QStringLiteral(" Suceso %1").arg(i));
        const bool recortado = log.numeroLineas() <= antes;
        log.escribirFichero(r);
        QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
        const quint64 ahora = inodo();
        QCOMPARE(ahora != actual, recortado);
        reescrituras += ahora != actual;
        actual = ahora;
    }
    QCOMPARE(reescrituras, 11); // 41 lines: trimmed at the 11th and every third one after
    // Nothing new: the file is not touched at all.
    const auto id = ficheroAtomico::identidad(r);
    log.escribirFichero(r);
    QCOMPARE(ficheroAtomico::identidad(r), id);

    // After a restart the first save appends as well.
    RegistroSucesos siguiente(nullptr, 8);
    siguiente.cargarFichero(r);
    QCOMPARE(siguiente.lineas(), log.lineas());
    siguiente.registrarSuceso(QStringLiteral(" Tras reiniciar"));
    siguiente.escribirFichero(r);
    QCOMPARE(ficheroAtomico::identidad(r)->inodo, actual);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(siguiente.lineas()));
}

// An append that finds the disk full is reported and leaves the file as it was; the next save
// writes everything.
void TstRegistro::anadirConDiscoLleno() {
    const QString r = ruta(QStringLiteral("log.txt"));
    RegistroSucesos log;
    for (int i = 0; i < 20; ++i) {
        log.registrarSuceso(QStringLiteral(" Antes %1").arg(i));
    }
    log.escribirFichero(r);
    const QByteArray antes = soporte::leerBytes(r);
    for (int i = 0; i < 100; ++i) {
        log.registrarSuceso(QStringLiteral(" Después %1").arg(i));
    }
    {
        soporte::LimiteTamano limite(antes.size() + 100);
        QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, log.escribirFichero(r));
        QCOMPARE(soporte::leerBytes(r), antes);
    }
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
}

// A save killed in the middle of an append leaves the earlier lines and part of a last one:
// that part is loaded as a line and the first save writes the file whole.
void TstRegistro::ultimaLineaSinTerminar() {
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, "01/01/2020 - 10:00:00 Uno\r\n01/01/2020 - 10:00:01 Do");
    RegistroSucesos log;
    log.cargarFichero(r);
    QCOMPARE(log.lineas(), (QStringList{QStringLiteral("01/01/2020 - 10:00:00 Uno"),
                                        QStringLiteral("01/01/2020 - 10:00:01 Do")}));
    log.registrarSuceso(QStringLiteral(" Tres"));
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
    QCOMPARE(log.numeroLineas(), 3);
}

// A huge file: only its newest lines are read, within both bounds, whole lines only.
void TstRegistro::cargaDeFicheroGrande_data() {
    QTest::addColumn<int>("maximoLineas");
    QTest::addColumn<int>("maximoBytes");
    QTest::addColumn<int>("esperadas");
    // Lines "Línea N" of 14 bytes with CRLF for N of 6 digits.
    QTest::newRow("manda el número de líneas") << 50 << 100000 << 50;
    QTest::newRow("mandan los bytes") << 100000 << 1400 << 100;
    QTest::newRow("mandan los bytes, corte a mitad de línea") << 100000 << 1406 << 100;
}

void TstRegistro::cargaDeFicheroGrande() {
    QFETCH(int, maximoLineas);
    QFETCH(int, maximoBytes);
    QFETCH(int, esperadas);
    const QString r = ruta(QStringLiteral("log.txt"));
    const int total = 200000;
    soporte::escribirBytes(
        r, soporte::bytesLog(numeradas(QStringLiteral("Línea"), 100001, 100000 + total)));
    const QByteArray antes = soporte::leerBytes(r);
    RegistroSucesos log(nullptr, maximoLineas, maximoBytes);
    log.cargarFichero(r);
    QCOMPARE(log.lineas(),
             numeradas(QStringLiteral("Línea"), 100000 + total - esperadas + 1, 100000 + total));
    QCOMPARE(soporte::leerBytes(r), antes);
    // The file held more than the log: the first save rewrites it to the log's lines.
    log.registrarSuceso(QStringLiteral(" Nueva"));
    log.escribirFichero(r);
    QCOMPARE(soporte::leerBytes(r), soporte::bytesLog(log.lineas()));
}

// A log path that is a FIFO neither hangs the start nor gets replaced; the save says why.
void TstRegistro::ficheroQueNoEsNormal() {
    const QString r = ruta(QStringLiteral("log.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(r).constData(), 0600), 0);
    RegistroSucesos log;
    log.cargarFichero(r);
    QCOMPARE(log.numeroLineas(), 0);
    log.registrarSuceso(QStringLiteral(" Uno"));
    try {
        log.escribirFichero(r);
        QFAIL("no error raised");
    } catch (const ErrorPellumbra& e) {
        QCOMPARE(e.clase(), QStringLiteral("EEscrituraLog"));
        QVERIFY2(e.mensaje().contains(r), qPrintable(e.mensaje()));
    }
    QStringList lineas;
    QString error;
    QVERIFY(!RegistroSucesos::leerLineas(r, &lineas, &error));
    QVERIFY(!error.isEmpty());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(r).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

// Saves killed at random moments (appends and trims) never lose a line that a finished save
// wrote: the file is the earlier lines in order, perhaps followed by part of one line.
void TstRegistro::sigkillAlGuardar() {
    const QString r = ruta(QStringLiteral("log.txt"));
    QStringList confirmadas;
    for (int vuelta = 0; vuelta < 12; ++vuelta) {
        QProcess hijo;
        hijo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--guardar"), r});
        QVERIFY(hijo.waitForStarted(10000));
        // Once it has loaded the log and finished one save, kill it at a random moment.
        QByteArray salida;
        while (salida.count('\n') < 2 && hijo.waitForReadyRead(30000)) {
            salida += hijo.readAllStandardOutput();
        }
        QVERIFY(salida.count('\n') >= 2);
        QTest::qSleep(int(QRandomGenerator::global()->bounded(50)));
        hijo.kill();
        QVERIFY(hijo.waitForFinished(10000));
        // What the child reported as saved before it died must be in the file, in order.
        salida += hijo.readAllStandardOutput();
        const QList<QByteArray> informadas = salida.split('\n');
        for (const QByteArray& n : informadas) {
            if (!n.isEmpty() && n != "listo") {
                confirmadas.append(QString::fromLatin1(n));
            }
        }
        QStringList lineas;
        QVERIFY(RegistroSucesos::leerLineas(r, &lineas));
        const QStringList mensajes = [&] {
            QStringList m;
            for (const QString& l : lineas) {
                m << mensajeDe(l);
            }
            return m;
        }();
        // The confirmed lines still held (trims drop the oldest) are a run up to the newest
        // one, in the order they were written.
        qsizetype anterior = -1;
        bool dentro = false;
        for (const QString& c : confirmadas) {
            const qsizetype donde = mensajes.indexOf(c);
            if (donde < 0) {
                QVERIFY2(!dentro, qPrintable(QStringLiteral("lost: ") + c));
                continue;
            }
            dentro = true;
            QVERIFY2(donde > anterior, qPrintable(c));
            anterior = donde;
        }
        QVERIFY(confirmadas.isEmpty() || mensajes.contains(confirmadas.constLast()));
        // A rewrite killed midway leaves its temporary file; the start-up clears it.
        ficheroAtomico::limpiarTemporales(r);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
    }
    qInfo("%lld saves confirmed by the killed children", qint64(confirmadas.size()));
    QVERIFY(!confirmadas.isEmpty());
}

// "--linea MESSAGE" prints the line that would be appended now (used with LC_ALL set).
int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], "--guardar") == 0) {
        // Loads the log, then appends and saves until killed, saying which line each finished
        // save wrote. A small bound makes every third save a trim.
        QCoreApplication app(argc, argv);
        const QString r = QFile::decodeName(argv[2]);
        RegistroSucesos log(nullptr, 10);
        log.cargarFichero(r);
        std::puts("listo");
        std::fflush(stdout);
        for (int i = 0;; ++i) {
            const QString m =
                QStringLiteral(" %1 %2 fin").arg(QCoreApplication::applicationPid()).arg(i);
            log.registrarSuceso(m);
            log.escribirFichero(r);
            const QByteArray hecho = m.toLatin1() + '\n';
            std::fwrite(hecho.constData(), 1, size_t(hecho.size()), stdout);
            std::fflush(stdout);
        }
    }
    if (argc == 3 && qstrcmp(argv[1], "--linea") == 0) {
        QCoreApplication app(argc, argv);
        const QByteArray s = RegistroSucesos::lineaSuceso(QString::fromUtf8(argv[2])).toUtf8();
        std::fwrite(s.constData(), 1, s.size(), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TstRegistro t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_registro.moc"
