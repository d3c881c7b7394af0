// Splitting the parameter template and starting a real program with it, never through a shell.
#include "EjecucionFichero.h"
#include "Errores.h"
#include "Registro.h"

#include <QFileInfo>
#include <cerrno>

// Each test calls the launch functions directly, with no window; the ones that start a program
// build a Registro first, whose constructor puts PELLUMBRA_REGISTRO into this process's
// environment so that the recorder started from here knows where to write.
class TstEjecucion : public QObject {
    Q_OBJECT

private slots:
    // The rows trace the splitting rules: blanks separate arguments, double quotes group blanks
    // into one argument and are removed, and the IP replaces a marker without being split or
    // unquoted itself.
    void argumentos_data() {
        QTest::addColumn<QString>("plantilla");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("esperados");
        QTest::newRow("una vez") << "/v:<<<IP>>>:3389 /f"
                                 << "10.0.0.7" << QStringList{"/v:10.0.0.7:3389", "/f"};
        // Only the first marker in the whole template is replaced; the second one reaches the
        // program literally.
        QTest::newRow("dos veces, solo la primera")
            << "<<<IP>>> -via <<<IP>>>"
            << "10.0.0.7" << QStringList{"10.0.0.7", "-via", "<<<IP>>>"};
        // The marker is matched case-sensitively, so the lowercase one stays, and a run of two
        // blanks yields no empty argument between "-a" and "-b".
        QTest::newRow("sin marcador") << "-a  -b <<<ip>>>"
                                      << "10.0.0.7" << QStringList{"-a", "-b", "<<<ip>>>"};
        QTest::newRow("IP vacía dentro") << "/v:<<<IP>>>:3389 /f"
                                         << "" << QStringList{"/v::3389", "/f"};
        // An argument that the empty IP leaves empty is dropped, while "/v::3389" in the row above
        // keeps its surrounding text.
        QTest::newRow("IP vacía sola") << "-FullScreen <<<IP>>>"
                                       << "" << QStringList{"-FullScreen"};
        QTest::newRow("comillas y blancos")
            << "\"C:\\Mis documentos\\equipo remoto.rdp\" -t \"dos  blancos\" /v:<<<IP>>>"
            << "1.2.3.4"
            << QStringList{"C:\\Mis documentos\\equipo remoto.rdp", "-t", "dos  blancos",
                           "/v:1.2.3.4"};
        // The IP's blanks and quotes stay inside the one argument that held the marker; they never
        // start new arguments.
        QTest::newRow("la IP no parte argumentos")
            << "-FullScreen <<<IP>>>"
            << "1.2.3.4 --otro \"x\"" << QStringList{"-FullScreen", "1.2.3.4 --otro \"x\""};
        // An empty template gives an empty list, not one empty argument.
        QTest::newRow("vacía") << ""
                               << "1.2.3.4" << QStringList{};
    }
    void argumentos() {
        QFETCH(QString, plantilla);
        QFETCH(QString, ip);
        QFETCH(QStringList, esperados);
        QCOMPARE(lanzamiento::argumentos(plantilla, ip), esperados);
    }

    // Both '/' and '\\' act as separators, so the Windows path still yields its last part; a bare
    // name comes back unchanged.
    void nombreFichero_data() {
        QTest::addColumn<QString>("fichero");
        QTest::addColumn<QString>("nombre");
        QTest::newRow("ruta") << "/usr/bin/xfreerdp"
                              << "xfreerdp";
        QTest::newRow("windows") << "C:\\Archivos de programa\\Radmin\\radmin.exe"
                                 << "radmin.exe";
        QTest::newRow("desnudo") << "vncviewer"
                                 << "vncviewer";
    }
    void nombreFichero() {
        QFETCH(QString, fichero);
        QFETCH(QString, nombre);
        QCOMPARE(lanzamiento::nombreFichero(fichero), nombre);
    }

