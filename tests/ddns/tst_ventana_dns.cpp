// The main window's dynamic DNS pieces against a real HTTPS update server on loopback: the
// option, the update in the check cycle, the retry flag and its rule, the refusal told once,
// a silent server, the log without the password, and the settings dialog with "Probar".
#include "../app/Fixture.h"
#include "BotonAccion.h"
#include "Cifrado.h"
#include "EsperaSegundoPlano.h"
#include "NotificadorDNS.h"
#include "RegistroSucesos.h"
#include "ServidorDNS.h"
#include "ServidorPrueba.h"
#include "Soporte.h"
#include "UnidadConfiguracionDNS.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

namespace {

const QString usuario = QStringLiteral("ana");
const QString contrasena = QStringLiteral("clave-de-ana-5521");
const QString nombres = QStringLiteral("casa.example.net,oficina.example.net");

// The messages the log holds, without their time stamps.
QStringList mensajesRegistro(const TformMenuPrincipal& w) {
    QStringList r;
    for (const QString& l : w.mLog->lineas()) {
        const qsizetype guion = l.indexOf(QStringLiteral(" - "));
        const qsizetype blanco = l.indexOf(QLatin1Char(' '), guion + 3);
        r << l.mid(blanco);
    }
    return r;
}

// The fixture's window with the update recorded in the order of the notifiers, and done.
class VentanaOrden : public VentanaPrueba {
public:
    explicit VentanaOrden(Entorno entorno) : VentanaPrueba(std::move(entorno)) {
        notificadorDNS->sustituirPaso([this](const QString& ip, Notificador::Fin fin) {
            llamadas << QStringLiteral("dns:") + ip;
            notificadorDNS->ejecutarPropio(ip, std::move(fin));
        });
    }
};

} // namespace

class TstVentanaDNS : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;
    std::unique_ptr<ServidorDNS> dns_;
    std::unique_ptr<ServidorPrueba> http_;
    QDateTime ahora_;

    void ponerIPPagina(const QString& ip) {
        soporte::escribirBytes(e_->dir.filePath(QStringLiteral("ip.html")),
                               "Su IP: " + ip.toLatin1() + "\r\n");
    }

    // Settings with the local lookup page, the update server and the option on.
    void prepararIni(const QString& clave = contrasena, bool guardarLog = true) {
        FicheroIni ini = e_->ini();
        ini.iniciarLote();
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http_->url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), guardarLog);
        const QString& s = seccion::dnsDinamico;
        ini.escribirBooleano(s, QStringLiteral("Actualizar"), true);
        ini.escribirTexto(s, QStringLiteral("Servidor"), dns_->servidor());
        ini.escribirTexto(s, QStringLiteral("Nombres"), nombres);
        ini.escribirTexto(s, QStringLiteral("Usuario"), usuario);
        ini.escribirCifrado(s, QStringLiteral("Contraseña"), clave, semillaConfiguracionPorDefecto);
        ini.escribirTexto(s, QStringLiteral("Certificado CA"), dns_->ca());
        ini.confirmarLote();
    }

    template <class V = VentanaPrueba> std::unique_ptr<V> ventana() {
        auto w = std::make_unique<V>(e_->entorno());
        w->reglaDNS.ponerReloj([this] { return ahora_; });
        return w;
    }

    int peticiones() const { return static_cast<int>(dns_->peticiones().size()); }

