// The IP check of the main window against a real local page, with the e-mail and database
// notifiers recorded and the push to the remote PC made to a real local listener.
#include "AplicacionPellumbra.h"
#include "Cifrado.h"
#include "Errores.h"
#include "Fixture.h"
#include "RegistroSucesos.h"
#include "ServidorPrueba.h"
#include "Soporte.h"
#include "Temporizador.h"
#include "VigilanteRed.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>

namespace {
// The address the served page reports; the data rows expect it as the address the check finds, the
// one it saves and the one the notifiers receive.
const QString ipPagina = QStringLiteral("203.0.113.7");

// A user who takes a while to answer each message box. The box's own event loop runs
// meanwhile, as a real modal box's does, so timers and sockets go on firing behind it.
class UsuarioLento {
public:
    // The handler records each box's text, then runs a nested event loop for msRespuesta ms before
    // answering Ok, so timers and sockets keep firing while the box is "open". Nesting is
    // measured: a box opened from inside another box's loop raises profundidad to 2.
    explicit UsuarioLento(int msRespuesta) {
        mensajes::ponerManejador([this, msRespuesta](const mensajes::Mensaje& m) {
            textos << m.texto;
            // The increment comes before qMax so the open box counts itself: one box gives 1, and
            // a second box opened during the first's wait gives 2.
            profundidadMaxima = qMax(profundidadMaxima, ++profundidad);
            QEventLoop bucle;
            // The timer uses bucle as its context, so its quit is never delivered once bucle has
            // gone.
            QTimer::singleShot(msRespuesta, &bucle, &QEventLoop::quit);
            bucle.exec();
            --profundidad;
            return QMessageBox::Ok;
        });
    }
    // The handler captures this, so it is removed here; left installed, a later box would write
    // into a destroyed object.
    ~UsuarioLento() { mensajes::ponerManejador(nullptr); }
    // Copying is refused because the installed handler is bound to this one instance; a copy would
    // never receive any text.
    UsuarioLento(const UsuarioLento&) = delete;
    UsuarioLento& operator=(const UsuarioLento&) = delete;

    QStringList textos;
    int profundidad = 0;
    int profundidadMaxima = 0;
};

// Counts lines that end with the message, unlike contiene's match anywhere. Two lines ending in "
// Obteniendo IP pública" give 2, so a repeated check shows up as a count above 1.
int veces(const QStringList& lineas, const QString& mensaje) {
    int n = 0;
    for (const QString& l : lineas) {
        n += l.endsWith(mensaje) ? 1 : 0;
    }
    return n;
}
} // namespace

// Runs the main window's check against a local HTTP server that serves files from the
// environment's folder, and a local listener that stands for the remote PC. init rebuilds all
// three for each test, and cleanup tears them down in reverse order.
class TstCiclo : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;
    // Created after e_ because it serves e_'s folder, and reset before e_ in cleanup.
    std::unique_ptr<ServidorPrueba> http_;
    // Never accepts a connection: a pending one is the only sign the tests read that a push was
    // attempted.
    QTcpServer pcRemoto_;

    // Overwrites ip.html in the served folder, which the settings reach as /pagina?f=ip.html.
    // Truncate keeps a shorter page from leaving the old tail behind.
    void ponerPagina(const QByteArray& contenido) {
        QFile f(e_->dir.filePath(QStringLiteral("ip.html")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenido);
    }

    // A settings file whose lookup page is the local one.
    void prepararIni(const QString& ipGuardada, const QString& opciones, bool guardarLog,
                     bool datosPC) {
        // The letters in opciones turn on the notifiers: 'e' e-mail, 'b' database, 'p' remote PC,
        // so "eb" enables the first two.
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http_->url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"), ipGuardada);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), guardarLog);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Enviar E-Mail"),
                             opciones.contains(QLatin1Char('e')));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Guardar IP en Servidor BD"),
                             opciones.contains(QLatin1Char('b')));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Guardar IP en PC Remoto"),
                             opciones.contains(QLatin1Char('p')));
        // Without datosPC the remote-PC section stays unwritten, which is what the "faltan datos"
        // rows need.
        if (datosPC) {
            ini.escribirTexto(seccion::servidorIPs, QStringLiteral("IP"),
                              QStringLiteral("127.0.0.1"));
            // The port is the one listen picked in init, so the push reaches pcRemoto_.
            ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"),
                               pcRemoto_.serverPort());
            ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Usuario"),
                              QStringLiteral("ana"));
            ini.escribirCifrado(seccion::servidorIPs, QStringLiteral("Contraseña"),
                                QStringLiteral("secreta"), semillaConfiguracionPorDefecto);
        }
    }

    // Matches a message anywhere in any line; presence and absence checks use it, so a message
    // counts wherever it sits in a log line.
    static bool contiene(const QStringList& lineas, const QString& mensaje) {
        for (const QString& l : lineas) {
            if (l.contains(mensaje)) {
                return true;
            }
        }
        return false;
    }

    // Encodes the three retry flags as letters in the order e, b, p, the same code the data
    // columns use: the e-mail and PC flags alone give "ep".
    static QString reintentos(const TformMenuPrincipal& w) {
        return QString(w.reintentarEMail ? QStringLiteral("e") : QString()) +
               (w.reintentarBD ? QStringLiteral("b") : QString()) +
               (w.reintentarPCRemoto ? QStringLiteral("p") : QString());
    }

    // The settings file becomes a folder: no write can replace it.
    void volverIniInescribible() {
        // The file is renamed to .bak and a folder takes its path, so the program's next write of
        // the settings fails.
        const QString ini = e_->rutas().ini;
        QVERIFY(QFile::rename(ini, ini + QStringLiteral(".bak")));
        QVERIFY(QDir().mkdir(ini));
    }

