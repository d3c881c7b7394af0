// The main window: start-up from the settings file, the save, the interval controls, the
// views, the tray and the shortcuts.
#include "BotonAccion.h"
#include "Cifrado.h"
#include "EjecucionInicio.h"
#include "Fixture.h"
#include "RegistroSucesos.h"
#include "Soporte.h"
#include "Temporizador.h"
#include "Texto.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

namespace {
// Turns a menu into plain labels. Mnemonic '&' markers are removed and each separator becomes "-",
// so menus() can compare against literal lists.
QStringList entradas(const QMenu* menu) {
    QStringList r;
    for (const QAction* a : menu->actions()) {
        r << (a->isSeparator() ? QStringLiteral("-") : a->text().remove(QLatin1Char('&')));
    }
    return r;
}
} // namespace

// Qt Test calls init before and cleanup after every test function, so each test starts from a new
// EntornoPrueba and a window it creates itself.
class TstVentana : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;

    // Sets each given key to true in the section that holds it. "Hacer este PC servidor de IPs"
    // goes to seccion::servidorIPs and "Guardar en fichero" to seccion::log; every other key goes
    // to seccion::configuracion.
    void escribirOpciones(const QStringList& claves) {
        FicheroIni ini = e_->ini();
        for (const QString& c : claves) {
            const QString s =
                c == QLatin1String("Hacer este PC servidor de IPs")
                    ? seccion::servidorIPs
                    : (c == QLatin1String("Guardar en fichero") ? seccion::log
                                                                : seccion::configuracion);
            ini.escribirBooleano(s, c, true);
        }
    }