private slots:
    void initTestCase() {
        dns_ = std::make_unique<ServidorDNS>(usuario, contrasena);
        QVERIFY2(dns_->enMarcha(), qPrintable(dns_->error()));
    }
    void init() {
        e_ = std::make_unique<EntornoPrueba>();
        http_ = std::make_unique<ServidorPrueba>(
            QStringList{QStringLiteral("--carpeta"), e_->dir.path()});
        QVERIFY2(http_->enMarcha(), qPrintable(http_->error()));
        dns_->ponerRespuestas({});
        ahora_ = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);
    }
    void cleanup() {
        http_.reset();
        e_.reset();
    }

    // The option restores from "Actualizar", shows its button and the names, and the save
    // writes it back; the menu "Configuración" offers the dialog.
    void opcion() {
        prepararIni();
        auto w = ventana();
        QVERIFY(w->opDNSDinamico->isChecked());
        QVERIFY(!w->bConfigurarDNS->isHidden());
        QCOMPARE(w->lInfoDNS->text(), QStringLiteral("casa.example.net, oficina.example.net"));
        QCOMPARE(w->opDNSDinamico->text(),
                 QStringLiteral("Si cambia la IP actualizar DNS dinámico"));
        w->opDNSDinamico->click();
        QVERIFY(w->bConfigurarDNS->isHidden());
        QVERIFY(w->lInfoDNS->text().isEmpty());
        w->actGuardarConfiguracionExecute();
        QCOMPARE(e_->ini().leerBooleano(seccion::dnsDinamico, QStringLiteral("Actualizar"), true),
                 false);
        w->opDNSDinamico->click();
        w->actGuardarConfiguracionExecute();
        QCOMPARE(e_->ini().leerBooleano(seccion::dnsDinamico, QStringLiteral("Actualizar"), false),
                 true);

        QAction* menu = nullptr;
        for (QAction* a : w->MainMenu1->actions()) {
            if (a->text() == QStringLiteral("Configuración")) {
                menu = a;
            }
        }
        QVERIFY(menu && menu->menu());
        QVERIFY(menu->menu()->actions().contains(w->actConfigurarDNS));
        QCOMPARE(w->actConfigurarDNS->text(), QStringLiteral("DNS dinámico"));
    }

    // One update on a change, after the other notifiers; none for the same address.
    void unaVezPorCambio() {
        prepararIni();
        e_->ini().escribirBooleano(seccion::configuracion, QStringLiteral("Enviar E-Mail"), true);
        e_->ini().escribirBooleano(seccion::configuracion,
                                   QStringLiteral("Guardar IP en Servidor BD"), true);
        ponerIPPagina(QStringLiteral("198.51.100.20"));
        auto w = ventana<VentanaOrden>();
        const int antes = peticiones();

        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(w->llamadas,
                 (QStringList{"email:198.51.100.20", "bd:198.51.100.20", "dns:198.51.100.20"}));
        QCOMPARE(peticiones(), antes + 1);
        const QJsonObject p = dns_->peticiones().last();
        QCOMPARE(p.value("hostname").toString(), nombres);
        QCOMPARE(p.value("myip").toString(), QStringLiteral("198.51.100.20"));
        QCOMPARE(w->estado(1), QStringLiteral("Actualización de DNS dinámico correcta"));
        QVERIFY(!w->reintentarDNS);
        const QStringList registro = mensajesRegistro(*w);
        QVERIFY(registro.contains(
            QStringLiteral(" DNS dinámico casa.example.net: actualizado a 198.51.100.20")));
        QVERIFY(registro.contains(
            QStringLiteral(" DNS dinámico oficina.example.net: actualizado a 198.51.100.20")));

        w->llamadas.clear();
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 1);
        QVERIFY(w->llamadas.isEmpty());
        QCOMPARE(mensajesRegistro(*w).last(),
                 QStringLiteral(" IP Pública actual (no ha cambiado): 198.51.100.20"));

        // With the option off nothing goes, even on a change.
        w->opDNSDinamico->click();
        ponerIPPagina(QStringLiteral("198.51.100.21"));
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 1);
    }

    // A failure sets the flag; the next check retries with the same address, at once after a
    // 5xx or an unknown answer, not before 30 minutes after "911" or "dnserr".
    void reintento_data() {
        QTest::addColumn<QString>("respuesta");
        QTest::addColumn<int>("esperaMinutos");
        QTest::newRow("911") << "911" << 30;
        QTest::newRow("dnserr") << "dnserr" << 30;
        QTest::newRow("HTTP 502") << "http 502" << 0;
        QTest::newRow("otra cosa") << "ocupado" << 0;
    }
    void reintento() {
        QFETCH(QString, respuesta);
        QFETCH(int, esperaMinutos);
        prepararIni();
        ponerIPPagina(QStringLiteral("198.51.100.30"));
        auto w = ventana();
        dns_->ponerRespuestas({respuesta});
        const int antes = peticiones();
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 1);
        QVERIFY(w->reintentarDNS);
        QCOMPARE(w->estado(1), QStringLiteral("Error en la actualización del DNS dinámico"));

        dns_->ponerRespuestas({QStringLiteral("good")});
        if (esperaMinutos > 0) {
            ahora_ = ahora_.addSecs(esperaMinutos * 60 - 1);
            QVERIFY(comprobarYEsperar(*w));
            QCOMPARE(peticiones(), antes + 1);
            QVERIFY(w->reintentarDNS);
            // Nothing pending may be sent yet: the check reports the address as unchanged.
            QCOMPARE(mensajesRegistro(*w).last(),
                     QStringLiteral(" IP Pública actual (no ha cambiado): 198.51.100.30"));
            // Not even a new address goes before the time.
            ponerIPPagina(QStringLiteral("198.51.100.31"));
            QVERIFY(comprobarYEsperar(*w));
            QCOMPARE(peticiones(), antes + 1);
            ahora_ = ahora_.addSecs(1);
        }
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 2);
        QCOMPARE(dns_->peticiones().last().value("myip").toString(),
                 esperaMinutos > 0 ? QStringLiteral("198.51.100.31")
                                   : QStringLiteral("198.51.100.30"));
        QVERIFY(!w->reintentarDNS);
        QCOMPARE(w->estado(1), QStringLiteral("Actualización de DNS dinámico correcta"));
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 2);
    }

    // A refusal outlives a restart: the next run sends nothing with the same settings, and the
    // option's label and the tray tip say that the update is stopped; new settings lift it and
    // the owed update goes. The wait after "911" outlives a restart as well.
    void detenidoYEsperaTrasReiniciar_data() {
        QTest::addColumn<QString>("respuesta");
        QTest::newRow("rechazo") << QString();
        QTest::newRow("911") << QStringLiteral("911");
    }
    void detenidoYEsperaTrasReiniciar() {
        QFETCH(QString, respuesta);
        const bool rechazo = respuesta.isEmpty();
        prepararIni(rechazo ? QStringLiteral("mala-7") : contrasena);
        ponerIPPagina(QStringLiteral("198.51.100.40"));
        dns_->ponerRespuestas(rechazo ? QStringList() : QStringList{respuesta});
        soporte::CapturaMensajes cajas;
        const QString detenido = QStringLiteral("DNS dinámico detenido");
        {
            auto w = ventana();
            QVERIFY(comprobarYEsperar(*w));
            QVERIFY(w->reintentarDNS);
            QCOMPARE(w->lInfoDNS->text().contains(QStringLiteral("detenido")), rechazo);
            QCOMPARE(w->TrayIcon1->toolTip().contains(detenido), rechazo);
            w->close();
        }
        const int antes = peticiones();
        dns_->ponerRespuestas({});
        ponerIPPagina(QStringLiteral("198.51.100.41"));
        auto w = ventana();
        QVERIFY(w->reintentarDNS);
        QCOMPARE(w->lInfoDNS->text().contains(QStringLiteral("detenido")), rechazo);
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes);
        if (rechazo) {
            prepararIni();
            w->obtenerConfiguracion();
            QVERIFY(!w->lInfoDNS->text().contains(QStringLiteral("detenido")));
            QVERIFY(!w->TrayIcon1->toolTip().contains(detenido));
        } else {
            ahora_ = ahora_.addSecs(30 * 60);
        }
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 1);
        QCOMPARE(dns_->peticiones().last().value("myip").toString(),
                 QStringLiteral("198.51.100.41"));
        QVERIFY(!w->reintentarDNS);
    }

    // A wrong password: told once (log, status, a box while the window is on screen), then no
    // update at all, a new address included, until the section's settings change; then the
    // pending update goes at the next check.
    void contrasenaIncorrecta_data() {
        QTest::addColumn<bool>("visible");
        QTest::newRow("ventana en pantalla") << true;
        QTest::newRow("ventana oculta") << false;
    }
    void contrasenaIncorrecta() {
        QFETCH(bool, visible);
        prepararIni(QStringLiteral("mala-7"));
        ponerIPPagina(QStringLiteral("198.51.100.40"));
        soporte::CapturaMensajes cajas;
        auto w = ventana();
        if (visible) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        }
        const int antes = peticiones();
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 1);
        QVERIFY(w->reintentarDNS);
        QCOMPARE(w->estado(1), QStringLiteral("DNS dinámico detenido: revise su configuración"));
        const QString detenido = QStringLiteral(
            " El proveedor rechazó la actualización de DNS dinámico: no se enviarán más hasta "
            "que cambie su configuración");
        QCOMPARE(mensajesRegistro(*w).count(detenido), 1);
        QCOMPARE(cajas.recibidos().size(), visible ? 1 : 0);
        if (visible) {
            QCOMPARE(cajas.recibidos().at(0).icono, mensajes::Icono::Error);
            QVERIFY(cajas.recibidos().at(0).texto.contains(QStringLiteral("badauth")));
        }

        // Unchanged and changed addresses, a reload of the same settings: nothing goes.
        QVERIFY(comprobarYEsperar(*w));
        ponerIPPagina(QStringLiteral("198.51.100.41"));
        QVERIFY(comprobarYEsperar(*w));
        w->obtenerConfiguracion();
        w->actLimpiarIPExecute();
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 1);
        QCOMPARE(mensajesRegistro(*w).count(detenido), 1);
        QCOMPARE(cajas.recibidos().size(), visible ? 1 : 0);

        // The user mends the password: the address goes at the next check.
        e_->ini().escribirCifrado(seccion::dnsDinamico, QStringLiteral("Contraseña"), contrasena,
                                  semillaConfiguracionPorDefecto);
        w->obtenerConfiguracion();
        QVERIFY(comprobarYEsperar(*w));
        QCOMPARE(peticiones(), antes + 2);
        QVERIFY(dns_->peticiones().last().value("autorizado").toBool());
        QCOMPARE(dns_->peticiones().last().value("myip").toString(),
                 QStringLiteral("198.51.100.41"));
        QVERIFY(!w->reintentarDNS);
    }

    // A server that never answers: the check ends by the time-out, the window keeps answering
    // meanwhile and a second check asked for then is not started.
    void servidorMudo() {
        prepararIni();
        ponerIPPagina(QStringLiteral("198.51.100.50"));
        auto w = ventana();
        w->opcionesDescarga.msConexion = 1500;
        w->opcionesDescarga.msTotal = 2500;
        w->opcionesDescarga.msMargen = 1000;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        dns_->ponerRespuestas({QStringLiteral("silencio 30")});
        int latidos = 0;
        bool estadoVisto = false;
        QTimer latido;
        connect(&latido, &QTimer::timeout, [&] {
            ++latidos;
            if (w->estado(1).startsWith(QStringLiteral("Actualizando DNS dinámico en "))) {
                estadoVisto = true;
                w->actObtenetIPPublicaExecute(); // ignored: a check is under way
            }
        });
        latido.start(100);
        const int antes = peticiones();
        QElapsedTimer reloj;
        reloj.start();
        QVERIFY(comprobarYEsperar(*w));
        const qint64 ms = reloj.elapsed();
        latido.stop();
        QVERIFY2(ms < 2500 + 1000 + 4000, qPrintable(QString::number(ms)));
        QVERIFY(estadoVisto);
        QVERIFY2(latidos >= 10, qPrintable(QString::number(latidos)));
        QCOMPARE(peticiones(), antes + 1);
        QVERIFY(w->reintentarDNS);
        QCOMPARE(w->estado(1), QStringLiteral("Error en la actualización del DNS dinámico"));
        QVERIFY(!w->comprobando());
    }

    // Closing the window while the provider is awaited ends the check at once: no flag, status
    // or log line of the abandoned update, and the closing save keeps the option.
    void cerrarDuranteLaActualizacion() {
        prepararIni();
        ponerIPPagina(QStringLiteral("198.51.100.55"));
        auto w = ventana();
        w->opcionesDescarga.msTotal = 20000;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        dns_->ponerRespuestas({QStringLiteral("silencio 30")});
        QTimer vigia;
        connect(&vigia, &QTimer::timeout, [&] {
            if (w->estado(1).startsWith(QStringLiteral("Actualizando DNS dinámico en "))) {
                vigia.stop();
                w->close();
            }
        });
        vigia.start(50);
        QElapsedTimer reloj;
        reloj.start();
        QVERIFY(comprobarYEsperar(*w));
        const qint64 ms = reloj.elapsed();
        QVERIFY2(ms < 8000, qPrintable(QString::number(ms)));
        QVERIFY(!w->isVisible());
        QVERIFY(!w->reintentarDNS);
        QVERIFY(w->estado(1).startsWith(QStringLiteral("Actualizando DNS dinámico en ")));
        for (const QString& l : mensajesRegistro(*w)) {
            QVERIFY2(!l.contains(QStringLiteral("DNS dinámico")), qPrintable(l));
        }
        QVERIFY(e_->ini().leerBooleano(seccion::dnsDinamico, QStringLiteral("Actualizar"), false));
        // The abandoned update stops well before its own 20-s limit.
        QTRY_COMPARE_WITH_TIMEOUT(segundoPlano::trabajadoresVivos(), 0, 5000);
    }

    // Whatever happens, the password reaches neither the log nor the log file, and the settings
    // file holds it scrambled only.
    void contrasenaFueraDelLog() {
        prepararIni(contrasena, true);
        auto w = ventana();
        w->opcionesDescarga.msTotal = 1500;
        int ip = 60;
        for (const char* r : {"good", "badauth", "911", "http 500", "silencio 5", "raro"}) {
            dns_->ponerRespuestas({QString::fromLatin1(r)});
            ponerIPPagina(QStringLiteral("198.51.100.%1").arg(ip++));
            w->obtenerConfiguracion(); // a fresh block check each time
            w->reglaDNS.anotar(DesenlaceDNS::correcto, {});
            QVERIFY(comprobarYEsperar(*w));
        }
        w->actGuardarConfiguracionExecute();
        QVERIFY(peticiones() >= 6);
        for (const QString& l : w->mLog->lineas()) {
            QVERIFY2(!l.contains(contrasena), qPrintable(l));
        }
        const QByteArray fichero = soporte::leerBytes(e_->rutas().log);
        QVERIFY(!fichero.isEmpty());
        QVERIFY(!fichero.contains(contrasena.toLatin1()));
        QVERIFY(!soporte::leerBytes(e_->rutas().ini).contains(contrasena.toLatin1()));
    }

    // A provider's answer carrying a terminal's escape sequences (a window title ended by BEL,
    // a screen clear) reaches "log.txt" as \xNN text, never as the raw bytes.
    void respuestaConControles() {
        prepararIni();
        ponerIPPagina(QStringLiteral("198.51.100.70"));
        auto w = ventana();
        dns_->ponerRespuestas({QStringLiteral("\x1b]0;victima\x07raro\x1b[2J")});
        QVERIFY(comprobarYEsperar(*w));
        w->actGuardarConfiguracionExecute();
        const QByteArray fichero = soporte::leerBytes(e_->rutas().log);
        QVERIFY2(
            fichero.contains(
                "casa.example.net: respuesta no reconocida: \"\\x1B]0;victima\\x07raro\\x1B[2J\""),
            fichero.constData());
        for (const char c : fichero) {
            const auto u = static_cast<unsigned char>(c);
            QVERIFY2((u >= 0x20 && u != 0x7F) || c == '\r' || c == '\n',
                     qPrintable(QString::number(u)));
        }
    }

    // The dialog: its keys in and out (the password scrambled), the option's key left alone.
    void dialogoClaves() {
        prepararIni();
        TformConfiguracionDNS d(e_->rutas().ini, e_->rutas().carpeta, QString(), {});
        QCOMPARE(d.windowTitle(), QStringLiteral("Configuración DNS dinámico"));
        QCOMPARE(d.txtServidor->text(), dns_->servidor());
        QCOMPARE(d.txtNombres->text(), nombres);
        QCOMPARE(d.txtUsuario->text(), usuario);
        QCOMPARE(d.txtContrasena->text(), contrasena);
        QCOMPARE(d.txtContrasena->echoMode(), QLineEdit::Password);
        QCOMPARE(d.txtCertificadoCA->text(), dns_->ca());

        d.txtServidor->setText(QStringLiteral("members.example.net"));
        d.txtNombres->setText(QStringLiteral("uno.example.net"));
        d.txtUsuario->setText(QStringLiteral("benito"));
        d.txtContrasena->setText(QStringLiteral("otra-clave-ñ"));
        d.txtCertificadoCA->setText(QString());
        d.Button1Click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const FicheroIni ini = e_->ini();
        const DatosDNSDinamico g = leerDNSDinamico(ini);
        QCOMPARE(g.servidor, QStringLiteral("members.example.net"));
        QCOMPARE(g.nombres, QStringLiteral("uno.example.net"));
        QCOMPARE(g.usuario, QStringLiteral("benito"));
        QCOMPARE(g.contrasena, QStringLiteral("otra-clave-ñ"));
        QVERIFY(g.certificadoCA.isEmpty());
        QVERIFY(g.actualizar);
        QVERIFY(ini.leerTexto(seccion::dnsDinamico, QStringLiteral("Contraseña")) !=
                QStringLiteral("otra-clave-ñ"));

        // "Cancelar" writes nothing.
        TformConfiguracionDNS c(e_->rutas().ini, e_->rutas().carpeta, QString(), {});
        c.txtUsuario->setText(QStringLiteral("carla"));
        c.bCancelarClick();
        QCOMPARE(leerDNSDinamico(e_->ini()).usuario, QStringLiteral("benito"));
    }

    // "Probar" sends the current address once with what the boxes hold (saved or not) and shows
    // the answer; without a current address it sends nothing.
    void dialogoProbar() {
        prepararIni(QStringLiteral("mala-7"));
        const QString antesIni = QString::fromLatin1(soporte::leerBytes(e_->rutas().ini).toHex());
        TformConfiguracionDNS d(e_->rutas().ini, e_->rutas().carpeta,
                                QStringLiteral("198.51.100.70"), {});
        d.txtContrasena->setText(contrasena);
        d.txtNombres->setText(QStringLiteral("casa.example.net"));
        dns_->ponerRespuestas({QStringLiteral("nochg")});
        const int antes = peticiones();
        QTest::mouseClick(d.bProbar, Qt::LeftButton);
        QCOMPARE(peticiones(), antes + 1);
        const QJsonObject p = dns_->peticiones().last();
        QVERIFY(p.value("autorizado").toBool());
        QCOMPARE(p.value("myip").toString(), QStringLiteral("198.51.100.70"));
        QCOMPARE(p.value("hostname").toString(), QStringLiteral("casa.example.net"));
        QVERIFY2(d.lResultado->text().contains(QStringLiteral(
                     "casa.example.net: sin cambios (nochg), ya apuntaba a 198.51.100.70")),
                 qPrintable(d.lResultado->text()));
        QVERIFY(d.bProbar->isEnabled());
        QCOMPARE(QString::fromLatin1(soporte::leerBytes(e_->rutas().ini).toHex()), antesIni);

        d.txtContrasena->setText(QStringLiteral("mala-7"));
        QTest::mouseClick(d.bProbar, Qt::LeftButton);
        QVERIFY2(d.lResultado->text().contains(QStringLiteral("badauth")),
                 qPrintable(d.lResultado->text()));
        QVERIFY(!d.lResultado->text().contains(QStringLiteral("mala-7")));

        TformConfiguracionDNS sinIP(e_->rutas().ini, e_->rutas().carpeta, QString(), {});
        const int ahora = peticiones();
        QTest::mouseClick(sinIP.bProbar, Qt::LeftButton);
        QCOMPARE(peticiones(), ahora);
        QVERIFY(sinIP.lResultado->text().startsWith(QStringLiteral("No hay IP pública actual")));
    }

    // The window's action opens the dialog and reloads the settings it saved.
    void accionDialogo() {
        prepararIni();
        auto w = ventana();
        QTimer::singleShot(0, [&] {
            auto* d = w->findChild<TformConfiguracionDNS*>();
            QVERIFY(d);
            d->txtNombres->setText(QStringLiteral("nuevo.example.net"));
            d->Button1Click();
        });
        w->actConfigurarDNSExecute();
        QCOMPARE(w->ConfiguracionDNS.nombres, QStringLiteral("nuevo.example.net"));
        QCOMPARE(w->lInfoDNS->text(), QStringLiteral("nuevo.example.net"));
    }
};

QTEST_MAIN(TstVentanaDNS)
#include "tst_ventana_dns.moc"
