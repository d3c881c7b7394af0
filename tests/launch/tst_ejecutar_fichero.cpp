// The remote launch window: its settings, the launch sequence with a real started program,
// its failures, and the start-up path through the main window and the real program.
#include "../app/Fixture.h"
#include "Cifrado.h"
#include "Registro.h"
#include "Soporte.h"
#include "UnidadEjecutarFichero.h"
#include "UnidadProgreso.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace {
// Section of the settings file holding every launch key used below; the window and the start-up
// both read from it.
const QString sec = QStringLiteral("Ejecutar fichero");

// Scans every top-level widget, so the progress window is found whoever owns it; one that is
// hidden or already destroyed counts as gone.
bool hayProgreso() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<TformProgreso*>(w) && w->isVisible()) {
            return true;
        }
    }
    return false;
}
} // namespace

// Each test gets a fresh EntornoPrueba and Tmd from init() and loses them in cleanup(), so no
// settings file or window state carries over between tests.
class TstEjecutarFichero : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;
    // Passed by reference to every window crear() builds, so it must outlive them; the windows are
    // locals of each test and go before cleanup().
    std::unique_ptr<Tmd> md_;
    // Collects each status text the window sends through its callback, so a test can see whether a
    // launch reported anything without a main window.
    QStringList estadosPrincipal_;

    std::unique_ptr<TformEjecutarFichero> crear() {
        return std::make_unique<TformEjecutarFichero>(
            e_->rutas().ini, *md_, [this](const QString& t) { estadosPrincipal_ << t; });
    }

    // The launch keys for the recorder with this template and IP.
    void prepararLanzamiento(const QString& plantilla, const QString& ip = QString()) {
        // The window loads these keys when it is built, so this must run before crear() for them
        // to take effect.
        FicheroIni ini = e_->ini();
        ini.escribirTexto(sec, QStringLiteral("Fichero"), Registro::programa());
        ini.escribirTexto(sec, QStringLiteral("Parámetros"), plantilla);
        // An empty ip writes an empty stored IP, which is what keeps the IP group hidden in a new
        // window.
        ini.escribirTexto(sec, QStringLiteral("Última IP obtenida"), ip);
    }