private slots:
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // With no settings file the window starts compact, shows at start and has no timer running.
    // The interval box reads "0" with "Desactivar" checked. Sending e-mail stays disabled and the
    // tray icon is hidden.
    void sinFicheroArrancaCompactaYSinTemporizador() {
        auto w = e_->crear();
        QVERIFY(w->mostrarAlIniciar());
        QCOMPARE(w->size(), TformMenuPrincipal::tamanoCompacto);
        QVERIFY(!w->be->isVisibleTo(w.get()));
        QVERIFY(!w->MainMenu1->isVisibleTo(w.get()));
        QVERIFY(!w->Timer1->enMarcha());
        QCOMPARE(w->windowTitle(), QStringLiteral("Pellumbra pública"));
        // Created just before show, so any message box the first show raises is counted; none may
        // appear.
        soporte::CapturaMensajes cajas;
        w->show();
        QVERIFY(cajas.recibidos().isEmpty());
        QVERIFY(w->opDesactivarComprobacion->isChecked());
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("0"));
        QVERIFY(!w->actEnviarEMail->isEnabled());
        QVERIFY(!w->TrayIcon1->isVisible());
    }

    // Every option restored as checked runs its handler: its button and label show.
    void restauraLasOpciones() {
        // Covers every option stored under the keys escribirOpciones routes. "Ejecutar minimizada"
        // is left out, to check below that an unset option stays unchecked.
        escribirOpciones({"Guardar en fichero", "Ping", "Enviar E-mail",
                          "Ejecutar al iniciar Windows", "Guardar IP en PC Remoto",
                          "Hacer este PC servidor de IPs", "Guardar IP en Servidor BD",
                          "Hacer este PC servidor de BD"});
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::email, QStringLiteral("E-Mail destinatario"),
                          QStringLiteral("yo@example.org"));
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"), QStringLiteral("ana"));
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"), QStringLiteral("192.0.2.9"));
        ini.escribirTexto(seccion::clienteBD, QStringLiteral("Servidor"),
                          QStringLiteral("bd.example.org"));
        // 600 seconds is inside the accepted 10..35000 range, so no warning is expected on show.
        ini.escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"), 600);
        auto w = e_->crear();
        // Visibility is checked against the scrolled panel, not the screen, because the window is
        // not shown yet and the panel sits in the hidden expanded view.
        const QWidget* panel = w->sb->widget();
        for (QCheckBox* c : {w->opLog, w->opPing, w->opEnviarEMail, w->opEjecutarInicio,
                             w->opGuardarIP, w->opServidorIP, w->opGuardarBD, w->opServidorBD}) {
            QVERIFY2(c->isChecked(), qPrintable(c->objectName()));
        }
        QVERIFY(!w->opEjecutarMinimizada->isChecked());
        for (QWidget* b : std::initializer_list<QWidget*>{
                 w->bConfigurarPing, w->bConfigurarEMail, w->bConfigurarServidorIPs,
                 w->bConfigurarServidorBD, w->bConfigurarServidor, w->bServidorBD}) {
            QVERIFY2(b->isVisibleTo(panel), qPrintable(b->objectName()));
        }
        QCOMPARE(w->lInfoEmail->text(), QStringLiteral("yo@example.org"));
        // The remote PC label joins the stored user and IP as "user : IP".
        QCOMPARE(w->lInfoUsuario->text(), QStringLiteral("ana : 192.0.2.9"));
        QCOMPARE(w->lInfoServidorBD->text(), QStringLiteral("ip : bd.example.org"));
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("600"));
        QVERIFY(w->Timer1->enMarcha());
        // The stored seconds become timer milliseconds: 600 s gives 600000 ms.
        QCOMPARE(w->Timer1->intervalo(), 600000);
        w->show();
        QCOMPARE(w->tkIntervalo->value(), 600);
        // 600 seconds / 60 = 10, shown in minutes since it is below 3600.
        QCOMPARE(w->lInfoIntervalo->text(), QStringLiteral("10 Minutos"));
        QVERIFY(!w->opDesactivarComprobacion->isChecked());

        // Unchecking an option hides its button again.
        w->opPing->click();
        QVERIFY(!w->bConfigurarPing->isVisibleTo(panel));
        w->opEnviarEMail->click();
        QCOMPARE(w->lInfoEmail->text(), QString());
    }

    // Checks every option first, then unchecks Ping, so the save must write both "1" and "0"
    // values.
    void guardarEscribeCadaOpcion() {
        auto w = e_->crear();
        for (QCheckBox* c : {w->opLog, w->opEnviarEMail, w->opPing, w->opEjecutarMinimizada,
                             w->opGuardarIP, w->opServidorIP, w->opOcultarInicio,
                             w->opEjecutarInicio, w->opGuardarBD, w->opServidorBD}) {
            c->setChecked(true);
        }
        w->opPing->setChecked(false);
        w->txtIntervalo->setText(QStringLiteral("20"));
        // A public IP set only in the global record must reach the file as "IP Pública".
        ConfiguracionGlobal.ipActual = QStringLiteral("203.0.113.5");
        // The line is written before the save that turns on file logging, and the file must still
        // hold it afterwards.
        w->registrarSuceso(QStringLiteral(" una línea"));
        w->actGuardarConfiguracion->trigger();

        const FicheroIni ini = e_->ini();
        const QString& cfg = seccion::configuracion;
        QCOMPARE(ini.leerTexto(seccion::log, QStringLiteral("Guardar en fichero")),
                 QStringLiteral("1"));
        for (const char* clave : {"Enviar E-Mail", "Ejecutar minimizada", "Guardar IP en PC Remoto",
                                  "Ocultar al iniciar", "Ejecutar al iniciar Windows",
                                  "Guardar IP en Servidor BD", "Hacer este PC servidor de BD"}) {
            QCOMPARE(ini.leerTexto(cfg, QString::fromUtf8(clave)), QStringLiteral("1"));
        }
        QCOMPARE(ini.leerTexto(cfg, QStringLiteral("Ping")), QStringLiteral("0"));
        QCOMPARE(
            ini.leerTexto(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs")),
            QStringLiteral("1"));
        QCOMPARE(ini.leerTexto(cfg, QStringLiteral("IP Pública")), QStringLiteral("203.0.113.5"));
        // The interval box's "20" is stored as the real number 20.0, and the same save restarts
        // the timer at 20000 ms.
        QCOMPARE(ini.leerReal(cfg, QStringLiteral("Intervalo de comprobación"), -1), 20.0);
        // The save applies the interval, the log option and the autostart entry.
        QVERIFY(w->Timer1->enMarcha());
        QCOMPARE(w->Timer1->intervalo(), 20000);
        QVERIFY(ConfiguracionGlobal.guardarLog);
        QFile log(e_->rutas().log);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log file holds the text converted by texto::aAnsi and ended by CR LF.
        QVERIFY(log.readAll().contains(texto::aAnsi(QStringLiteral(" una línea\r\n"))));
        QFile entrada(ejecucionInicio::rutaEntrada());
        // The autostart entry must lie inside the test's temporary folder, never in the user's
        // real one.
        QVERIFY(entrada.fileName().startsWith(e_->dir.path()));
        QVERIFY(entrada.open(QIODevice::ReadOnly));
        // The entry's Exec line must name the test environment's executable exactly, between
        // newlines.
        QVERIFY(entrada.readAll().contains("\nExec=" + e_->rutaEjecutable().toUtf8() + "\n"));
        entrada.close();

        // Unchecking and saving removes the entry; "0" switches the timer off.
        w->opEjecutarInicio->setChecked(false);
        w->txtIntervalo->setText(QStringLiteral("0"));
        w->actGuardarConfiguracionExecute();
        QVERIFY(!QFile::exists(ejecucionInicio::rutaEntrada()));
        QVERIFY(!w->Timer1->enMarcha());
        // A box that holds no number yet keeps the stored interval and the timer.
        w->txtIntervalo->setText(QStringLiteral("30"));
        w->actGuardarConfiguracionExecute();
        w->txtIntervalo->setText(QStringLiteral("3x"));
        w->actGuardarConfiguracionExecute();
        QCOMPARE(e_->ini().leerReal(cfg, QStringLiteral("Intervalo de comprobación"), -1), 30.0);
        QVERIFY(w->Timer1->enMarcha());
        QCOMPARE(w->Timer1->intervalo(), 30000);
    }

    void registroCargadoAlIniciar_data() {
        QTest::addColumn<bool>("guardarLog");
        QTest::newRow("log activo") << true;
        QTest::newRow("log apagado") << false;
    }
    // A log line is pre-written before the window exists; it is loaded into mLog only when file
    // logging is stored as on.
    void registroCargadoAlIniciar() {
        QFETCH(bool, guardarLog);
        QFile f(e_->rutas().log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("01/01/2026 - 10:00:00 anterior\r\n");
        f.close();
        e_->ini().escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), guardarLog);
        auto w = e_->crear();
        QCOMPARE(w->mLog->lineas(),
                 guardarLog ? QStringList{QStringLiteral("01/01/2026 - 10:00:00 anterior")}
                            : QStringList());
        QCOMPARE(w->opLog->isChecked(), guardarLog);
    }

    // "aviso" means the warning box must appear. Only 0 (off) or 10..35000 are taken: "5",
    // "36000", letters and empty warn. "10" moves the slider to 10, and "0" moves it to 0 and
    // checks "Desactivar".
    void salidaDelIntervalo_data() {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<bool>("aviso");
        QTest::addColumn<int>("posicion");
        QTest::newRow("5") << "5" << true << 0;
        QTest::newRow("36000") << "36000" << true << 0;
        QTest::newRow("letras") << "abc" << true << 0;
        QTest::newRow("vacio") << "" << true << 0;
        QTest::newRow("0") << "0" << false << 0;
        QTest::newRow("10") << "10" << false << 10;
        QTest::newRow("35000") << "35000" << false << 35000;
    }
    void salidaDelIntervalo() {
        QFETCH(QString, texto);
        QFETCH(bool, aviso);
        QFETCH(int, posicion);
        auto w = e_->crear();
        soporte::CapturaMensajes cajas;
        w->txtIntervalo->setText(texto);
        // Calls the exit handler directly, without real focus changes; salidaConElFoco covers the
        // focus path.
        w->txtIntervaloExit();
        QCOMPARE(cajas.recibidos().size(), aviso ? 1 : 0);
        if (aviso) {
            QCOMPARE(cajas.recibidos().first().texto,
                     QStringLiteral("Debe introducir un número entre 10 y 35000."));
            QCOMPARE(cajas.recibidos().first().icono, mensajes::Icono::Error);
            // A rejected entry is left as typed, not reset, so the user can correct it.
            QCOMPARE(w->txtIntervalo->text(), texto); // kept as typed
        } else {
            QCOMPARE(w->tkIntervalo->value(), posicion);
            QCOMPARE(w->opDesactivarComprobacion->isChecked(), posicion == 0);
        }
    }

    // The check runs when the focus leaves the box for another control, not when the window
    // goes to the tray.
    void salidaConElFoco() {
        auto w = e_->crear();
        // Switches to the expanded view first, where the interval box can be focused.
        w->actOpcionesExecute();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        soporte::CapturaMensajes cajas;
        w->txtIntervalo->setFocus();
        QTRY_VERIFY(w->txtIntervalo->hasFocus());
        w->txtIntervalo->setText(QStringLiteral("5"));
        // Tab moves focus to the next control, firing the check once for the invalid "5".
        QTest::keyClick(w->txtIntervalo, Qt::Key_Tab);
        QCOMPARE(cajas.recibidos().size(), 1);
        QTRY_VERIFY(w->txtIntervalo->hasFocus()); // put back in the box
        // Minimizing takes focus from the box too, yet no second box may appear.
        w->actMinimizarExecute();
        QCOMPARE(cajas.recibidos().size(), 1);
    }

    // The label truncates: positions below 3600 show seconds / 60 in minutes (3599 gives 59
    // Minutos); from 3600 on, seconds / 3600 in hours (7199 gives 1 Horas, 35000 gives 9 Horas).
    void barraDelIntervalo_data() {
        QTest::addColumn<int>("posicion");
        QTest::addColumn<QString>("etiqueta");
        QTest::newRow("5") << 5 << "0 Minutos";
        QTest::newRow("59") << 59 << "0 Minutos";
        QTest::newRow("100") << 100 << "1 Minutos";
        QTest::newRow("3599") << 3599 << "59 Minutos";
        QTest::newRow("3600") << 3600 << "1 Horas";
        QTest::newRow("7199") << 7199 << "1 Horas";
        QTest::newRow("35000") << 35000 << "9 Horas";
    }
    // Moving the slider copies its value into the box and the label, unchecks "Desactivar" and
    // raises no warning box, even for positions below 10.
    void barraDelIntervalo() {
        QFETCH(int, posicion);
        QFETCH(QString, etiqueta);
        auto w = e_->crear();
        soporte::CapturaMensajes cajas;
        w->tkIntervalo->setValue(posicion);
        QCOMPARE(w->txtIntervalo->text(), QString::number(posicion));
        QCOMPARE(w->lInfoIntervalo->text(), etiqueta);
        QVERIFY(!w->opDesactivarComprobacion->isChecked());
        QVERIFY(cajas.recibidos().isEmpty());
        // Back to 0 checks "Desactivar".
        w->tkIntervalo->setValue(0);
        QVERIFY(w->opDesactivarComprobacion->isChecked());
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("0"));
    }

    // Starts from the no-file default, where the interval is 0 and "Desactivar" is checked.
    void desactivar() {
        auto w = e_->crear();
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("0"));
        w->opDesactivarComprobacion->click(); // unchecked while the box shows "0"
        // Unchecking from 0 picks 100 seconds, labelled 100 / 60 = 1 minute.
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("100"));
        QCOMPARE(w->lInfoIntervalo->text(), QStringLiteral("1 Minutos"));
        w->opDesactivarComprobacion->click(); // checked again
        QCOMPARE(w->tkIntervalo->value(), 0);
        QCOMPARE(w->txtIntervalo->text(), QStringLiteral("0"));
        // The change takes effect on the timer only at the next save.
        w->tkIntervalo->setValue(50);
        // The slider changed the box only; the timer keeps its state until the save below reads
        // the box.
        QVERIFY(!w->Timer1->enMarcha());
        w->actGuardarConfiguracionExecute();
        QCOMPARE(w->Timer1->intervalo(), 50000);
    }

    // A stored interval out of range is reported when the window is shown; the timer runs
    // with it all the same.
    void intervaloGuardadoFueraDeRango() {
        // 5 seconds is below the accepted minimum of 10, yet it still becomes a 5000 ms timer at
        // load.
        e_->ini().escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"),
                               5);
        auto w = e_->crear();
        QCOMPARE(w->Timer1->intervalo(), 5000);
        QVERIFY(w->Timer1->enMarcha());
        soporte::CapturaMensajes cajas;
        w->show();
        QCOMPARE(cajas.recibidos().size(), 1);
    }

    // The expanded view grows from where the compact one stood, yet stays inside the screen's
    // free area (the offscreen screen is 800 x 600, smaller than the centred window expanded
    // needs below it); a window that fits is not moved.
    void ampliadaDentroDeLaPantalla() {
        // Measures against the screen's available area, which leaves out any panels, so
        // containment checks use frameGeometry with its borders.
        auto w = e_->crear();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QRect zona = w->screen()->availableGeometry();
        // Builds the failure message from the frame position and size and the free area's size.
        auto dentro = [&] {
            return QStringLiteral("%1,%2 %3x%4 en %5x%6")
                .arg(w->frameGeometry().x())
                .arg(w->frameGeometry().y())
                .arg(w->frameGeometry().width())
                .arg(w->frameGeometry().height())
                .arg(zona.width())
                .arg(zona.height());
        };
        w->actOpciones->trigger();
        QCOMPARE(w->size(), TformMenuPrincipal::tamanoAmpliado);
        QTRY_VERIFY2(zona.contains(w->frameGeometry()), qPrintable(dentro()));

        // Compact in the bottom-right corner: expanded, it moves up and left into the screen.
        w->actOpciones->trigger();
        QCOMPARE(w->size(), TformMenuPrincipal::tamanoCompacto);
        // QRect::right() is left + width - 1, so the +1 puts the frame's right edge exactly on the
        // free area's last column; the same holds for the bottom.
        w->move(zona.right() + 1 - w->frameGeometry().width(),
                zona.bottom() + 1 - w->frameGeometry().height());
        // Moves are applied asynchronously by the platform, so this waits until the frame really
        // reaches the bottom.
        QTRY_COMPARE(w->frameGeometry().bottom(), zona.bottom());
        w->actOpciones->trigger();
        QTRY_VERIFY2(zona.contains(w->frameGeometry()), qPrintable(dentro()));
        // Pushed back only as far as needed: the expanded frame's right edge ends on the free
        // area's right edge.
        QCOMPARE(w->frameGeometry().right(), zona.right());

        // Compact in the top-left corner: expanded, it stays where it is.
        w->actOpciones->trigger();
        w->move(zona.topLeft());
        QTRY_COMPARE(w->frameGeometry().topLeft(), zona.topLeft());
        w->actOpciones->trigger();
        // Already inside, the expanded frame keeps its top-left corner, with no wait needed since
        // nothing should move.
        QCOMPARE(w->frameGeometry().topLeft(), zona.topLeft());
        QVERIFY2(zona.contains(w->frameGeometry()), qPrintable(dentro()));
    }

    // The status text written in the compact view must survive the switch to the expanded view.
    void vistas() {
        auto w = e_->crear();
        w->show();
        w->ponerEstado(0, QStringLiteral("escrito en la vista compacta"));
        QCOMPARE(w->bOpciones->text(), QStringLiteral("Opciones >>"));
        w->actOpciones->trigger();
        QCOMPARE(w->size(), TformMenuPrincipal::tamanoAmpliado);
        QVERIFY(w->sb->isVisible() && w->be->isVisible() && w->MainMenu1->isVisible());
        QCOMPARE(w->bOpciones->text(), QStringLiteral("Opciones <<"));
        QCOMPARE(w->estado(0), QStringLiteral("escrito en la vista compacta"));
        // A double click on the background does what the button does.
        QTest::mouseDClick(w->centralWidget(), Qt::LeftButton, {}, QPoint(5, 60));
        QCOMPARE(w->size(), TformMenuPrincipal::tamanoCompacto);
        QVERIFY(!w->sb->isVisible() && !w->be->isVisible() && !w->MainMenu1->isVisible());
        QCOMPARE(w->bOpciones->text(), QStringLiteral("Opciones >>"));
        QTest::mouseDClick(w->centralWidget(), Qt::LeftButton, {}, QPoint(5, 60));
        QVERIFY(w->be->isVisible());
        w->bOpciones->click();
        QVERIFY(!w->be->isVisible());
    }

    // Without a tray (as under the offscreen platform, or a desktop without one) "Minimizar"
    // leaves the window in the task bar: hiding it would leave nothing to bring it back.
    void minimizarSinBandeja() {
        // The test relies on having no tray; with one present, minimizing would take the other
        // path.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        e_->ini().escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"),
                                QStringLiteral("192.0.2.1"));
        auto w = e_->crear();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Two rounds, so that a repeated minimize can be checked for a repeated log line.
        for (int vez = 0; vez < 2; ++vez) {
            w->actMinimizar->trigger();
            QTRY_VERIFY(w->isMinimized());
            QVERIFY(w->isVisible());
            QVERIFY(!w->TrayIcon1->isVisible());
            // The tooltip carries the public IP stored in the settings file.
            QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Pellumbra\nIP actual: 192.0.2.1"));
            w->actMostrarAplicacion->trigger();
            QTRY_VERIFY(!w->isMinimized());
            QVERIFY(w->isVisible());
        }
        // Said once in the log, not at every minimize.
        int avisos = 0;
        for (const QString& l : w->mLog->lineas()) {
            avisos += l.contains(QStringLiteral("No hay bandeja del sistema")) ? 1 : 0;
        }
        QCOMPARE(avisos, 1);
    }

    // Fixes the order of the top menus and of every entry, with separators, in each menu and in
    // the tray menu.
    void menus() {
        auto w = e_->crear();
        QStringList titulos;
        for (const QAction* a : w->MainMenu1->actions()) {
            titulos << a->text();
        }
        QCOMPARE(titulos, (QStringList{"Acciones", "Configuración", "Ayuda"}));
        QCOMPARE(entradas(w->MainMenu1->actions().at(0)->menu()),
                 (QStringList{"Guardar configuración", "Obtener IP PC Actual", "Ver log", "-",
                              "Enviar email", "Enviar Ping", "-", "Obtener IP de PC remoto",
                              "Obtener IP Servidor BD", "Ejecutar fichero", "-", "Minimizar", "-",
                              "Salir"}));
        QCOMPARE(entradas(w->MainMenu1->actions().at(1)->menu()),
                 (QStringList{"Ping", "Email", "DNS dinámico", "Obtención de IP", "-", "PC Remoto",
                              "Servidor IPs", "-", "Acceso BD", "Servidor BD"}));
        QCOMPARE(entradas(w->MainMenu1->actions().at(2)->menu()), QStringList{"Acerca de..."});
        QCOMPARE(entradas(w->PopupMenu1),
                 (QStringList{"Mostrar aplicación", "Minimizar", "-", "Email", "Ping", "PC Remoto",
                              "Servidor BD", "Guardar configuración", "-", "Obtener IP PC Actual",
                              "Obtener IP de PC remoto", "Obtener IP Servidor BD", "-", "Ver log",
                              "Enviar email", "Enviar Ping", "-", "Salir"}));
        // The tray icon shares the popup menu object itself, not a copy of its entries.
        QCOMPARE(w->TrayIcon1->contextMenu(), w->PopupMenu1);
    }

    void atajos_data() {
        QTest::addColumn<bool>("ampliada");
        QTest::addColumn<bool>("datosEMail");
        QTest::newRow("compacta, email incompleto") << false << false;
        QTest::newRow("compacta, email completo") << false << true;
        QTest::newRow("ampliada, email completo") << true << true;
    }
    void atajos() {
        QFETCH(bool, ampliada);
        QFETCH(bool, datosEMail);
        // Filling the four e-mail keys with "x" makes the data complete, which enables "Enviar
        // email".
        if (datosEMail) {
            FicheroIni ini = e_->ini();
            for (const char* clave :
                 {"Servidor", "Usuario", "E-Mail origen", "E-Mail destinatario"}) {
                ini.escribirTexto(seccion::email, QString::fromUtf8(clave), QStringLiteral("x"));
            }
        }
        auto w = e_->crear();
        if (ampliada) {
            w->actOpcionesExecute();
        }
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(w->actEnviarEMail->isEnabled(), datosEMail);
        // Ctrl+E must record one call on the window's llamadas when sending is enabled, and none
        // when it is disabled.
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(w->llamadas.size(), datosEMail ? 1 : 0);
        // Ctrl+M minimizes in either view (to the task bar: offscreen has no tray).
        QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(w->isMinimized());
    }

    // "ventana" is whether the window shows at start and "icono" whether it starts minimized.
    // Minimized alone gives the icon; hidden, alone or with minimized, gives neither; a pressed
    // Caps Lock overrides both and shows the window.
    void arranque_data() {
        QTest::addColumn<bool>("minimizada");
        QTest::addColumn<bool>("oculta");
        QTest::addColumn<bool>("mayusculas");
        QTest::addColumn<bool>("ventana");
        QTest::addColumn<bool>("icono");
        QTest::newRow("normal") << false << false << false << true << false;
        QTest::newRow("minimizada") << true << false << false << false << true;
        QTest::newRow("oculta") << false << true << false << false << false;
        QTest::newRow("minimizada y oculta") << true << true << false << false << false;
        QTest::newRow("mayusculas pulsadas") << true << true << true << true << false;
    }
    void arranque() {
        QFETCH(bool, minimizada);
        QFETCH(bool, oculta);
        QFETCH(bool, mayusculas);
        QFETCH(bool, ventana);
        QFETCH(bool, icono);
        FicheroIni ini = e_->ini();
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ejecutar minimizada"),
                             minimizada);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), oculta);
        // Turning on "Ejecutar directamente" lets the test see the Caps Lock row switch it off for
        // this run only.
        ini.escribirBooleano(seccion::ejecutarFichero, QStringLiteral("Ejecutar directamente"),
                             true);
        ini.escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"),
                          QStringLiteral("192.0.2.7"));
        // Set before crear so the window sees the key state while it loads.
        e_->mayusculas = mayusculas;
        auto w = e_->crear();
        QCOMPARE(w->mostrarAlIniciar(), ventana);
        // "icono" is the start in the tray; with no tray here it is a start minimized to the
        // task bar.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!w->TrayIcon1->isVisible());
        QCOMPARE(w->isVisible(), icono);
        QCOMPARE(w->isMinimized(), icono);
        if (icono) {
            QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Pellumbra\nIP actual: 192.0.2.7"));
        }
        QCOMPARE(ConfiguracionGlobal.ejEjecutarDirectamente, !mayusculas);
        if (mayusculas) {
            // The two options are cleared and saved so at the next save.
            QVERIFY(!w->opEjecutarMinimizada->isChecked() && !w->opOcultarInicio->isChecked());
            w->actGuardarConfiguracionExecute();
            // The default true means a missing key would fail the check, so false must really be
            // stored.
            QVERIFY(!e_->ini().leerBooleano(seccion::configuracion,
                                            QStringLiteral("Ejecutar minimizada"), true));
            QVERIFY(!e_->ini().leerBooleano(seccion::configuracion,
                                            QStringLiteral("Ocultar al iniciar"), true));
            // The launch settings come back with the next load.
            w->obtenerConfiguracion();
            QVERIFY(ConfiguracionGlobal.ejEjecutarDirectamente);
        }
    }

    // The lookup dialog's values reach the record as soon as it closes; a load that finds the
    // e-mail data complete enables "Enviar email" again.
    void dialogosRecarganLaConfiguracion() {
        auto w = e_->crear();
        QVERIFY(!w->actEnviarEMail->isEnabled());
        FicheroIni ini = e_->ini();
        for (const char* clave : {"Servidor", "Usuario", "E-Mail origen", "E-Mail destinatario"}) {
            ini.escribirTexto(seccion::email, QString::fromUtf8(clave), QStringLiteral("x"));
        }
        // A zero-time single shot runs from the modal dialog's own event loop, after the dialog is
        // open. It fills the web address and prefix, then accepts, so trigger below returns with
        // the dialog closed.
        QTimer::singleShot(0, w.get(), [] {
            QWidget* dialogo = QApplication::activeModalWidget();
            QVERIFY(dialogo);
            dialogo->findChild<QLineEdit*>(QStringLiteral("txtWeb"))
                ->setText(QStringLiteral("http://127.0.0.1:1/ip"));
            dialogo->findChild<QLineEdit*>(QStringLiteral("txtTexto"))
                ->setText(QStringLiteral("IP="));
            dialogo->findChild<QPushButton*>(QStringLiteral("bAceptar"))->click();
        });
        w->actConfigurarIPPublica->trigger();
        // The accepted values must already be in the global record without any save.
        QCOMPARE(ConfiguracionGlobal.obtenerIPWeb, QStringLiteral("http://127.0.0.1:1/ip"));
        QCOMPARE(ConfiguracionGlobal.obtenerIPTexto, QStringLiteral("IP="));
        QVERIFY(w->actEnviarEMail->isEnabled());
        // Blanking one of the four e-mail keys makes the data incomplete, so the reload must
        // disable sending again.
        ini.escribirTexto(seccion::email, QStringLiteral("Servidor"), QString());
        w->obtenerConfiguracion();
        QVERIFY(!w->actEnviarEMail->isEnabled());
    }

    // Closing the window saves, whether by "Salir" or by the close box.
    void cerrarGuarda() {
        auto w = e_->crear();
        w->show();
        w->opPing->setChecked(true);
        w->actCerrar->trigger();
        QVERIFY(!w->isVisible());
        // The default false means only a stored true can pass.
        QVERIFY(e_->ini().leerBooleano(seccion::configuracion, QStringLiteral("Ping"), false));
    }

    // A closing save that fails never waits for a click nobody can give: hidden, its error
    // goes to the log only; on screen, it is shown as well. The program ends either way.
    void cerrarConGuardadoFallido_data() {
        QTest::addColumn<bool>("visible");
        QTest::newRow("ventana oculta") << false;
        QTest::newRow("ventana en pantalla") << true;
    }
    void cerrarConGuardadoFallido() {
        QFETCH(bool, visible);
        auto w = e_->crear();
        if (visible) {
            w->show();
        }
        // A folder at the settings path makes the closing save fail.
        QVERIFY(QDir().mkdir(e_->rutas().ini)); // no write can replace a folder
        soporte::CapturaMensajes cajas;
        w->actCerrar->trigger();
        // Exactly one box appears when the window is on screen and none when it is hidden.
        QCOMPARE(cajas.recibidos().size(), visible ? 1 : 0);
        QString linea;
        for (const QString& l : w->mLog->lineas()) {
            // Keeps the last matching log line, the one written by this close.
            if (l.contains(QStringLiteral(" Error al guardar la configuración al salir: "))) {
                linea = l;
            }
        }
        // The logged error must name the settings path that failed.
        QVERIFY2(linea.contains(e_->rutas().ini), qPrintable(linea));
        if (visible) {
            // The box text and the end of the log line must be the same message.
            QVERIFY(linea.endsWith(cajas.recibidos().first().texto));
        }
        QVERIFY(!w->isVisible());
        // The close goes on after the failure: the window is hidden and the timer stopped.
        QVERIFY(!w->Timer1->enMarcha());
    }

    // "Salir" from the tray menu, with the window hidden, saves too.
    void salirDesdeLaBandejaGuarda() {
        auto w = e_->crear();
        w->show();
        // Minimizes before closing, so "Salir" runs with the window out of the normal view.
        w->actMinimizarExecute();
        w->opLog->setChecked(true);
        w->actCerrar->trigger();
        QVERIFY(e_->ini().leerBooleano(seccion::log, QStringLiteral("Guardar en fichero"), false));
        QVERIFY(!w->TrayIcon1->isVisible());
    }
};

// Widgets need a full QApplication, which QTEST_MAIN creates, unlike the GUI-less main of the
// socket tests.
QTEST_MAIN(TstVentana)
#include "tst_ventana.moc"
