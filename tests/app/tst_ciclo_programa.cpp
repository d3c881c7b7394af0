// The check cycle of the real program on an X display (Xvfb, openbox, platform xcb) with local
// servers: what the user does while a notifier waits leaves the check's address alone, a
// refusal box does not stop the automatic check, and a notice a SIGTERM cut short is sent
// after the restart.
#include "Cifrado.h"
#include "Configuracion.h"
#include "ConfiguracionDNS.h"
#include "FicheroIni.h"
#include "PantallaX.h"
#include "ServidorDNS.h"
#include "ServidorPrueba.h"
#include "ServidorSMTP.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

PantallaX* pantalla = nullptr;

const QString ipAnterior = QStringLiteral("203.0.113.1");
const QString ipNueva = QStringLiteral("203.0.113.62");

// Between the program and the test SMTP server: the server's words pass at once, the
// program's are held until soltar(), so the send waits after the greeting for as long as the
// test wants, and then goes on to a real end.
class PasarelaRetenida : public QObject {
public:
    explicit PasarelaRetenida(quint16 destino) : destino_(destino) {
        servidor_.listen(QHostAddress::LocalHost);
        connect(&servidor_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* c = servidor_.nextPendingConnection()) {
                ++conexiones_;
                auto* d = new QTcpSocket(c);
                d->connectToHost(QHostAddress::LocalHost, destino_);
                connect(d, &QTcpSocket::readyRead, c, [c, d] { c->write(d->readAll()); });
                connect(c, &QTcpSocket::readyRead, d, [this, c, d] {
                    if (retenida_) {
                        retenido_.append({d, c->readAll()});
                    } else {
                        d->write(c->readAll());
                    }
                });
                connect(d, &QTcpSocket::disconnected, c, &QTcpSocket::disconnectFromHost);
                connect(c, &QTcpSocket::disconnected, d, &QTcpSocket::disconnectFromHost);
            }
        });
    }
    quint16 puerto() const { return servidor_.serverPort(); }
    int conexiones() const { return conexiones_; }
    void soltar() {
        retenida_ = false;
        for (const auto& [d, datos] : std::as_const(retenido_)) {
            if (d) {
                d->write(datos);
            }
        }
        retenido_.clear();
    }

private:
    QTcpServer servidor_;
    quint16 destino_;
    int conexiones_ = 0;
    bool retenida_ = true;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> retenido_;
};

// The remote PC's IP server, as far as a push needs it: it keeps what it is sent and answers
// "PASOFINALSERVIDOR" to the final message (the first push only).
class PCRemoto : public QObject {
public:
    PCRemoto() {
        servidor_.listen(QHostAddress::LocalHost);
        connect(&servidor_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = servidor_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    recibido += s->readAll();
                    if (!respondido_ && recibido.contains("PASOFINAL")) {
                        respondido_ = true;
                        s->write("PASOFINALSERVIDOR");
                    }
                });
            }
        });
    }
    quint16 puerto() const { return servidor_.serverPort(); }
    QByteArray recibido;

private:
    QTcpServer servidor_;
    bool respondido_ = false;
};

// A copy of the program in a folder of its own, started and ended by the test.
class Programa {
public:
    Programa() {
        ruta = dir.filePath(QStringLiteral("pellumbra-publica"));
        QFile::copy(qEnvironmentVariable("PELLUMBRA_EJECUTABLE"), ruta);
        QDir(dir.path()).mkdir(QStringLiteral("runtime"));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~Programa() { matar(); }

    FicheroIni ini() const { return FicheroIni(RutasPrograma::para(ruta).ini); }

    bool iniciar() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        proceso.setProcessEnvironment(e);
        proceso.start(ruta, QStringList());
        return proceso.waitForStarted(10000);
    }
    bool terminar() {
        proceso.terminate();
        return proceso.waitForFinished(10000) && proceso.exitStatus() == QProcess::NormalExit;
    }
    void matar() {
        if (proceso.state() != QProcess::NotRunning) {
            proceso.kill();
            proceso.waitForFinished(5000);
        }
    }

