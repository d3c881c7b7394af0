// The main window on a real X display (Xvfb, openbox, and trayer as the tray host): the text
// boxes' X11 key scheme against the window's shortcuts, the tray and its absence, the tray
// message of a new address, and leaving
// from the tray when the closing save fails, and the real program brought back from its tray
// icon's menu with the mouse and the keyboard.
#include "AplicacionPellumbra.h"
#include "Fixture.h"
#include "PantallaX.h"
#include "RegistroSucesos.h"
#include "ServidorPrueba.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

PantallaX* pantalla = nullptr;

// The window manager's state of a top-level window: "Normal", "Iconic" or empty.
QString estadoVentana(const QWidget* w) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("WM_STATE")});
    if (!xprop.waitForFinished(5000)) {
        return {};
    }
    const QString salida = QString::fromLatin1(xprop.readAllStandardOutput());
    for (const char* e : {"Normal", "Iconic", "Withdrawn"}) {
        if (salida.contains(QStringLiteral("window state: ") + QString::fromLatin1(e))) {
            return QString::fromLatin1(e);
        }
    }
    return {};
}

bool esperarBandeja(bool disponible) {
    QElapsedTimer t;
    t.start();
    while (QSystemTrayIcon::isSystemTrayAvailable() != disponible && t.elapsed() < 10000) {
        QTest::qWait(50);
    }
    return QSystemTrayIcon::isSystemTrayAvailable() == disponible;
}

// Those titled exactly "Pellumbra pública", the main window's title (xdotool's own name
// match ignores case and is not sure with non-ASCII letters, so the names are compared here).
QStringList ventanasPrincipales(qint64 pid) {
    QStringList principales;
    for (const QString& w : ventanasVisibles(pid)) {
        if (herramientaX(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), w}) ==
            QStringList{QStringLiteral("Pellumbra pública")}) {
            principales << w;
        }
    }
    return principales;
}

// The program's window embedded in the tray: the one visible window of its process that is
// not the main window, before any menu opens.
QString iconoBandeja(qint64 pid) {
    QStringList otras = ventanasVisibles(pid);
    for (const QString& w : ventanasPrincipales(pid)) {
        otras.removeAll(w);
    }
    return otras.size() == 1 ? otras.first() : QString();
}

QString estadoVentanaX(const QString& ventana) {
    for (const QString& l : herramientaX(QStringLiteral("xprop"), {QStringLiteral("-id"), ventana,
                                                                   QStringLiteral("WM_STATE")})) {
        if (l.contains(QStringLiteral("window state: "))) {
            return l.section(QStringLiteral("window state: "), 1).trimmed();
        }
    }
    return {};
}

// The texts of the tray message on screen (the balloon Qt draws beside a tray icon of the
// X11 tray protocol); empty when none is shown.
QStringList mensajeBandeja() {
    QStringList textos;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0) {
            for (const QLabel* l : w->findChildren<QLabel*>()) {
                if (!l->text().isEmpty()) {
                    textos << l->text();
                }
            }
        }
    }
    return textos;
}

} // namespace

class TstXcb : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;

    void datosEMailCompletos() {
        FicheroIni ini = e_->ini();
        for (const char* clave : {"Servidor", "Usuario", "E-Mail origen", "E-Mail destinatario"}) {
            ini.escribirTexto(seccion::email, QString::fromUtf8(clave), QStringLiteral("x"));
        }
    }