private slots:
    // Each test gets a fresh folder, a server on it and a listener on a free local port. The
    // default page puts the address right after "Su IP: ".
    void init() {
        e_ = std::make_unique<EntornoPrueba>();
        http_ = std::make_unique<ServidorPrueba>(
            QStringList{QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http_->enMarcha(), qPrintable(http_->error()));
        QVERIFY(pcRemoto_.listen(QHostAddress::LocalHost));
        ponerPagina("<html><body>\r\nHola. Su IP: " + ipPagina.toLatin1() + "</body>\r\n");
    }
    // Closing the listener drops any connection still pending, so a push attempt cannot carry into
    // the next test.
    void cleanup() {
        pcRemoto_.close();
        http_.reset();
        e_.reset();
    }

    // Each row gives the starting state (saved IP, page, retry flags, options, log, PC data) and
    // the expected result: recorded calls, push, status panel 0, log lines that must or must not
    // be present, final IP and the retry flags left afterwards.
    void ramas_data() {
        QTest::addColumn<QString>("ipGuardada");
        QTest::addColumn<bool>("paginaConIP");
        QTest::addColumn<QString>("reintentosAntes");
        QTest::addColumn<QString>("opciones");
        QTest::addColumn<bool>("guardarLog");
        QTest::addColumn<bool>("datosPC");
        QTest::addColumn<QStringList>("llamadas");
        QTest::addColumn<bool>("empuje");
        QTest::addColumn<QString>("estado0");
        QTest::addColumn<QStringList>("lineasPresentes");
        QTest::addColumn<QStringList>("lineasAusentes");
        QTest::addColumn<QString>("ipFinal");
        QTest::addColumn<QString>("reintentosDespues");

        // Expected log messages; their leading space is part of the text the program writes.
        const QString cambio =
            QStringLiteral(" La IP pública ha cambiado, la nueva es: ") + ipPagina;
        const QString igual = QStringLiteral(" IP Pública actual (no ha cambiado): ") + ipPagina;
        const QString faltan = QStringLiteral(" Faltan datos para guardar IP en PC remoto");
        const QString anterior = QStringLiteral("198.51.100.1");
        const QStringList ninguna;

        // No saved IP and every notifier on: e-mail and database are called, the push connects,
        // and the retries end empty.
        QTest::newRow("primera comprobacion, todos los avisos")
            << QString() << true << QString() << "ebp" << false << true
            << QStringList{"email:" + ipPagina, "bd:" + ipPagina} << true
            << "Guardando IP pública en PC remoto"
            << QStringList{cambio, QStringLiteral(" Guardando IP Pública en PC Remoto")}
            << QStringList{igual} << ipPagina << QString();
        QTest::newRow("ip cambiada, solo avisos activos")
            << anterior << true << QString() << "b" << false << true
            << QStringList{"bd:" + ipPagina} << false << "La nueva IP es: " + ipPagina
            << QStringList{cambio} << QStringList{igual} << ipPagina << QString();
        QTest::newRow("misma ip sin reintentos")
            << ipPagina << true << QString() << "ebp" << false << true << ninguna << false
            << "La IP pública NO ha cambiado" << QStringList{igual} << QStringList{cambio}
            << ipPagina << QString();
        QTest::newRow("misma ip, reintento de email con la opcion activa")
            << ipPagina << true << "e"
            << "ebp" << false << true << QStringList{"email:" + ipPagina} << false
            << "Obteniendo IP Pública..." << ninguna << QStringList{cambio, igual} << ipPagina
            << QString();
        // A pending 'b' retry with the database option off calls nothing and stays owed: the
        // result is still "b".
        QTest::newRow("misma ip, reintento con la opcion apagada")
            << ipPagina << true << "b"
            << "e" << false << true << ninguna << false << "Obteniendo IP Pública..." << ninguna
            << QStringList{cambio, igual} << ipPagina << "b";
        // Same IP, but an owed push is made anyway, and its flag stays set because the listener
        // never answers.
        QTest::newRow("reintento de empuje con ip igual")
            << ipPagina << true << "p"
            << "ebp" << false << true << ninguna << true << "Guardando IP pública en PC remoto"
            << ninguna << QStringList{cambio, igual} << ipPagina << "p";
        // The page lacks the address: the old IP stays everywhere, the 'e' retry is kept, and the
        // error reaches the log only because this row saves it.
        QTest::newRow("fallo de la consulta")
            << anterior << false << "e"
            << "ebp" << true << true << ninguna << false << "Error en la obtención de la IP"
            << QStringList{QStringLiteral(" Error en la obtención de la IP pública")}
            << QStringList{cambio, igual} << anterior << "e";
        // With the PC data missing, the 'p' flag stays set. The two rows differ only in the log
        // switch, which decides whether the message is found.
        QTest::newRow("faltan datos del PC remoto, con log")
            << QString() << true << QString() << "p" << true << false << ninguna << false
            << "Faltan datos para guardar la IP en PC remoto" << QStringList{faltan} << ninguna
            << ipPagina << "p";
        QTest::newRow("faltan datos del PC remoto, sin log")
            << QString() << true << QString() << "p" << false << false << ninguna << false
            << "Faltan datos para guardar la IP en PC remoto" << ninguna << QStringList{faltan}
            << ipPagina << "p";
        QTest::newRow("email que falla deja el reintento")
            << QString() << true << QString() << "e" << false << true
            << QStringList{"email:" + ipPagina} << false << "La nueva IP es: " + ipPagina
            << QStringList{cambio} << ninguna << ipPagina << "e";
    }
    // Runs one row: it builds the state, runs one check to its end, then compares every expected
    // outcome.
    void ramas() {
        QFETCH(QString, ipGuardada);
        QFETCH(bool, paginaConIP);
        QFETCH(QString, reintentosAntes);
        QFETCH(QString, opciones);
        QFETCH(bool, guardarLog);
        QFETCH(bool, datosPC);
        QFETCH(QStringList, llamadas);
        QFETCH(bool, empuje);
        QFETCH(QString, estado0);
        QFETCH(QStringList, lineasPresentes);
        QFETCH(QStringList, lineasAusentes);
        QFETCH(QString, ipFinal);
        QFETCH(QString, reintentosDespues);

        prepararIni(ipGuardada, opciones, guardarLog, datosPC);
        if (!paginaConIP) {
            ponerPagina("<html>sin direccion</html>");
        }
        auto w = e_->crear();
        // The recorded e-mail is set to fail by the row's name, so renaming a row can change its
        // result.
        w->falloEMail = QByteArray(QTest::currentDataTag()).contains("falla");
        w->reintentarEMail = reintentosAntes.contains(QLatin1Char('e'));
        w->reintentarBD = reintentosAntes.contains(QLatin1Char('b'));
        w->reintentarPCRemoto = reintentosAntes.contains(QLatin1Char('p'));
        // Panel 1 starts filled, so the check clearing it can be seen.
        w->ponerEstado(1, QStringLiteral("texto anterior"));
        // The tip before the check is kept so that rows without a change can show it stayed the
        // same.
        const QString pistaAntes = w->TrayIcon1->toolTip();

        // The check must have finished before anything below is compared.
        QVERIFY(comprobarYEsperar(*w));

        QCOMPARE(w->llamadas, llamadas);
        QCOMPARE(w->estado(0), estado0);
        const QStringList lineas = w->mLog->lineas();
        QVERIFY(contiene(lineas, QStringLiteral(" Obteniendo IP pública")));
        for (const QString& l : lineasPresentes) {
            QVERIFY2(contiene(lineas, l), qPrintable(l));
        }
        for (const QString& l : lineasAusentes) {
            QVERIFY2(!contiene(lineas, l), qPrintable(l));
        }
        // The final IP is compared in three places: the global settings, the text box and the
        // saved file.
        QCOMPARE(ConfiguracionGlobal.ipActual, ipFinal);
        QCOMPARE(w->txtIPPublica->text(), ipFinal);
        QCOMPARE(e_->ini().leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
                 ipFinal);
        QCOMPARE(reintentos(*w), reintentosDespues);
        // Panel 1 is cleared only when nothing changed and nothing was retried.
        QCOMPARE(w->estado(1).isEmpty(), estado0 == QStringLiteral("La IP pública NO ha cambiado"));
        // The tray tip follows a change only.
        const bool cambio = contiene(lineas, QStringLiteral(" La IP pública ha cambiado"));
        QCOMPARE(w->TrayIcon1->toolTip(),
                 cambio ? TformMenuPrincipal::pistaBandeja(ipPagina) : pistaAntes);
        // A push must connect within 5 s; otherwise, after a short 50 ms wait, no connection may
        // be pending.
        if (empuje) {
            QTRY_VERIFY_WITH_TIMEOUT(pcRemoto_.hasPendingConnections(), 5000);
        } else {
            QTest::qWait(50);
            QVERIFY(!pcRemoto_.hasPendingConnections());
        }
    }

    // The first check finds the saved IP equal and calls nothing. Clearing empties the box and the
    // global value but not the file, so the second check sees a change and calls both notifiers
    // again.
    void limpiarIPYComprobarNotificaDeNuevo() {
        prepararIni(ipPagina, QStringLiteral("eb"), false, false);
        auto w = e_->crear();
        QVERIFY(comprobarYEsperar(*w));
        QVERIFY(w->llamadas.isEmpty());
        w->actLimpiarIP->trigger();
        QCOMPARE(w->txtIPPublica->text(), QString());
        QCOMPARE(ConfiguracionGlobal.ipActual, QString());
        // Nothing is saved by clearing: a load brings the saved IP back.
        QCOMPARE(e_->ini().leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
                 ipPagina);
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(w->llamadas, (QStringList{"email:" + ipPagina, "bd:" + ipPagina}));
    }

    // Both "0" and an empty box leave the timer off; a failed lookup still re-arms it.
    void rearmaElTemporizador_data() {
        QTest::addColumn<QString>("intervalo");
        QTest::addColumn<bool>("enMarcha");
        QTest::addColumn<bool>("paginaConIP");
        QTest::newRow("0 apaga") << "0" << false << true;
        QTest::newRow("10 segundos") << "10" << true << true;
        QTest::newRow("10 segundos tras un fallo") << "10" << true << false;
        QTest::newRow("vacio apaga") << "" << false << true;
    }
    void rearmaElTemporizador() {
        QFETCH(QString, intervalo);
        QFETCH(bool, enMarcha);
        QFETCH(bool, paginaConIP);
        prepararIni(QString(), QString(), false, false);
        if (!paginaConIP) {
            ponerPagina("nada");
        }
        auto w = e_->crear();
        w->txtIntervalo->setText(intervalo);
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(w->Timer1->enMarcha(), enMarcha);
        if (enMarcha) {
            // The box holds seconds: "10" gives 10000 ms.
            QCOMPARE(w->Timer1->intervalo(), intervalo.toInt() * 1000);
        }
    }

    // A save that fails is shown in one box, and the automatic check stays armed.
    void guardadoFallidoRearma() {
        // The timer is armed by a good save first; only then is the file made unwritable, so the
        // failing save comes from the check itself.
        prepararIni(QString(), QString(), false, false);
        auto w = e_->crear();
        w->txtIntervalo->setText(QStringLiteral("10"));
        w->actGuardarConfiguracionExecute();
        QVERIFY(w->Timer1->enMarcha());
        volverIniInescribible();
        soporte::CapturaMensajes cajas;
        QVERIFY(comprobarYEsperar(*w));
        // Exactly one box, with the error icon, and its text names the settings path.
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos().first().icono, mensajes::Icono::Error);
        QVERIFY2(cajas.recibidos().first().texto.contains(e_->rutas().ini),
                 qPrintable(cajas.recibidos().first().texto));
        QVERIFY(w->Timer1->enMarcha());
        QCOMPARE(w->Timer1->intervalo(), 10000);
    }

    // With the save failing on every check and a one-second interval, the error boxes never
    // stack: no check starts while a check's box waits for its answer, and once it is answered
    // the timer runs on and the next check comes (and fails again, in one box).
    void guardadoQueFallaSiempreNoApilaCajas() {
        // A one-second interval with a user who takes 2.5 s per box: ticks come due while a box
        // waits.
        prepararIni(QString(), QString(), false, false);
        auto w = e_->crear();
        w->txtIntervalo->setText(QStringLiteral("1"));
        w->actGuardarConfiguracionExecute();
        volverIniInescribible();
        // The count of errors not shown is taken as a baseline; by the end it must not have grown.
        const int sinMostrarAntes = AplicacionPellumbra::erroresSinMostrar();
        UsuarioLento usuario(2500);
        // Three boxes at 2.5 s each need at least 7.5 s; the limit of 30 s leaves room, and
        // profundidad 0 means the last box has been answered.
        QTRY_VERIFY_WITH_TIMEOUT(usuario.textos.size() >= 3 && usuario.profundidad == 0, 30000);
        // The timer is stopped so that no new check starts between the wait and the comparisons.
        w->Timer1->ponerActivo(false);
        // A depth of 1 means no box ever opened inside another box's wait.
        QCOMPARE(usuario.profundidadMaxima, 1);
        // Every check ended in its own box; none ran behind an open one.
        const int comprobaciones =
            veces(w->mLog->lineas(), QStringLiteral(" Obteniendo IP pública"));
        QCOMPARE(comprobaciones, static_cast<int>(usuario.textos.size()));
        QCOMPARE(AplicacionPellumbra::erroresSinMostrar(), sinMostrarAntes);
    }

    // While the page is awaited the window keeps answering; a second "Obtener IP" or a tick
    // meanwhile starts no second check.
    void esperaSinBloquearNiRepetir() {
        prepararIni(QString(), QStringLiteral("e"), true, false);
        FicheroIni(e_->rutas().ini)
            .escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                           http_->url(QStringLiteral("/silencio?s=5")));
        auto w = e_->crear();
        // Short download limits make the check end in an error long before the delayed page
        // arrives.
        w->opcionesDescarga.msConexion = 1000;
        w->opcionesDescarga.msTotal = 1500;
        w->opcionesDescarga.msMargen = 1000;
        // A 50 ms heartbeat counts how often the event loop ran during the wait; 15 ticks need
        // about 750 ms of free loop.
        int tics = 0;
        QTimer latido;
        connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
        latido.start(50);
        bool enCurso = false;
        // At 300 ms, during the wait, it notes that a check is running, then presses "Obtener IP"
        // and fires the tick. Neither may start a check, so only one "Obteniendo" line is
        // expected.
        QTimer::singleShot(300, w.get(), [&] {
            enCurso = w->comprobando();
            w->actObtenetIPPublica->trigger();
            w->Timer1Timer();
        });
        QElapsedTimer reloj;
        reloj.start();
        QVERIFY(comprobarYEsperar(*w));
        const qint64 ms = reloj.elapsed();
        QVERIFY(enCurso);
        QVERIFY(!w->comprobando());
        // The bound allows the download limits plus their margin, so a check that waited for the
        // whole page would fail it.
        QVERIFY2(ms < 4000, qPrintable(QString::number(ms)));
        QVERIFY2(tics >= 15, qPrintable(QString::number(tics)));
        const QStringList lineas = w->mLog->lineas();
        QCOMPARE(veces(lineas, QStringLiteral(" Obteniendo IP pública")), 1);
        QCOMPARE(veces(lineas, QStringLiteral(" Error en la obtención de la IP pública")), 1);
        QCOMPARE(w->estado(0), QStringLiteral("Error en la obtención de la IP"));
        QVERIFY(w->llamadas.isEmpty());
    }

    // Closing the window while the page is awaited ends the check at once: it goes no
    // further, and the closing save keeps the settings.
    void cerrarDuranteLaEspera() {
        prepararIni(QStringLiteral("198.51.100.1"), QStringLiteral("e"), false, false);
        FicheroIni(e_->rutas().ini)
            .escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                           http_->url(QStringLiteral("/silencio?s=20")));
        auto w = e_->crear();
        w->txtIntervalo->setText(QStringLiteral("600"));
        w->show();
        // Ping is ticked only in the window; finding it in the file later shows the close saved
        // the settings.
        w->opPing->setChecked(true);
        // Closes the window 300 ms in, while the page is still awaited.
        QTimer::singleShot(300, w.get(), [&] { w->close(); });
        QElapsedTimer reloj;
        reloj.start();
        QVERIFY(comprobarYEsperar(*w));
        const qint64 ms = reloj.elapsed();
        // Returning within 2 s shows the close ended the wait instead of letting the download run
        // on.
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
        QVERIFY(!w->isVisible());
        QVERIFY(!w->Timer1->enMarcha());
        const QStringList lineas = w->mLog->lineas();
        QCOMPARE(veces(lineas, QStringLiteral(" Error en la obtención de la IP pública")), 0);
        QVERIFY(w->llamadas.isEmpty());
        QVERIFY(e_->ini().leerBooleano(seccion::configuracion, QStringLiteral("Ping"), false));
        QCOMPARE(e_->ini().leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
                 QStringLiteral("198.51.100.1"));
    }

    // A tick runs the check, which re-arms the timer with the box's interval.
    void elTemporizadorComprueba() {
        prepararIni(QString(), QStringLiteral("e"), false, false);
        auto w = e_->crear();
        w->txtIntervalo->setText(QStringLiteral("10"));
        // A 50 ms interval makes the tick come at once; the check that follows re-arms the timer
        // with the box's 10 s.
        w->Timer1->ponerIntervalo(50);
        w->Timer1->ponerActivo(true);
        QTRY_COMPARE_WITH_TIMEOUT(w->llamadas, QStringList{"email:" + ipPagina}, 5000);
        QVERIFY(w->Timer1->enMarcha());
        QCOMPARE(w->Timer1->intervalo(), 10000);
    }

    // Closing while the push waits for the remote PC's answer leaves it owed in the file; the
    // next start takes the flag up again, and an answer clears it.
    void cerrarDuranteElEmpujeLoDeja() {
        // The listener never answers, so the first window's push is left waiting for its reply.
        prepararIni(QStringLiteral("198.51.100.1"), QStringLiteral("p"), false, true);
        {
            auto w = e_->crear();
            QVERIFY(comprobarYEsperar(*w));
            QTRY_VERIFY_WITH_TIMEOUT(pcRemoto_.hasPendingConnections(), 5000);
            // The retry flag stays clear while the push is still in progress; it is recorded only
            // in the file at close.
            QVERIFY(!w->reintentarPCRemoto);
            w->close();
        }
        QCOMPARE(e_->ini().leerTexto(seccion::servidorIPs, QStringLiteral("Pendiente")), ipPagina);
        auto w = e_->crear();
        QVERIFY(w->reintentarPCRemoto);
        // Feeding the server's final reply clears the flag, and the save that follows writes
        // "Pendiente" empty.
        w->socEnvioRead(QByteArrayLiteral("PASOFINALSERVIDOR"));
        QVERIFY(!w->reintentarPCRemoto);
        w->actGuardarConfiguracionExecute();
        QCOMPARE(e_->ini().leerTexto(seccion::servidorIPs, QStringLiteral("Pendiente")), QString());
    }

    // A report that the network changed, arriving while a check waits for its page, is kept:
    // one check follows when this one ends, and no more.
    void redCambiadaDuranteLaComprobacion() {
        prepararIni(QString(), QString(), false, false);
        FicheroIni(e_->rutas().ini)
            .escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                           http_->url(QStringLiteral("/silencio?s=5")));
        auto w = e_->crear();
        w->opcionesDescarga.msConexion = 1000;
        w->opcionesDescarga.msTotal = 1000;
        w->opcionesDescarga.msMargen = 500;
        // The 600-s interval keeps the timer from adding a check during the test.
        w->txtIntervalo->setText(QStringLiteral("600"));
        w->actObtenetIPPublicaExecute();
        QVERIFY(w->comprobando());
        // Two network-change signals while the check waits: together they yield one follow-up
        // check, not two.
        emit w->vigilanteRed->comprobar();
        emit w->vigilanteRed->comprobar();
        const QString obteniendo = QStringLiteral(" Obteniendo IP pública");
        QTRY_COMPARE_WITH_TIMEOUT(veces(w->mLog->lineas(), obteniendo), 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->comprobando(), 15000);
        QCOMPARE(veces(w->mLog->lineas(),
                       QStringLiteral(" Conexión de red cambiada: comprobando la IP")),
                 1);
        // After the half-second wait the count is still 2, showing that the second signal was not
        // kept as a further check.
        QTest::qWait(500);
        QCOMPARE(veces(w->mLog->lineas(), obteniendo), 2);
    }

    // "Comprobar al iniciar", on for a fresh install: with the automatic check on, the first
    // check comes a few seconds after the start; off, or without the automatic check, none.
    void comprobarAlIniciar_data() {
        // An empty opcion leaves the key unwritten, as on a fresh install; "1" is paired with a
        // zero interval, which turns the automatic check off.
        QTest::addColumn<QString>("opcion");
        QTest::addColumn<double>("intervalo");
        QTest::addColumn<bool>("comprueba");
        QTest::newRow("por defecto") << QString() << 600.0 << true;
        QTest::newRow("apagada") << "0" << 600.0 << false;
        QTest::newRow("sin comprobacion automatica") << "1" << 0.0 << false;
    }
    void comprobarAlIniciar() {
        QFETCH(QString, opcion);
        QFETCH(double, intervalo);
        QFETCH(bool, comprueba);
        prepararIni(QStringLiteral("198.51.100.1"), QStringLiteral("e"), false, false);
        FicheroIni ini = e_->ini();
        ini.escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"),
                         intervalo);
        if (!opcion.isEmpty()) {
            ini.escribirTexto(seccion::configuracion, QStringLiteral("Comprobar al iniciar"),
                              opcion);
        }
        auto w = e_->crear();
        w->show(); // the count starts once the window's first frame is on screen
        // Only "0" unticks the box; an unwritten key reads as on.
        QCOMPARE(w->opComprobarAlIniciar->isChecked(), opcion != QLatin1String("0"));
        if (comprueba) {
            QTRY_COMPARE_WITH_TIMEOUT(w->llamadas, QStringList{"email:" + ipPagina}, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!w->comprobando(), 10000);
        } else {
            // Four seconds with no call shows that no start-up check came.
            QTest::qWait(4000);
            QVERIFY(w->llamadas.isEmpty());
        }
        // Flipping the option and saving shows it reaches the file. Because the read defaults to
        // true, a key missing from the file would pass only when the box ends ticked.
        w->opComprobarAlIniciar->setChecked(!w->opComprobarAlIniciar->isChecked());
        w->actGuardarConfiguracionExecute();
        QCOMPARE(e_->ini().leerBooleano(seccion::configuracion,
                                        QStringLiteral("Comprobar al iniciar"), true),
                 w->opComprobarAlIniciar->isChecked());
    }

    void cambioEnLaBandejaActualizaLaPista() {
        prepararIni(QStringLiteral("198.51.100.1"), QString(), false, false);
        auto w = e_->crear();
        w->show();
        // Before any check, the tray tip shows the saved address.
        w->actMinimizarExecute();
        QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Pellumbra\nIP actual: 198.51.100.1"));
        QVERIFY(comprobarYEsperar(*w));
        // After the check finds the new address, the tip shows that address.
        QCOMPARE(w->TrayIcon1->toolTip(), QStringLiteral("Pellumbra\nIP actual: ") + ipPagina);
    }
};

// The program's own application object: its error handler is part of what is tested.
int main(int argc, char** argv) {
    AplicacionPellumbra aplicacion(argc, argv);
    // The application object must exist before the test object and any widget is made; qExec runs
    // each slot with init and cleanup around it.
    TstCiclo prueba;
    return QTest::qExec(&prueba, argc, argv);
}
#include "tst_ciclo.moc"