    // The program receives exactly the arguments; shell metacharacters in them run nothing.
    void iniciaElProgramaSinShell_data() {
        QTest::addColumn<QString>("plantilla");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("esperados");
        QTest::newRow("comillas y blancos")
            << "\"uno dos\" tres /v:<<<IP>>>:3389"
            << "10.0.0.7" << QStringList{"uno dos", "tres", "/v:10.0.0.7:3389"};
        // Under a shell, ';' would end the argument and run touch in the current folder, creating
        // HUELLA there.
        QTest::newRow("punto y coma")
            << "-FullScreen <<<IP>>>"
            << "1.2.3.4;touch HUELLA" << QStringList{"-FullScreen", "1.2.3.4;touch HUELLA"};
        // "$()", backticks and '|' would each run touch under a shell; here the whole string
        // arrives as a single argument.
        QTest::newRow("sustitución")
            << "<<<IP>>> x"
            << "$(touch HUELLA)`touch HUELLA`|touch HUELLA"
            << QStringList{"$(touch HUELLA)`touch HUELLA`|touch HUELLA", "x"};
        // Metacharacters in the template are split only at blanks, so "&&" and "a;touch" arrive as
        // plain arguments.
        QTest::newRow("en el parámetro")
            << "a;touch HUELLA && touch HUELLA <<<IP>>>"
            << "1.2.3.4" << QStringList{"a;touch", "HUELLA", "&&", "touch", "HUELLA", "1.2.3.4"};
    }
    void iniciaElProgramaSinShell() {
        QFETCH(QString, plantilla);
        QFETCH(QString, ip);
        QFETCH(QStringList, esperados);
        Registro registro;
        const QString previa = QDir::currentPath();
        QVERIFY(QDir::setCurrent(registro.carpeta())); // where a shell would have left its mark
        lanzamiento::ejecutar(Registro::programa(), lanzamiento::argumentos(plantilla, ip));
        // esperar() only sees the file once the recorder has renamed it from its temporary name,
        // so the list read is complete.
        const auto recibidos = registro.esperar();
        // The folder is restored before any check can fail, so a failing row does not leave later
        // tests running inside the recorder's temporary folder.
        QDir::setCurrent(previa);
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, esperados);
        QVERIFY(!QFile::exists(QDir(registro.carpeta()).filePath(QStringLiteral("HUELLA"))));
    }

    // A bare name is found on the search path; a document goes to the desktop's handler.
    void nombreEnElPathYDocumentos() {
        Registro registro;
        QTemporaryDir bin;
        // Two links to the recorder: "mi-cliente" must be found through PATH, and "xdg-open"
        // catches the document launch below, so both cases land in the same recorder.
        QVERIFY(QFile::link(Registro::programa(), bin.filePath(QStringLiteral("mi-cliente"))));
        QVERIFY(QFile::link(Registro::programa(), bin.filePath(QStringLiteral("xdg-open"))));
        const QByteArray path = qgetenv("PATH");
        // The new folder goes first so its names win over any system program of the same name; the
        // ':' separator ties this test to Unix-like search paths.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

        lanzamiento::ejecutar(QStringLiteral("mi-cliente"), {QStringLiteral("-x")});
        auto recibidos = registro.esperar();
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, QStringList{QStringLiteral("-x")});

        // Removing the first file keeps the next esperar() from returning the earlier arguments.
        registro.olvidar();
        const QString documento = bin.filePath(QStringLiteral("equipo.rdp"));
        QFile f(documento);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("full address:s:10.0.0.7\n");
        f.close();
        // The "/no-se-usa" argument must not arrive: for a document only the document's own path
        // reaches the opener.
        lanzamiento::ejecutar(documento, {QStringLiteral("/no-se-usa")});
        recibidos = registro.esperar();
        // PATH is restored before the checks so a failure does not leave the temporary folder on
        // the search path of later tests.
        qputenv("PATH", path);
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, QStringList{documento});
    }

    // A file that does not exist: the system's error code and text.
    void ficheroInexistente_data() {
        QTest::addColumn<QString>("fichero");
        QTest::newRow("ruta") << "/no/existe/cliente";
        QTest::newRow("desnudo") << "cliente-que-no-existe-en-el-path";
        // An empty name is reported exactly like a missing one, with the same code.
        QTest::newRow("vacío") << "";
    }
    void ficheroInexistente() {
        QFETCH(QString, fichero);
        try {
            // Failure is reported by throwing ErrorPellumbra; returning normally fails the row.
            lanzamiento::ejecutar(fichero, {});
            QFAIL("no error");
        } catch (const ErrorPellumbra& e) {
            QCOMPARE(e.clase(), QStringLiteral("EOSError"));
            QVERIFY2(e.mensaje().startsWith(QStringLiteral("Error del sistema. Código: 2.\n")),
                     qPrintable(e.mensaje()));
            // The prefix "Error del sistema. Código: 2.\n" is 30 characters, so a size above 30
            // proves the system's text after the newline is not empty.
            QVERIFY(e.mensaje().size() > 30);
        }
    }

    // A file marked as a program that the system cannot run: its code and text too.
    void programaQueNoArranca() {
        QTemporaryDir dir;
        const QString ruta = dir.filePath(QStringLiteral("roto"));
        QFile f(ruta);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("esto no es un programa\n");
        f.close();
        // With the owner's execute bit set but plain text inside, the system refuses to run the
        // file, so the code in the message is ENOEXEC rather than the one for a missing file.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        try {
            lanzamiento::ejecutar(ruta, {});
            QFAIL("no error");
        } catch (const ErrorPellumbra& e) {
            QVERIFY2(e.mensaje().startsWith(
                         QStringLiteral("Error del sistema. Código: %1.\n").arg(ENOEXEC)),
                     qPrintable(e.mensaje()));
        }
    }
};

QTEST_MAIN(TstEjecucion)
#include "tst_ejecucion.moc"