private slots:
    void init() {
        e_ = std::make_unique<EntornoPrueba>();
        md_ = std::make_unique<Tmd>();
        estadosPrincipal_.clear();
        // ConfiguracionGlobal is process-wide; resetting it here keeps a cerrarTrasEjecutar set by
        // one test from leaking into the next one's checks.
        ConfiguracionGlobal = DatosConfiguracion();
    }
    void cleanup() {
        // The Tmd is released before the environment that owns the settings file and paths.
        md_.reset();
        e_.reset();
    }

    void valoresPorDefecto() {
        auto w = crear();
        QCOMPARE(w->windowTitle(), QStringLiteral("Ejecutar fichero con IP como parámetro"));
        QCOMPARE(w->txtFichero->text(), QStringLiteral("xfreerdp"));
        QCOMPARE(w->txtParametros->text(), QStringLiteral("/v:<<<IP>>>:3389 /f"));
        QCOMPARE(w->txtPuerto->text(), QStringLiteral("3306"));
        QVERIFY(w->opObtenerIPSBD->isChecked());
        QVERIFY(!w->opObtenerIPPCRemoto->isChecked());
        // The remote-PC source is both unchecked and disabled, leaving the database server as the
        // only IP source offered.
        QVERIFY(!w->opObtenerIPPCRemoto->isEnabled());
        QVERIFY(w->opUsuarioDefecto->isHidden());
        // The IP group starts hidden because no stored IP exists yet in a fresh environment.
        QVERIFY(w->gIP->isHidden());
        QCOMPARE(w->paginas->currentIndex(), 0);
        QCOMPARE(w->paginas->tabText(0), QStringLiteral("Configuración"));
        QVERIFY(w->bEjecutar->isDefault());
        QVERIFY(estadosPrincipal_.isEmpty()); // no launch without "Ejecutar directamente"
    }

    // Closing writes the eighteen keys (passwords scrambled), never the two "Método" keys;
    // reopening shows them again, "Servidor BD" checked whatever it was left at.
    void clavesAlCerrarYReabrir() {
        {
            auto w = crear();
            w->txtFichero->setText(QStringLiteral("/opt/cliente"));
            w->txtParametros->setText(QStringLiteral("-x <<<IP>>>"));
            // Every option is turned on so each boolean key is written as true and can be told
            // apart from an unset default.
            for (QCheckBox* c : {w->opEjecutarInicio, w->opComprobarIP, w->opEjDirecta,
                                 w->opCerrarAplicacion, w->opObtenerIPAuto}) {
                c->setChecked(true);
            }
            w->txtUsuarioServidorBD->setText(QStringLiteral("ana"));
            w->txtContrasenaServidorBD->setText(QStringLiteral("clave ñ"));
            w->txtIPObtenida->setText(QStringLiteral("10.9.8.7"));
            w->txtIPServidor->setText(QStringLiteral("127.0.0.1"));
            w->txtPuerto->setText(QStringLiteral("3307"));
            w->txtBD->setText(QStringLiteral("corvelt"));
            w->txtTabla->setEditText(QStringLiteral("ip"));
            w->txtUsuarioBDIP->setText(QStringLiteral("lector"));
            w->txtContrasenaBDIP->setText(QStringLiteral("secreta"));
            w->txtProtocolo->setEditText(QStringLiteral("mysql-4.0"));
            // Left unchecked so the reopen check at the end shows this choice is not restored from
            // the file.
            w->opObtenerIPSBD->setChecked(false);
            // close() is what writes the keys; the window is destroyed at the end of the block,
            // before the file is read.
            w->close();
        }
        const FicheroIni ini = e_->ini();
        const QByteArray bytes = soporte::leerBytes(e_->rutas().ini);
        // The raw file is searched rather than the parsed keys, so a password stored in clear
        // under any key would be caught.
        QVERIFY(!bytes.contains("secreta"));
        QVERIFY(!bytes.contains("M\xe9todo"));
        // Key names cross the field names: the text of txtContrasenaServidorBD is stored under
        // "Contraseña IP" with the seed from semillaBD, and txtContrasenaBDIP's under "Contraseña
        // BD" with the seed from semillaConfiguracion.
        QCOMPARE(ini.leerCifrado(sec, QStringLiteral("Contraseña IP"), semillaBD(ini)),
                 QStringLiteral("clave ñ"));
        QCOMPARE(ini.leerCifrado(sec, QStringLiteral("Contraseña BD"), semillaConfiguracion(ini)),
                 QStringLiteral("secreta"));
        QCOMPARE(ini.leerTexto(sec, QStringLiteral("Puerto")), QStringLiteral("3307"));
        QVERIFY(
            ini.leerBooleano(sec, QStringLiteral("Cerrar aplicación al ejecutar fichero"), false));
        // The start-up reads its keys from the same place.
        DatosConfiguracion c;
        leerConfiguracion(ini, e_->rutas(), c);
        // opEjecutarInicio, opEjDirecta and opComprobarIP land in ejAbrirAlIniciar,
        // ejEjecutarDirectamente and ejComprobarIP respectively.
        QVERIFY(c.ejAbrirAlIniciar && c.ejEjecutarDirectamente && c.ejComprobarIP);
        QCOMPARE(c.ejFichero, QStringLiteral("/opt/cliente"));

        auto w = crear();
        QCOMPARE(w->txtFichero->text(), QStringLiteral("/opt/cliente"));
        QCOMPARE(w->txtParametros->text(), QStringLiteral("-x <<<IP>>>"));
        QVERIFY(w->opCerrarAplicacion->isChecked() && w->opObtenerIPAuto->isChecked());
        QCOMPARE(w->txtContrasenaServidorBD->text(), QStringLiteral("clave ñ"));
        QCOMPARE(w->txtContrasenaBDIP->text(), QStringLiteral("secreta"));
        // Both combo boxes are editable: text given with setEditText comes back as currentText
        // after the round trip.
        QCOMPARE(w->txtTabla->currentText(), QStringLiteral("ip"));
        QCOMPARE(w->txtProtocolo->currentText(), QStringLiteral("mysql-4.0"));
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("10.9.8.7"));
        QVERIFY(w->opObtenerIPSBD->isChecked());
        QVERIFY(w->lInfoProtocolo->text().isEmpty()); // only the user's change fills it
    }

    // "&Ejecutar": the recorder gets the template with the IP in place; the progress window
    // comes and goes.
    void ejecutar_data() {
        QTest::addColumn<QString>("plantilla");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("esperados");
        // As in the splitting tests, only the first marker is replaced, so the trailing "<<<IP>>>"
        // arrives literally.
        QTest::newRow("una vez") << "-v <<<IP>>>:3389 <<<IP>>>"
                                 << "10.1.2.3" << QStringList{"-v", "10.1.2.3:3389", "<<<IP>>>"};
        QTest::newRow("sin marcador") << "/f \"a b\""
                                      << "10.1.2.3" << QStringList{"/f", "a b"};
        QTest::newRow("IP vacía") << "/v:<<<IP>>>:3389"
                                  << "" << QStringList{"/v::3389"};
        // Would create HUELLA in the recorder's folder if the launch went through a shell; the
        // check after the launch looks for it there.
        QTest::newRow("metacaracteres en la IP")
            << "-FullScreen <<<IP>>>"
            << "1.2.3.4;touch HUELLA" << QStringList{"-FullScreen", "1.2.3.4;touch HUELLA"};
    }
    void ejecutar() {
        QFETCH(QString, plantilla);
        QFETCH(QString, ip);
        QFETCH(QStringList, esperados);
        Registro registro;
        prepararLanzamiento(plantilla, ip);
        auto w = crear();
        const QString previa = QDir::currentPath();
        // The current folder moves to the recorder's temporary folder only around the click, so a
        // file made by a stray shell command would appear where the HUELLA check looks.
        QDir::setCurrent(registro.carpeta());
        w->bEjecutar->click();
        QDir::setCurrent(previa);
        const auto recibidos = registro.esperar();
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, esperados);
        QVERIFY(!QFile::exists(QDir(registro.carpeta()).filePath(QStringLiteral("HUELLA"))));
        QCOMPARE(w->estado(), QStringLiteral("El fichero se ha ejecutado correctamente"));
        // After a successful launch the progress window is gone and, with "Cerrar aplicación"
        // unset, the global close flag stays false.
        QVERIFY(!hayProgreso());
        QVERIFY(!ConfiguracionGlobal.cerrarTrasEjecutar);
    }

    // A stored IP shows in its group, editable, without any database: what is typed there is
    // the address the launch uses. Without a stored IP the group stays hidden.
    void ipGuardadaVisibleYEditable() {
        Registro registro;
        prepararLanzamiento(QStringLiteral("/v:<<<IP>>>:3389"), QStringLiteral("192.0.2.7"));
        auto w = crear();
        w->show();
        // Page 1 holds the IP group; the isVisible() check needs both show() and that page
        // current, while isHidden() only reflects the group's own state.
        w->paginas->setCurrentIndex(1);
        QVERIFY(!w->gIP->isHidden());
        QVERIFY(w->txtIPObtenida->isVisible());
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("192.0.2.7"));
        QVERIFY(w->txtIPObtenida->isEnabled());
        QVERIFY(!w->txtIPObtenida->isReadOnly());
        w->txtIPObtenida->selectAll();
        // keyClicks sends real key events over the selection, so the address arrives through the
        // field's editing path rather than setText.
        QTest::keyClicks(w->txtIPObtenida, QStringLiteral("198.51.100.4"));
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("198.51.100.4"));
        const QString previa = QDir::currentPath();
        QDir::setCurrent(registro.carpeta());
        w->bEjecutar->click();
        QDir::setCurrent(previa);
        const auto recibidos = registro.esperar();
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, QStringList{QStringLiteral("/v:198.51.100.4:3389")});
        w->close();

        // The first window's close wrote the typed address back as the stored IP, so the keys are
        // written again with an empty IP before the second window is built.
        prepararLanzamiento(QStringLiteral("/v:<<<IP>>>:3389"));
        auto sinIP = crear();
        QVERIFY(sinIP->gIP->isHidden());
    }

    // With "Comprobar IP": missing database data warns and the launch goes on with the IP
    // field; with "Servidor BD" unchecked nothing is looked up.
    void comprobarIPSinDatosDeBD_data() {
        QTest::addColumn<bool>("servidorBD");
        QTest::newRow("con Servidor BD") << true;
        QTest::newRow("sin Servidor BD") << false;
    }
    void comprobarIPSinDatosDeBD() {
        QFETCH(bool, servidorBD);
        Registro registro;
        // An IP is stored but no database host, user or table is, which is what makes the lookup's
        // data incomplete.
        prepararLanzamiento(QStringLiteral("<<<IP>>>"), QStringLiteral("10.5.5.5"));
        // Message boxes are recorded instead of shown, so the click returns without waiting for
        // someone to dismiss a modal box.
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->opComprobarIP->setChecked(true);
        w->opObtenerIPSBD->setChecked(servidorBD);
        w->bEjecutarClick();
        if (servidorBD) {
            QCOMPARE(cajas.recibidos().size(), 1);
            QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Aviso);
            QCOMPARE(cajas.recibidos()[0].texto,
                     QStringLiteral("Faltan datos para obtener la IP desde un servidor de base de "
                                    "datos."));
        } else {
            QVERIFY(cajas.recibidos().isEmpty());
        }
        const auto recibidos = registro.esperar();
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, QStringList{QStringLiteral("10.5.5.5")});
        // The field keeps its stored value after the warning or the skipped lookup, and that same
        // value is what the recorder got.
        QCOMPARE(w->txtIPObtenida->text(), QStringLiteral("10.5.5.5"));
    }

    // A file that does not exist: the status, the system's error, no progress window, and
    // "Cerrar aplicación" not acted on.
    void ficheroInexistente() {
        e_->ini().escribirTexto(sec, QStringLiteral("Fichero"),
                                QStringLiteral("/no/existe/cliente"));
        // "Cerrar aplicación" is on so the test can show that a failed launch neither sets
        // cerrarTrasEjecutar nor closes the window.
        e_->ini().escribirBooleano(sec, QStringLiteral("Cerrar aplicación al ejecutar fichero"),
                                   true);
        soporte::CapturaMensajes cajas;
        auto w = crear();
        w->show();
        w->bEjecutarClick();
        QCOMPARE(w->estado(), QStringLiteral("Error en la ejecución del fichero"));
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Error);
        QVERIFY(
            cajas.recibidos()[0].texto.startsWith(QStringLiteral("Error del sistema. Código: 2.")));
        QVERIFY(!hayProgreso());
        QVERIFY(!w->progreso());
        QVERIFY(!ConfiguracionGlobal.cerrarTrasEjecutar);
        QVERIFY(w->isVisible());
    }

    // A launch with "Cerrar aplicación" sets the flag and closes the window, writing its keys.
    void cerrarAplicacionTrasEjecutar() {
        Registro registro;
        prepararLanzamiento(QStringLiteral("x"));
        e_->ini().escribirBooleano(sec, QStringLiteral("Cerrar aplicación al ejecutar fichero"),
                                   true);
        auto w = crear();
        w->show();
        // Changed after the window read its keys, so finding "y" in the file afterwards proves the
        // automatic close saved the current fields.
        w->txtParametros->setText(QStringLiteral("y"));
        w->bEjecutarClick();
        QVERIFY(registro.esperar());
        QVERIFY(ConfiguracionGlobal.cerrarTrasEjecutar);
        QVERIFY(!w->isVisible());
        QCOMPARE(e_->ini().leerTexto(sec, QStringLiteral("Parámetros")), QStringLiteral("y"));
    }

    // Each known protocol name maps to a library file name; anything else gives "Protocolo
    // desconocido".
    void etiquetaDeProtocolo_data() {
        QTest::addColumn<QString>("protocolo");
        QTest::addColumn<QString>("etiqueta");
        QTest::newRow("4.1") << "mysql-4.1"
                             << "Librería: libmysql41.dll";
        QTest::newRow("4.0") << "mysql-4.0"
                             << "Librería: libmysql40.dll";
        QTest::newRow("3.23") << "mysql-3.23"
                              << "Librería: libmysql323.dll";
        QTest::newRow("3.20") << "mysql-3.20"
                              << "Librería: libmysql320.dll";
        QTest::newRow("otro") << "mysql-5"
                              << "Protocolo desconocido";
    }
    void etiquetaDeProtocolo() {
        QFETCH(QString, protocolo);
        QFETCH(QString, etiqueta);
        auto w = crear();
        // The label follows this edit immediately; it stays empty until such a change, as the
        // reopen test checks.
        w->txtProtocolo->setEditText(protocolo);
        QCOMPARE(w->lInfoProtocolo->text(), etiqueta);
    }

    void ejemplosYSelectorDeFichero() {
        auto w = crear();
        // Each example button replaces both the file and the template; the third one restores the
        // same pair valoresPorDefecto expects.
        w->bEjVNC->click();
        QCOMPARE(w->txtFichero->text(), QStringLiteral("vncviewer"));
        QCOMPARE(w->txtParametros->text(), QStringLiteral("-FullScreen <<<IP>>>"));
        w->bEjRemoteAdmin->click();
        QCOMPARE(w->txtFichero->text(),
                 QStringLiteral("C:\\Archivos de programa\\Radmin\\radmin.exe"));
        QCOMPARE(w->txtParametros->text(),
                 QStringLiteral("/connect:<<<IP>>>:4899 /fullscreen /locolor"));
        w->bEjEscritorioRemoto->click();
        QCOMPARE(w->txtFichero->text(), QStringLiteral("xfreerdp"));
        QCOMPARE(w->txtParametros->text(), QStringLiteral("/v:<<<IP>>>:3389 /f"));

        QString respuesta = QStringLiteral("/opt/elegido");
        // elegirFichero stands in for the file dialog and returns the chosen path, an empty answer
        // meaning the user cancelled.
        w->elegirFichero = [&respuesta](QWidget*) { return respuesta; };
        w->bSeleccionarFichero->click();
        QCOMPARE(w->txtFichero->text(), QStringLiteral("/opt/elegido"));
        respuesta.clear(); // cancelled
        w->bSeleccionarFichero->click();
        // The cancelled choice leaves the previous file in place instead of clearing the field.
        QCOMPARE(w->txtFichero->text(), QStringLiteral("/opt/elegido"));
    }

    // The action: with "Abrir al iniciar" and "Ejecutar directamente" it launches and shows no
    // window; with "Abrir al iniciar" alone it does nothing visible; otherwise the window opens.
    void accionDelMenu_data() {
        QTest::addColumn<bool>("abrir");
        QTest::addColumn<bool>("directa");
        QTest::addColumn<bool>("seMuestra");
        QTest::addColumn<bool>("lanza");
        QTest::newRow("abrir y directa") << true << true << false << true;
        QTest::newRow("solo abrir") << true << false << false << false;
        QTest::newRow("ninguna") << false << false << true << false;
    }
    void accionDelMenu() {
        QFETCH(bool, abrir);
        QFETCH(bool, directa);
        QFETCH(bool, seMuestra);
        QFETCH(bool, lanza);
        auto principal = e_->crear();
        Registro registro;
        prepararLanzamiento(QStringLiteral("--menu <<<IP>>>"), QStringLiteral("10.0.0.9"));
        e_->ini().escribirBooleano(sec, QStringLiteral("Abrir al iniciar"), abrir);
        e_->ini().escribirBooleano(sec, QStringLiteral("Ejecutar directamente"), directa);
        // The main window was created before these keys were written, so it must read the
        // configuration again to see them.
        principal->obtenerConfiguracion();
        bool mostrada = false;
        // If the action opens the window modally, this timer fires inside its loop, records it and
        // closes it so trigger() can return; with no modal widget it does nothing.
        QTimer::singleShot(200, [&mostrada] {
            if (QWidget* d = QApplication::activeModalWidget()) {
                mostrada = true;
                d->close();
            }
        });
        principal->actEjecutarFichero->trigger();
        // Waits past the 200 ms timer so that "mostrada" is settled before it is compared.
        QTest::qWait(300);
        QCOMPARE(mostrada, seMuestra);
        if (lanza) {
            const auto recibidos = registro.esperar();
            QVERIFY(recibidos);
            QCOMPARE(*recibidos, (QStringList{"--menu", "10.0.0.9"}));
            QCOMPARE(principal->estado(0), QStringLiteral("Fin de la ejecución de fichero"));
        } else {
            // Waits half a second and checks the recorder's file never appeared, so no program was
            // started.
            QVERIFY(registro.nadaIniciado());
        }
    }

    // Start-up through the main window: the launch happens while it is created, and with
    // "Cerrar aplicación" the program is told to end; holding Shift launches nothing.
    void arranqueDesdeLaVentana_data() {
        QTest::addColumn<bool>("mayusculas");
        QTest::newRow("normal") << false;
        QTest::newRow("con mayúsculas") << true;
    }
    void arranqueDesdeLaVentana() {
        QFETCH(bool, mayusculas);
        Registro registro;
        prepararLanzamiento(QStringLiteral("--inicio"));
        FicheroIni ini = e_->ini();
        ini.escribirBooleano(sec, QStringLiteral("Abrir al iniciar"), true);
        ini.escribirBooleano(sec, QStringLiteral("Ejecutar directamente"), true);
        ini.escribirBooleano(sec, QStringLiteral("Cerrar aplicación al ejecutar fichero"), true);
        // Makes the environment report Shift as held while the main window is built, which is when
        // the start-up launch happens.
        e_->mayusculas = mayusculas;
        auto principal = e_->crear();
        if (mayusculas) {
            // With Shift held, nothing asks the program to end, even though "Cerrar aplicación" is
            // on, and nothing is started.
            QVERIFY(!principal->terminarAlIniciar());
            QVERIFY(registro.nadaIniciado());
        } else {
            QVERIFY(principal->terminarAlIniciar());
            const auto recibidos = registro.esperar();
            QVERIFY(recibidos);
            QCOMPARE(*recibidos, QStringList{QStringLiteral("--inicio")});
        }
    }

    // The real program as a one-shot launcher: it starts the client and ends by itself.
    void programaRealComoLanzador() {
        const QString original = qEnvironmentVariable("PELLUMBRA_EJECUTABLE");
        if (original.isEmpty() || !QFile::exists(original)) {
            QSKIP("PELLUMBRA_EJECUTABLE not set (run through CTest)");
        }
        Registro registro;
        QTemporaryDir dir;
        // A copy under a new name in a fresh folder: RutasPrograma::para derives the settings file
        // from the program's path, so the keys written here reach only this copy.
        const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(original, programa));
        // XDG_RUNTIME_DIR points at this folder below, so it has to exist before the program
        // starts.
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("runtime"))));
        FicheroIni ini(RutasPrograma::para(programa).ini);
        ini.escribirTexto(sec, QStringLiteral("Fichero"), Registro::programa());
        ini.escribirTexto(sec, QStringLiteral("Parámetros"), QStringLiteral("/v:<<<IP>>>:3389 /f"));
        ini.escribirTexto(sec, QStringLiteral("Última IP obtenida"), QStringLiteral("10.20.30.40"));
        ini.escribirBooleano(sec, QStringLiteral("Abrir al iniciar"), true);
        ini.escribirBooleano(sec, QStringLiteral("Ejecutar directamente"), true);
        ini.escribirBooleano(sec, QStringLiteral("Cerrar aplicación al ejecutar fichero"), true);

        QProcess p;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        // "offscreen" lets the GUI program run with no display, and the XDG variables keep its
        // runtime and configuration files inside the temporary folder.
        entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(entorno);
        p.start(programa, {});
        QVERIFY(p.waitForStarted(10000));
        // The copy has up to twenty seconds to launch and end on its own; otherwise it is killed
        // so no process outlives the test, and the check below reports it.
        const bool termino = p.waitForFinished(20000);
        if (!termino) {
            p.kill();
            p.waitForFinished(5000);
        }
        QVERIFY2(termino, "the launcher did not end by itself");
        // Exit code 0 shows that the close after the launch went the normal way, not through a
        // failure.
        QCOMPARE(p.exitCode(), 0);
        const auto recibidos = registro.esperar();
        QVERIFY(recibidos);
        QCOMPARE(*recibidos, (QStringList{"/v:10.20.30.40:3389", "/f"}));
    }
};

QTEST_MAIN(TstEjecutarFichero)
#include "tst_ejecutar_fichero.moc"