    // The main window's id, once it is on screen (empty while it is not).
    QString ventana() const {
        for (const QString& w : ventanasVisibles(proceso.processId())) {
            if (herramientaX(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), w}) ==
                QStringList{QStringLiteral("Pellumbra pública")}) {
                return w;
            }
        }
        return {};
    }
    int ventanas() const { return static_cast<int>(ventanasVisibles(proceso.processId()).size()); }

    // The times a message is in the saved log.
    int enElLog(const QString& mensaje) const {
        QFile f(RutasPrograma::para(ruta).log);
        if (!f.open(QIODevice::ReadOnly)) {
            return 0;
        }
        // The log file is in Latin-1, like the settings file.
        return static_cast<int>(QString::fromLatin1(f.readAll()).count(mensaje));
    }

    QTemporaryDir dir;
    QString ruta;
    QProcess proceso;
};

// The settings shared by the tests: the local page with the new address, the old one saved,
// a 10-s interval, the log kept in its file.
void prepararBase(FicheroIni& ini, const ServidorPrueba& http) {
    const QString& cfg = seccion::configuracion;
    ini.escribirReal(cfg, QStringLiteral("Intervalo de comprobación"), 10);
    ini.escribirTexto(cfg, QStringLiteral("IP Pública"), ipAnterior);
    ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                      http.url(QStringLiteral("/pagina?f=ip.html")));
    ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
}

void prepararEMail(FicheroIni& ini, quint16 puerto) {
    ini.escribirBooleano(seccion::configuracion, QStringLiteral("Enviar E-Mail"), true);
    const QString& s = seccion::email;
    ini.escribirTexto(s, QStringLiteral("Servidor"), QStringLiteral("127.0.0.1"));
    ini.escribirTexto(s, QStringLiteral("Puerto"), QString::number(puerto));
    ini.escribirTexto(s, QStringLiteral("E-Mail origen"), QStringLiteral("a@example.org"));
    ini.escribirTexto(s, QStringLiteral("E-Mail destinatario"), QStringLiteral("b@example.org"));
}

} // namespace

class TstCicloPrograma : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorPrueba> http_;
    std::unique_ptr<Programa> p_;
    // A display of its own for each test: what one left on screen (focus, pointer, a window
    // going away) does not reach the next.
    std::unique_ptr<PantallaX> pantallaPropia_;