private slots:
    void initTestCase() {
        if (!pantalla->enMarcha()) {
            // Only a machine without the X packages may skip; a display that would not start
            // where they are installed is a failure.
            if (pantalla->error().contains(QStringLiteral("no está instalado"))) {
                QSKIP(qPrintable(QStringLiteral("sin pantalla X: ") + pantalla->error()));
            }
            QFAIL(qPrintable(QStringLiteral("sin pantalla X: ") + pantalla->error()));
        }
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // The X11 key scheme gives the text boxes Ctrl+E ("end of line", read-only boxes too):
    // the window's shortcuts must still win wherever the focus is, in both views.
    void atajosGananALasCajas_data() {
        QTest::addColumn<bool>("ampliada");
        QTest::addColumn<QString>("caja");
        QTest::newRow("compacta, caja de la IP") << false << "txtIPPublica";
        QTest::newRow("ampliada, caja de la IP") << true << "txtIPPublica";
        QTest::newRow("ampliada, caja del intervalo") << true << "txtIntervalo";
    }
    void atajosGananALasCajas() {
        QFETCH(bool, ampliada);
        QFETCH(QString, caja);
        // What the fault rests on: here a line edit claims Ctrl+E for itself.
        QLineEdit suelta;
        QKeyEvent anulacion(QEvent::ShortcutOverride, Qt::Key_E, Qt::ControlModifier);
        anulacion.ignore();
        QCoreApplication::sendEvent(&suelta, &anulacion);
        QVERIFY(anulacion.isAccepted());

        datosEMailCompletos();
        auto w = e_->crear();
        if (ampliada) {
            w->actOpcionesExecute();
        }
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        auto* c = w->findChild<QLineEdit*>(caja);
        QVERIFY(c);
        if (c != w->txtIPPublica) {
            c->setFocus();
        }
        QTRY_COMPARE(QApplication::focusWidget(), c); // the IP box has the first focus
        c->setText(QStringLiteral("12345"));
        c->setCursorPosition(0);

        QTest::keyClick(c, Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(w->llamadas, QStringList{QStringLiteral("email:")});
        QCOMPARE(c->cursorPosition(), 0); // the box did not take the key as "end of line"

        // Keys that are no shortcut of the window stay the box's own.
        QTest::keyClick(c, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(c->selectedText(), QStringLiteral("12345"));
        // A disabled action leaves its key to the box.
        w->actEnviarEMail->setEnabled(false);
        c->setCursorPosition(0);
        QTest::keyClick(c, Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(w->llamadas.size(), 1);
        QCOMPARE(c->cursorPosition(), 5);
    }

    // A desktop without a tray: "Minimizar" and the minimized start leave the window in the
    // task bar (iconic), never hidden with nothing to bring it back.
    void sinBandejaMinimizaEnLaBarra_data() {
        QTest::addColumn<bool>("alIniciar");
        QTest::newRow("Minimizar") << false;
        QTest::newRow("arranque minimizado") << true;
    }
    void sinBandejaMinimizaEnLaBarra() {
        QFETCH(bool, alIniciar);
        pantalla->pararBandeja();
        QVERIFY(esperarBandeja(false));
        e_->ini().escribirBooleano(seccion::configuracion, QStringLiteral("Ejecutar minimizada"),
                                   alIniciar);
        auto w = e_->crear();
        if (!alIniciar) {
            QVERIFY(w->mostrarAlIniciar());
            w->show();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            w->actMinimizar->trigger();
        } else {
            QVERIFY(!w->mostrarAlIniciar());
        }
        QTRY_COMPARE_WITH_TIMEOUT(estadoVentana(w.get()), QStringLiteral("Iconic"), 10000);
        QVERIFY(w->isVisible());
        QVERIFY(!w->TrayIcon1->isVisible());
        w->actMostrarAplicacion->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(estadoVentana(w.get()), QStringLiteral("Normal"), 10000);
    }

    // With a tray, "Minimizar" hides the window behind the tray icon, and a double click on
    // the icon brings it back, as often as wanted.
    void conBandejaVaALaBandeja() {
        QVERIFY2(pantalla->iniciarBandeja(), qPrintable(pantalla->error()));
        QVERIFY(esperarBandeja(true));
        e_->ini().escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"),
                                QStringLiteral("192.0.2.1"));
        auto w = e_->crear();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        for (int vez = 0; vez < 2; ++vez) {
            w->actMinimizar->trigger();
            QTRY_VERIFY(!w->isVisible());
            QVERIFY(w->TrayIcon1->isVisible());
            QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Pellumbra\nIP actual: 192.0.2.1"));
            QVERIFY(w->actMostrarAplicacion->isVisible());
            QCOMPARE(w->PopupMenu1->defaultAction(), w->actMostrarAplicacion);
            emit w->TrayIcon1->activated(QSystemTrayIcon::Trigger); // a single click does nothing
            QVERIFY(!w->isVisible());
            emit w->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
            QTRY_VERIFY(w->isVisible());
            QVERIFY(!w->TrayIcon1->isVisible());
            QVERIFY(!w->actMostrarAplicacion->isVisible());
        }
        for (const QString& l : w->mLog->lineas()) {
            QVERIFY2(!l.contains(QStringLiteral("No hay bandeja")), qPrintable(l));
        }
    }

    // A change of address shows the tray message "La IP pública ha cambiado" with the new
    // address while the program sits in the tray and "Avisar en la bandeja" is on; with the
    // option off, or with the window on screen (no tray icon), nothing is shown.
    void mensajeEnLaBandejaAlCambiar() {
        QVERIFY2(pantalla->iniciarBandeja(), qPrintable(pantalla->error()));
        QVERIFY(esperarBandeja(true));
        ServidorPrueba http({QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        auto ponerIP = [this](const QByteArray& ip) {
            QFile f(e_->dir.filePath(QStringLiteral("ip.txt")));
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("ip=" + ip) > 0;
        };
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.txt")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("ip=-"));
        auto w = e_->crear();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));

        QVERIFY(ponerIP("203.0.113.31"));
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(ConfiguracionGlobal.ipActual, QStringLiteral("203.0.113.31"));
        QTest::qWait(500);
        QCOMPARE(mensajeBandeja(), QStringList());

        w->actMinimizar->trigger();
        QTRY_VERIFY(w->TrayIcon1->isVisible());
        w->opAvisarBandeja->setChecked(false);
        QVERIFY(ponerIP("203.0.113.32"));
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(ConfiguracionGlobal.ipActual, QStringLiteral("203.0.113.32"));
        QTest::qWait(500);
        QCOMPARE(mensajeBandeja(), QStringList());

        w->opAvisarBandeja->setChecked(true);
        QVERIFY(comprobarYEsperar(*w)); // the same address: no message
        QTest::qWait(500);
        QCOMPARE(mensajeBandeja(), QStringList());
        QVERIFY(ponerIP("203.0.113.33"));
        QVERIFY(comprobarYEsperar(*w));
        QTRY_VERIFY_WITH_TIMEOUT(!mensajeBandeja().isEmpty(), 5000);
        const QStringList textos = mensajeBandeja();
        QVERIFY2(textos.contains(QStringLiteral("La IP pública ha cambiado")),
                 qPrintable(textos.join(u'|')));
        QVERIFY2(textos.contains(QStringLiteral("203.0.113.33")), qPrintable(textos.join(u'|')));
        QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Pellumbra\nIP actual: 203.0.113.33"));
    }

    // The real program sits in the tray and its closing save fails (the log file cannot be
    // written): SIGTERM ends it at once, with the reason on standard error and no box that
    // would wait for a click.
    void terminarDesdeLaBandejaConGuardadoFallido() {
        QVERIFY2(pantalla->iniciarBandeja(), qPrintable(pantalla->error()));
        QVERIFY(esperarBandeja(true));
        QTemporaryDir dir;
        const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), programa));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("log.txt"))); // no write can replace it
        FicheroIni ini(RutasPrograma::para(programa).ini);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ejecutar minimizada"), true);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);

        QProcess p;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(entorno);
        p.start(programa, QStringList());
        QVERIFY(p.waitForStarted(10000));
        const QString bloqueo = dir.filePath(QStringLiteral("runtime/Pellumbra pública.lock"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bloqueo), 10000);
        QTest::qWait(1000); // the window and the tray icon are set up
        QCOMPARE(p.state(), QProcess::Running);

        QElapsedTimer reloj;
        reloj.start();
        p.terminate();
        const bool termino = p.waitForFinished(8000);
        if (!termino) {
            p.kill();
            p.waitForFinished(5000);
        }
        QVERIFY2(termino, "el programa esperaba a que alguien respondiera a una caja");
        QVERIFY2(reloj.elapsed() < 5000, qPrintable(QString::number(reloj.elapsed())));
        QCOMPARE(p.exitCode(), 0);
        const QString errores = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(errores.contains(QStringLiteral("log.txt")), qPrintable(errores));
        // Its own settings were still saved before the log failed.
        QVERIFY(FicheroIni(RutasPrograma::para(programa).ini)
                    .leerBooleano(seccion::configuracion, QStringLiteral("Ejecutar minimizada"),
                                  false));
    }

    // The real program started in the tray: its icon sits in the tray host, a right click on
    // it opens the menu, and its first entry, "Mostrar aplicación", chosen with the keys,
    // brings the main window onto the screen.
    void programaRealVuelveDesdeElMenuDeLaBandeja() {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("xdotool no está instalado");
        }
        QVERIFY2(pantalla->iniciarBandeja(), qPrintable(pantalla->error()));
        QVERIFY(esperarBandeja(true));
        QTemporaryDir dir;
        const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), programa));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FicheroIni(RutasPrograma::para(programa).ini)
            .escribirBooleano(seccion::configuracion, QStringLiteral("Ejecutar minimizada"), true);

        QProcess p;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(entorno);
        p.start(programa, QStringList());
        QVERIFY(p.waitForStarted(10000));
        const qint64 pid = p.processId();
        auto acabar = qScopeGuard([&p] {
            p.terminate();
            if (!p.waitForFinished(8000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        });

        QString icono;
        QTRY_VERIFY_WITH_TIMEOUT(!(icono = iconoBandeja(pid)).isEmpty(), 15000);
        QVERIFY2(ventanasPrincipales(pid).isEmpty(),
                 "la ventana principal está en pantalla en un arranque minimizado");

        // The right click opens the tray menu: one more visible window of the process.
        const QStringList antes = ventanasVisibles(pid);
        herramientaX(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--window"), icono,
                      QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                      QStringLiteral("3")});
        QTRY_VERIFY_WITH_TIMEOUT(ventanasVisibles(pid).size() > antes.size(), 10000);
        QVERIFY(ventanasPrincipales(pid).isEmpty());

        herramientaX(QStringLiteral("xdotool"),
                     {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
        QStringList principales;
        QTRY_VERIFY_WITH_TIMEOUT(!(principales = ventanasPrincipales(pid)).isEmpty(), 10000);
        QCOMPARE(principales.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(estadoVentanaX(principales.first()), QStringLiteral("Normal"),
                                  10000);
        // The menu closed and the icon left the tray: only the window is on screen.
        QTRY_COMPARE_WITH_TIMEOUT(ventanasVisibles(pid), principales, 10000);
        QCOMPARE(p.state(), QProcess::Running);
    }

    // A second copy shows "... ya está abierta ..." in a box; a signal must end it as it ends
    // the first copy, without anyone answering the box.
    void segundaCopiaTerminaConSenales_data() {
        QTest::addColumn<int>("senal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void segundaCopiaTerminaConSenales() {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("xdotool no está instalado");
        }
        QFETCH(int, senal);
        QTemporaryDir dir;
        const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), programa));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FicheroIni(RutasPrograma::para(programa).ini)
            .escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

        QProcess primera;
        QProcess segunda;
        auto acabar = qScopeGuard([&primera, &segunda] {
            for (QProcess* p : {&segunda, &primera}) {
                if (p->state() != QProcess::NotRunning) {
                    p->terminate();
                    if (!p->waitForFinished(8000)) {
                        p->kill();
                        p->waitForFinished(5000);
                    }
                }
            }
        });
        primera.setProcessEnvironment(entorno);
        primera.start(programa, QStringList());
        QVERIFY(primera.waitForStarted(10000));
        const QString bloqueo = dir.filePath(QStringLiteral("runtime/Pellumbra pública.lock"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bloqueo), 10000);

        segunda.setProcessEnvironment(entorno);
        segunda.start(programa, QStringList());
        QVERIFY(segunda.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!ventanasVisibles(segunda.processId()).isEmpty(), 15000);
        QCOMPARE(segunda.state(), QProcess::Running);

        QElapsedTimer reloj;
        reloj.start();
        ::kill(static_cast<pid_t>(segunda.processId()), senal);
        const bool termino = segunda.waitForFinished(8000);
        QVERIFY2(termino, "la segunda copia esperaba a que alguien respondiera a su caja");
        QVERIFY2(reloj.elapsed() < 2000, qPrintable(QString::number(reloj.elapsed())));
        QCOMPARE(segunda.exitStatus(), QProcess::NormalExit);
        QCOMPARE(segunda.exitCode(), 0);
        QVERIFY(QString::fromUtf8(segunda.readAllStandardError())
                    .contains(QStringLiteral("ya está abierta")));
        QCOMPARE(primera.state(), QProcess::Running);
    }
};

int main(int argc, char** argv) {
    // The platform is chosen when the application object is made: start the display first.
    PantallaX x;
    if (x.iniciar()) {
        x.usar();
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    pantalla = &x;
    int resultado = 0;
    {
        AplicacionPellumbra aplicacion(argc, argv);
        TstXcb prueba;
        resultado = QTest::qExec(&prueba, argc, argv);
    }
    return resultado;
}
#include "tst_xcb.moc"
