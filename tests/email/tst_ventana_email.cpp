// The main window's e-mail pieces against a real SMTP server on loopback: the send by hand and
// from the check cycle, the status panel, the log, the retry flag and the timer.
#include "../app/Fixture.h"
#include "BotonAccion.h"
#include "Cifrado.h"
#include "EsperaSegundoPlano.h"
#include "MensajeEMail.h"
#include "RegistroSucesos.h"
#include "ServidorPrueba.h"
#include "ServidorSMTP.h"
#include "Soporte.h"
#include "Temporizador.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace {

const QString usuario = QStringLiteral("ana");
const QString contrasena = QStringLiteral("secreta");
const QString destinatario = QStringLiteral("ana@ejemplo.org");
const QString ipPagina = QStringLiteral("203.0.113.9");

// The messages the log holds, without their time stamps.
QStringList mensajesRegistro(const TformMenuPrincipal& w) {
    QStringList r;
    for (const QString& l : w.mLog->lineas()) {
        // "<date> - <time>" then the message, which begins with a blank.
        const qsizetype guion = l.indexOf(QStringLiteral(" - "));
        const qsizetype blanco = l.indexOf(QLatin1Char(' '), guion + 3);
        r << l.mid(blanco);
    }
    return r;
}

} // namespace

class TstVentanaEMail : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;
    std::unique_ptr<ServidorSMTP> smtp_;

    // The "E-Mail" section for the test server; the option "Enviar E-Mail" on.
    void escribirEMail(quint16 puerto, const QString& clave = contrasena) {
        FicheroIni ini = e_->ini();
        ini.iniciarLote();
        const QString& s = seccion::email;
        ini.escribirTexto(s, QStringLiteral("Servidor"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(s, QStringLiteral("Puerto"), puerto);
        ini.escribirTexto(s, QStringLiteral("Usuario"), usuario);
        ini.escribirCifrado(s, QStringLiteral("Contraseña"), clave, semillaConfiguracionPorDefecto);
        ini.escribirBooleano(s, QStringLiteral("Autenticación"), true);
        ini.escribirTexto(s, QStringLiteral("E-Mail origen"), QStringLiteral("pc@ejemplo.org"));
        ini.escribirTexto(s, QStringLiteral("Nombre emisor"), QStringLiteral("Mi PC"));
        ini.escribirTexto(s, QStringLiteral("E-Mail destinatario"), destinatario);
        ini.escribirTexto(s, QStringLiteral("Asunto"), QStringLiteral("IP <<<IP>>>"));
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Enviar E-Mail"), true);
        ini.confirmarLote();
    }

    // The real window: its e-mail send is the one under test (the fixture's records it).
    std::unique_ptr<TformMenuPrincipal> ventana() {
        return std::make_unique<TformMenuPrincipal>(e_->entorno());
    }

private slots:
    void initTestCase() {
        ServidorSMTP::Opciones o;
        o.usuario = usuario;
        o.contrasena = contrasena;
        smtp_ = std::make_unique<ServidorSMTP>(o);
        QVERIFY2(smtp_->enMarcha(), qPrintable(smtp_->error()));
    }
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // "Enviar email" by hand, on each path of the failure table.
    void envioManual_data() {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<bool>("guardarLog");
        QTest::addColumn<bool>("reintentarAntes");
        QTest::addColumn<bool>("reintentarDespues");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QStringList>("lineas"); // the log's messages; "[...]" = detail prefix
        QTest::addColumn<int>("llegan");

        const QString error = QStringLiteral("Error en el envío del email");
        const QString alConectar =
            QStringLiteral(" Error al conectar al servidor de email: 127.0.0.1");
        const QString detalleConexion = QStringLiteral("[ Error en la conexión con 127.0.0.1: [");
        const QString alEnviar = QStringLiteral(" Error al enviar el email");
        const QString detalleEnvio =
            QStringLiteral("[ Error al enviar email a ") + destinatario + QStringLiteral(": [");
        const QString faltan =
            QStringLiteral(" Faltan datos para enviar el E-Mail (servidor de email)");

        QTest::newRow("correcto, borra el reintento")
            << "bien" << true << true << false << "Envío de email correcto"
            << QStringList{QStringLiteral(" Envío de email correcto a: ") + destinatario} << 1;
        QTest::newRow("contraseña incorrecta, con log")
            << "contraseña" << true << false << true << error
            << QStringList{detalleEnvio + "EAutenticacionSMTP] ", alEnviar} << 0;
        QTest::newRow("contraseña incorrecta, sin log")
            << "contraseña" << false << false << true << error << QStringList{alEnviar} << 0;
        QTest::newRow("servidor que no escucha, con log")
            << "cerrado" << true << false << true << error
            << QStringList{detalleConexion + "EErrorConexionSMTP] ", alConectar} << 0;
        QTest::newRow("servidor que no escucha, sin log")
            << "cerrado" << false << false << true << error << QStringList{alConectar} << 0;
        QTest::newRow("servidor que nunca saluda, con log")
            << "mudo" << true << false << true << error
            << QStringList{detalleConexion + "ETiempoAgotadoSMTP] ", alConectar} << 0;
        QTest::newRow("sin servidor, reintento puesto")
            << "sinServidor" << true << true << true << "Faltan datos para el envío de email"
            << QStringList{faltan} << 0;
        QTest::newRow("sin servidor, reintento quitado")
            << "sinServidor" << true << false << false << "Faltan datos para el envío de email"
            << QStringList{faltan} << 0;
    }
    void envioManual() {
        QFETCH(QString, caso);
        QFETCH(bool, guardarLog);
        QFETCH(bool, reintentarAntes);
        QFETCH(bool, reintentarDespues);
        QFETCH(QString, estado);
        QFETCH(QStringList, lineas);
        QFETCH(int, llegan);

        std::unique_ptr<ServidorSMTP> mudo;
        quint16 puerto = smtp_->puerto();
        if (caso == "cerrado") {
            puerto = puertoCerrado();
        } else if (caso == "mudo") {
            ServidorSMTP::Opciones o;
            o.mudo = true;
            mudo = std::make_unique<ServidorSMTP>(o);
            QVERIFY2(mudo->enMarcha(), qPrintable(mudo->error()));
            puerto = mudo->puerto();
        }
        escribirEMail(puerto, caso == "contraseña" ? QStringLiteral("mala") : contrasena);
        if (caso == "sinServidor") {
            e_->ini().escribirTexto(seccion::email, QStringLiteral("Servidor"), QString());
        }
        e_->ini().escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), guardarLog);
        auto w = ventana();
        w->opcionesEMail.msConexion = 1500;
        w->reintentarEMail = reintentarAntes;
        const int antes = smtp_->mensajes().size();

        w->actEnviarEMailExecute();

        QCOMPARE(w->reintentarEMail, reintentarDespues);
        QCOMPARE(w->estado(1), estado);
        const QStringList registro = mensajesRegistro(*w);
        QCOMPARE(registro.size(), lineas.size());
        for (int i = 0; i < lineas.size(); ++i) {
            if (lineas.at(i).startsWith(QLatin1Char('['))) {
                QVERIFY2(registro.at(i).startsWith(lineas.at(i).mid(1)),
                         qPrintable(registro.at(i)));
            } else {
                QCOMPARE(registro.at(i), lineas.at(i));
            }
        }
        QCOMPARE(smtp_->mensajes().size(), antes + llegan);
        // The timer is switched on again on every path.
        QVERIFY(w->Timer1->activo());
    }

    // Ctrl+E runs the send when the e-mail data are complete.
    void atajo() {
        escribirEMail(smtp_->puerto());
        auto w = ventana();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QVERIFY(w->actEnviarEMail->isEnabled());
        const int antes = smtp_->mensajes().size();
        QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(smtp_->mensajes().size(), antes + 1);
        QCOMPARE(w->estado(1), QStringLiteral("Envío de email correcto"));
    }

    // The timer after a send: on with the interval it had; off for good once the user set the
    // interval to 0, even if it had another one before.
    void temporizador() {
        escribirEMail(smtp_->puerto());
        auto w = ventana();
        w->tkIntervalo->setValue(60);
        w->actGuardarConfiguracionExecute();
        QVERIFY(w->Timer1->enMarcha());
        w->actEnviarEMailExecute();
        QVERIFY(w->Timer1->enMarcha());
        QCOMPARE(w->Timer1->intervalo(), 60000);

        w->tkIntervalo->setValue(0);
        w->actGuardarConfiguracionExecute();
        QVERIFY(!w->Timer1->enMarcha());
        w->actEnviarEMailExecute();
        QVERIFY(w->Timer1->activo());
        QVERIFY(!w->Timer1->enMarcha());
    }

    // The check cycle mails a new address once; a failed send is retried by the next check
    // with the same address, and the retry stops once a send succeeds.
    void cicloDeComprobacion() {
        ServidorPrueba http({QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        soporte::escribirBytes(e_->dir.filePath(QStringLiteral("ip.html")),
                               "<p>Su IP: " + ipPagina.toLatin1() + "</p>\r\n");
        escribirEMail(smtp_->puerto());
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"),
                          QStringLiteral("198.51.100.1"));
        auto w = ventana();
        const int antes = smtp_->mensajes().size();

        QVERIFY(comprobarYEsperar(*w));
        QList<QJsonObject> m = smtp_->mensajes();
        QCOMPARE(m.size(), antes + 1);
        QCOMPARE(m.last().value("asunto").toString(), QStringLiteral("IP ") + ipPagina);
        QVERIFY(m.last().value("cuerpo").toString().contains(ipPagina));
        QVERIFY(!w->reintentarEMail);

        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(smtp_->mensajes().size(), antes + 1);

        // A new address while the password is wrong: nothing arrives, the flag is set.
        soporte::escribirBytes(e_->dir.filePath(QStringLiteral("ip.html")),
                               "<p>Su IP: 203.0.113.10</p>\r\n");
        e_->ini().escribirCifrado(seccion::email, QStringLiteral("Contraseña"),
                                  QStringLiteral("mala"), semillaConfiguracionPorDefecto);
        w->obtenerConfiguracion();
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(smtp_->mensajes().size(), antes + 1);
        QVERIFY(w->reintentarEMail);

        // Same address, password mended: the retry sends it.
        e_->ini().escribirCifrado(seccion::email, QStringLiteral("Contraseña"), contrasena,
                                  semillaConfiguracionPorDefecto);
        w->obtenerConfiguracion();
        QVERIFY(comprobarYEsperar(*w));
        m = smtp_->mensajes();
        QCOMPARE(m.size(), antes + 2);
        QCOMPARE(m.last().value("asunto").toString(), QStringLiteral("IP 203.0.113.10"));
        QVERIFY(!w->reintentarEMail);

        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(smtp_->mensajes().size(), antes + 2);
    }

    // Without a sender address "Enviar email" is disabled, yet the check cycle still sends.
    void sinOrigenElCicloEnvia() {
        ServidorPrueba http({QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        soporte::escribirBytes(e_->dir.filePath(QStringLiteral("ip.html")),
                               "Su IP: " + ipPagina.toLatin1() + "\r\n");
        escribirEMail(smtp_->puerto());
        FicheroIni ini = e_->ini();
        ini.escribirTexto(seccion::email, QStringLiteral("E-Mail origen"), QString());
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        auto w = ventana();
        QVERIFY(!w->actEnviarEMail->isEnabled());
        const int antes = smtp_->mensajes().size();
        QVERIFY(comprobarYEsperar(*w));
        const QList<QJsonObject> m = smtp_->mensajes();
        QCOMPARE(m.size(), antes + 1);
        // The null sender: aiosmtpd keeps it as "<>".
        QCOMPARE(m.last().value("remitente").toString(), QStringLiteral("<>"));
    }

    // While the send waits on a server that never greets, the window goes on; a second "Enviar
    // email", "Obtener IP" or a tick meanwhile starts nothing. The failure's detail carries the
    // Spanish reason with libcurl's text after it.
    void envioEsperaSinBloquearNiRepetir() {
        ServidorSMTP::Opciones o;
        o.mudo = true;
        ServidorSMTP mudo(o);
        QVERIFY2(mudo.enMarcha(), qPrintable(mudo.error()));
        escribirEMail(mudo.puerto());
        e_->ini().escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        auto w = ventana();
        w->opcionesEMail.msConexion = 1500;
        int tics = 0;
        QTimer latido;
        connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
        latido.start(50);
        QString estadoDurante;
        QTimer::singleShot(300, w.get(), [&] {
            estadoDurante = w->estado(1);
            w->actEnviarEMail->trigger();
            w->actObtenetIPPublicaExecute();
            w->Timer1Timer();
        });
        QElapsedTimer reloj;
        reloj.start();
        w->actEnviarEMailExecute();
        QVERIFY2(tics >= 20, qPrintable(QString::number(tics)));
        QCOMPARE(estadoDurante, QStringLiteral("Enviando email a ") + destinatario);
        const QStringList registro = mensajesRegistro(*w);
        QCOMPARE(registro.size(), 2);
        QVERIFY2(registro.at(0).startsWith(QStringLiteral(
                     " Error en la conexión con 127.0.0.1: [ETiempoAgotadoSMTP] Tiempo de "
                     "espera agotado (")),
                 qPrintable(registro.at(0)));
        QCOMPARE(registro.at(1),
                 QStringLiteral(" Error al conectar al servidor de email: 127.0.0.1"));
        QVERIFY(w->reintentarEMail);
    }

    // Closing the window while the send waits ends the wait at once: its outcome is thrown
    // away (no log line, the retry flag as it was), and the closing save keeps the settings.
    void cerrarDuranteElEnvio() {
        ServidorSMTP::Opciones o;
        o.mudo = true;
        ServidorSMTP mudo(o);
        QVERIFY2(mudo.enMarcha(), qPrintable(mudo.error()));
        escribirEMail(mudo.puerto());
        auto w = ventana();
        w->opcionesEMail.msConexion = 10000;
        w->show();
        QTimer::singleShot(300, w.get(), [&] { w->close(); });
        QElapsedTimer reloj;
        reloj.start();
        w->actEnviarEMailExecute();
        const qint64 ms = reloj.elapsed();
        QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
        QVERIFY(!w->isVisible());
        QVERIFY(mensajesRegistro(*w).isEmpty());
        QVERIFY(!w->reintentarEMail);
        QCOMPARE(w->estado(1), QStringLiteral("Enviando email a ") + destinatario);
        QVERIFY(
            e_->ini().leerBooleano(seccion::configuracion, QStringLiteral("Enviar E-Mail"), false));
        // The abandoned exchange stops well before its own 10-s connect limit.
        QTRY_COMPARE_WITH_TIMEOUT(segundoPlano::trabajadoresVivos(), 0, 5000);
    }

    // The option shows the configure button and the recipient exactly while it is checked.
    void opcionEnviarEMail() {
        escribirEMail(smtp_->puerto());
        e_->ini().escribirBooleano(seccion::configuracion, QStringLiteral("Enviar E-Mail"), false);
        auto w = ventana();
        w->actOpcionesExecute();
        w->show();
        QVERIFY(!w->bConfigurarEMail->isVisible());
        QCOMPARE(w->lInfoEmail->text(), QString());
        w->opEnviarEMail->click();
        QVERIFY(w->bConfigurarEMail->isVisible());
        QCOMPARE(w->lInfoEmail->text(), destinatario);
        w->opEnviarEMail->click();
        QVERIFY(!w->bConfigurarEMail->isVisible());
        QCOMPARE(w->lInfoEmail->text(), QString());
    }

    // "Email" (F7) opens the dialog; what it saves is in the record when it closes.
    void configurarEMail() {
        auto w = ventana();
        QVERIFY(!w->actEnviarEMail->isEnabled());
        w->opEnviarEMail->click();
        QTimer::singleShot(0, w.get(), [] {
            QWidget* dialogo = QApplication::activeModalWidget();
            QVERIFY(dialogo);
            QCOMPARE(dialogo->windowTitle(), QStringLiteral("Configuración de E-Mail para envío"));
            auto campo = [&](const char* nombre, const QString& valor) {
                dialogo->findChild<QLineEdit*>(QLatin1String(nombre))->setText(valor);
            };
            campo("txtServidor", QStringLiteral("smtp.ejemplo.org"));
            campo("txtUsuario", usuario);
            campo("txtEMailEmisor", QStringLiteral("pc@ejemplo.org"));
            campo("txtEMailDestinatario", QStringLiteral("nuevo@ejemplo.org"));
            campo("txtPuerto", QStringLiteral("587"));
            dialogo->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        });
        w->actConfigurarEMail->trigger();
        QCOMPARE(ConfiguracionGlobal.emailServidor, QStringLiteral("smtp.ejemplo.org"));
        QCOMPARE(ConfiguracionGlobal.emailPuerto, 587);
        QVERIFY(w->actEnviarEMail->isEnabled());
        QCOMPARE(w->lInfoEmail->text(), QStringLiteral("nuevo@ejemplo.org"));
        QVERIFY(QFile::exists(rutaFicheroCuerpo(e_->dir.path())));
    }
};

QTEST_MAIN(TstVentanaEMail)
#include "tst_ventana_email.moc"