private slots:
    void initTestCase() {
        if (!pantalla->enMarcha()) {
            if (pantalla->error().contains(QStringLiteral("no está instalado"))) {
                QSKIP(qPrintable(QStringLiteral("sin pantalla X: ") + pantalla->error()));
            }
            QFAIL(qPrintable(QStringLiteral("sin pantalla X: ") + pantalla->error()));
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("xdotool no está instalado");
        }
    }
    void init() {
        pantallaPropia_ = std::make_unique<PantallaX>();
        QVERIFY2(pantallaPropia_->iniciar(), qPrintable(pantallaPropia_->error()));
        pantallaPropia_->usar();
        p_ = std::make_unique<Programa>();
        QFile pagina(p_->dir.filePath(QStringLiteral("ip.html")));
        QVERIFY(pagina.open(QIODevice::WriteOnly));
        pagina.write("ip=" + ipNueva.toLatin1() + "\n");
        pagina.close();
        http_ = std::make_unique<ServidorPrueba>(
            QStringList{QStringLiteral("--carpeta"), p_->dir.path()});
        QVERIFY2(http_->enMarcha(), qPrintable(http_->error()));
    }
    void cleanup() {
        if (QTest::currentTestFailed()) {
            QFile f(RutasPrograma::para(p_->ruta).log);
            if (f.open(QIODevice::ReadOnly)) {
                qInfo("log:\n%s", f.readAll().constData());
            }
            QFile ini(RutasPrograma::para(p_->ruta).ini);
            if (ini.open(QIODevice::ReadOnly)) {
                qInfo("ini:\n%s", ini.readAll().constData());
            }
            qInfo("stderr:\n%s", p_->proceso.readAllStandardError().constData());
        }
        p_.reset();
        http_.reset();
        pantallaPropia_.reset();
        pantalla->usar();
    }

    // F8 then Esc, and "Limpiar IP", while the mail waits: the push carries the check's
    // address, the file keeps it, and the next check finds no change.
    void dialogoYLimpiarDuranteElCorreo() {
        ServidorSMTP smtp({});
        QVERIFY2(smtp.enMarcha(), qPrintable(smtp.error()));
        PasarelaRetenida pasarela(smtp.puerto());
        PCRemoto pc;
        {
            FicheroIni ini = p_->ini();
            ini.iniciarLote();
            prepararBase(ini, *http_);
            prepararEMail(ini, pasarela.puerto());
            ini.escribirBooleano(seccion::configuracion, QStringLiteral("Guardar IP en PC Remoto"),
                                 true);
            const QString& s = seccion::servidorIPs;
            ini.escribirTexto(s, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
            ini.escribirEntero(s, QStringLiteral("Puerto"), pc.puerto());
            ini.escribirTexto(s, QStringLiteral("Usuario"), QStringLiteral("ana"));
            ini.escribirCifrado(s, QStringLiteral("Contraseña"), QStringLiteral("secreta"),
                                semillaConfiguracionPorDefecto);
            ini.confirmarLote();
        }
        QVERIFY(p_->iniciar());
        QString w;
        QTRY_VERIFY_WITH_TIMEOUT(!(w = p_->ventana()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pasarela.conexiones() > 0, 30000);
        QTest::qWait(300);

        // The ping settings dialog, closed with Esc: its close reloads the settings.
        const int antes = p_->ventanas();
        herramientaX(QStringLiteral("xdotool"),
                     {QStringLiteral("key"), QStringLiteral("--window"), w, QStringLiteral("F8")});
        QTRY_VERIFY_WITH_TIMEOUT(p_->ventanas() > antes, 10000);
        QString dialogo;
        for (const QString& v : ventanasVisibles(p_->proceso.processId())) {
            if (v != w) {
                dialogo = v;
            }
        }
        herramientaX(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"),
                                                 dialogo, QStringLiteral("Escape")});
        QTRY_COMPARE_WITH_TIMEOUT(p_->ventanas(), antes, 10000);
        // "Limpiar IP", at the right end of the address row.
        herramientaX(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--window"), w,
                      QStringLiteral("380"), QStringLiteral("60"), QStringLiteral("click"),
                      QStringLiteral("1")});
        QTest::qWait(300);

        pasarela.soltar();
        QTRY_VERIFY_WITH_TIMEOUT(pc.recibido.contains("PASOFINAL"), 30000);
        QVERIFY2(pc.recibido.contains(ipNueva.toLatin1()), pc.recibido.constData());
        QTRY_COMPARE_WITH_TIMEOUT(
            p_->ini().leerTexto(seccion::configuracion, QStringLiteral("IP Pública")), ipNueva,
            10000);
        // The next tick, 10 s after the end of this check, finds the same address.
        QTRY_COMPARE_WITH_TIMEOUT(
            p_->enElLog(QStringLiteral(" IP Pública actual (no ha cambiado): ") + ipNueva), 1,
            30000);
        QCOMPARE(p_->enElLog(QStringLiteral(" La IP pública ha cambiado")), 1);
        QCOMPARE(smtp.mensajes().size(), 1);
        QVERIFY(p_->terminar());
    }

    // A refusal of the dynamic DNS provider shows its box, and the automatic check goes on
    // behind it, on time.
    void rechazoDNSSinDetenerLasComprobaciones() {
        ServidorDNS dns(QStringLiteral("ana"), QStringLiteral("la-buena"));
        QVERIFY2(dns.enMarcha(), qPrintable(dns.error()));
        {
            FicheroIni ini = p_->ini();
            ini.iniciarLote();
            prepararBase(ini, *http_);
            // The first check at the first tick: the window is on screen by then, and only a
            // window on screen gets the box.
            ini.escribirBooleano(seccion::configuracion, QStringLiteral("Comprobar al iniciar"),
                                 false);
            const QString& s = seccion::dnsDinamico;
            ini.escribirBooleano(s, QStringLiteral("Actualizar"), true);
            ini.escribirTexto(s, QStringLiteral("Servidor"), dns.servidor());
            ini.escribirTexto(s, QStringLiteral("Nombres"), QStringLiteral("casa.example.net"));
            ini.escribirTexto(s, QStringLiteral("Usuario"), QStringLiteral("ana"));
            ini.escribirCifrado(s, QStringLiteral("Contraseña"), QStringLiteral("la-mala"),
                                semillaConfiguracionPorDefecto);
            ini.escribirTexto(s, QStringLiteral("Certificado CA"), dns.ca());
            ini.confirmarLote();
        }
        QVERIFY(p_->iniciar());
        QString w;
        QTRY_VERIFY_WITH_TIMEOUT(!(w = p_->ventana()).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(dns.peticiones().size(), 1, 30000);
        // The main window and the box, left unanswered.
        QTRY_VERIFY2_WITH_TIMEOUT(p_->ventanas() >= 2, qPrintable(QString::number(p_->ventanas())),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(p_->enElLog(QStringLiteral(" Obteniendo IP pública")), 1, 10000);
        // The next check comes one interval later, nobody having answered the box; the refused
        // provider is not asked again.
        QTRY_VERIFY_WITH_TIMEOUT(p_->enElLog(QStringLiteral(" Obteniendo IP pública")) >= 2, 20000);
        QCOMPARE(dns.peticiones().size(), 1);
        QVERIFY(p_->terminar());
    }

    // SIGTERM while the mail waits, then a restart: the first check sends the mail it owed,
    // once, and then owes nothing.
    void sigtermDuranteElCorreoYReinicio() {
        ServidorSMTP smtp({});
        QVERIFY2(smtp.enMarcha(), qPrintable(smtp.error()));
        auto pasarela = std::make_unique<PasarelaRetenida>(smtp.puerto());
        {
            FicheroIni ini = p_->ini();
            ini.iniciarLote();
            prepararBase(ini, *http_);
            prepararEMail(ini, pasarela->puerto());
            ini.confirmarLote();
        }
        QVERIFY(p_->iniciar());
        QTRY_VERIFY_WITH_TIMEOUT(!p_->ventana().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pasarela->conexiones() > 0, 30000);
        QTest::qWait(300);
        QVERIFY(p_->terminar());
        QCOMPARE(p_->ini().leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
                 ipNueva);
        QCOMPARE(smtp.mensajes().size(), 0);

        // The mail server reached directly this time.
        pasarela.reset();
        p_->ini().escribirTexto(seccion::email, QStringLiteral("Puerto"),
                                QString::number(smtp.puerto()));
        QVERIFY(p_->iniciar());
        QTRY_COMPARE_WITH_TIMEOUT(smtp.mensajes().size(), 1, 40000);
        QVERIFY(smtp.mensajes().first().value("cuerpo").toString().contains(ipNueva));
        QTRY_VERIFY_WITH_TIMEOUT(
            p_->enElLog(QStringLiteral(" IP Pública actual (no ha cambiado): ") + ipNueva) >= 1,
            30000);
        QVERIFY(p_->terminar());
        QCOMPARE(smtp.mensajes().size(), 1);
        QCOMPARE(p_->ini().leerTexto(seccion::email, QStringLiteral("Pendiente")), QString());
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
    QCoreApplication aplicacion(argc, argv);
    TstCicloPrograma prueba;
    return QTest::qExec(&prueba, argc, argv);
}
#include "tst_ciclo_programa.moc"
