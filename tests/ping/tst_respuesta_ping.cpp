// The ping responder on real loopback sockets: the reply bytes, its bounds, and the main
// window's option, dialog and restart.
#include "../app/Fixture.h"
#include "BotonAccion.h"
#include "Errores.h"
#include "LimiteSucesos.h"
#include "RedPrueba.h"
#include "RegistroSucesos.h"
#include "RespuestaPing.h"
#include "ServidorIPs.h"
#include "Soporte.h"
#include "Texto.h"
#include "UnidadPing.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using redPrueba::conectar;
using redPrueba::leer;
using redPrueba::puertoLibre;

class TstRespuestaPing : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;

    // A main window whose stored ping settings are these, with the option as given.
    std::unique_ptr<VentanaPrueba> ventana(quint16 puerto, const QString& texto, bool activo) {
        FicheroIni ini = e_->ini();
        ini.escribirEntero(seccion::ping, QStringLiteral("Puerto"), puerto);
        ini.escribirTexto(seccion::ping, QStringLiteral("Texto a enviar"), texto);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ping"), activo);
        return e_->crear();
    }

    // Answers the next modal dialog by clicking its button of that name.
    static void pulsarEnDialogo(const char* boton, std::function<void(QWidget*)> antes = {}) {
        QTimer::singleShot(0, [boton, antes] {
            QWidget* d = QApplication::activeModalWidget();
            QVERIFY(d);
            if (antes) {
                antes(d);
            }
            d->findChild<QPushButton*>(QString::fromLatin1(boton))->click();
        });
    }

private slots:
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // Every peer reads the configured bytes, nothing added, whatever it sends.
    void respondeConElTexto_data() {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QByteArray>("envia");
        QTest::newRow("acentos, sin enviar")
            << QStringLiteral("Recepción de ping correcta") << QByteArray();
        QTest::newRow("el cliente habla")
            << QStringLiteral("¿Está ahí? ñ €") << QByteArray("hola\r\n");
        QTest::newRow("el cliente inunda") << QStringLiteral("ok") << QByteArray(256 * 1024, 'x');
        QTest::newRow("texto vacío") << QString() << QByteArray("ping");
    }
    void respondeConElTexto() {
        QFETCH(QString, texto);
        QFETCH(QByteArray, envia);
        RespuestaPing r;
        r.ponerTexto(texto);
        r.ponerPuerto(puertoLibre());
        r.activar();
        QSignalSpy sucesos(&r, &RespuestaPing::suceso);

        QTcpSocket c;
        QVERIFY(conectar(c, static_cast<quint16>(r.puerto())));
        if (!envia.isEmpty()) {
            c.write(envia);
        }
        const QByteArray esperado = texto::aAnsi(texto);
        QCOMPARE(esperado.size(), texto.size()); // one byte per character
        QCOMPARE(leer(c, static_cast<int>(esperado.size()), esperado.isEmpty() ? 400 : 10000),
                 esperado);
        // What it sends afterwards gets no answer either; the connection stays open.
        c.write("otra vez");
        QCOMPARE(leer(c, 0, 300), QByteArray());
        QCOMPARE(c.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(r.conexionesAbiertas(), 1);
        QCOMPARE(sucesos.size(), 2);
        QCOMPARE(sucesos[0][0].toString(),
                 QStringLiteral(" Conexión establecida para ping externo"));
        QCOMPARE(sucesos[1][0].toString(),
                 QStringLiteral(" Enviando texto como respuesta a ping externo"));

        c.disconnectFromHost();
        QTRY_COMPARE(r.conexionesAbiertas(), 0);
        QCOMPARE(sucesos.last()[0].toString(),
                 QStringLiteral(" Conexión finalizada para Ping externo"));
    }

    // Idle peers beyond the cap cannot keep new ones from being answered; the oldest give way.
    void muchosInactivosNoImpidenResponder() {
        RespuestaPing r(nullptr, 5, 0);
        r.ponerTexto(QStringLiteral("pong"));
        r.ponerPuerto(puertoLibre());
        r.activar();
        std::vector<std::unique_ptr<QTcpSocket>> clientes;
        for (int i = 0; i < 20; ++i) {
            auto c = std::make_unique<QTcpSocket>();
            QVERIFY(conectar(*c, static_cast<quint16>(r.puerto())));
            QCOMPARE(leer(*c, 4), QByteArray("pong"));
            QVERIFY(r.conexionesAbiertas() <= 5);
            clientes.push_back(std::move(c));
        }
        // The newest five are still open, the older ones were closed.
        QTRY_COMPARE(clientes.front()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(clientes.back()->state(), QAbstractSocket::ConnectedState);
    }

    // One address that holds 100 idle connections and opens a new one whenever one is closed
    // cannot starve the others: it gets its per-address share, and every legitimate ping from
    // other addresses gets its whole reply.
    void unaDireccionNoAcaparaElRespondedor() {
        RespuestaPing r;
        r.ponerTexto(QStringLiteral("Recepción de ping correcta"));
        r.ponerPuerto(puertoLibre());
        r.activar();
        const quint16 puerto = static_cast<quint16>(r.puerto());
        auto abrir = [puerto](quint32 origen) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(origen);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                return -1;
            }
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(puerto);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            return fd;
        };
        // The hog sends nothing and keeps its connections open; a closed one is opened again
        // at once.
        std::vector<int> acaparador(100, -1);
        int reaperturas = 0;
        QTimer acaparar;
        QObject::connect(&acaparar, &QTimer::timeout, [&] {
            for (int& fd : acaparador) {
                char b[256];
                ssize_t n = -1;
                while (fd >= 0 && (n = ::recv(fd, b, sizeof b, MSG_DONTWAIT)) > 0) {
                }
                const bool cerrada = fd < 0 || n == 0 ||
                                     (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
                                      errno != EINPROGRESS && errno != ENOTCONN);
                if (cerrada) {
                    if (fd >= 0) {
                        ::close(fd);
                        ++reaperturas;
                    }
                    fd = abrir(0x7F000002);
                }
            }
        });
        int maximoAbiertas = 0;
        QObject::connect(&acaparar, &QTimer::timeout, [&] {
            maximoAbiertas = std::max(maximoAbiertas, r.conexionesAbiertas());
        });
        acaparar.start(5);
        QTest::qWait(500);
        const QByteArray esperado = texto::aAnsi(r.texto());
        int correctos = 0;
        constexpr int pings = 120;
        for (int i = 0; i < pings; ++i) {
            QTcpSocket c;
            QVERIFY(c.bind(QHostAddress(0x7F000100u + quint32(i % 200) + 1)));
            c.connectToHost(QHostAddress::LocalHost, puerto);
            correctos += leer(c, int(esperado.size()), 3000) == esperado;
        }
        acaparar.stop();
        qInfo("pings legítimos respondidos: %d de %d; el acaparador reabrió %d conexiones",
              correctos, pings, reaperturas);
        QCOMPARE(correctos, pings);
        // The hog held its share and no more: the cap per address, and the one legitimate
        // ping open at a time.
        QVERIFY2(maximoAbiertas <= RespuestaPing::maximoPorDireccionPorDefecto + 1,
                 qPrintable(QString::number(maximoAbiertas)));
        for (int fd : acaparador) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The log lines that peers cause are limited per address; the rest is summed up.
    void registroLimitadoPorDireccion() {
        RespuestaPing r(nullptr, 64, 0);
        r.ponerTexto(QStringLiteral("pong"));
        r.ponerPuerto(puertoLibre());
        r.activar();
        QSignalSpy sucesos(&r, &RespuestaPing::suceso);
        for (int i = 0; i < 40; ++i) {
            QTcpSocket c;
            QVERIFY(conectar(c, static_cast<quint16>(r.puerto())));
            QCOMPARE(leer(c, 4), QByteArray("pong"));
            c.disconnectFromHost();
            QTRY_COMPARE(r.conexionesAbiertas(), 0);
        }
        // 120 lines were due; 30 went through.
        QCOMPARE(sucesos.size(), LimiteSucesos::porOrigenPorDefecto);
        // Another address still gets its lines.
        QTcpSocket otra;
        QVERIFY(otra.bind(QHostAddress(QStringLiteral("127.0.0.9"))));
        QVERIFY(conectar(otra, static_cast<quint16>(r.puerto())));
        QCOMPARE(leer(otra, 4), QByteArray("pong"));
        QCOMPARE(sucesos.size(), LimiteSucesos::porOrigenPorDefecto + 2);
    }

    // The window gives the IP server and the ping responder one budget for the lines peers
    // cause: ordinary traffic from 20 addresses to both takes a few dozen lines a minute in all,
    // and the summaries account for the rest.
    void unPresupuestoParaTodaLaRed() {
        FicheroIni ini = e_->ini();
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        const quint16 puertoServidor = puertoLibre();
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puertoServidor);
        ini.escribirTexto(seccion::servidorIPs, QStringLiteral("Fichero"),
                          e_->dir.filePath(QStringLiteral("IPs.ini")));
        auto w = ventana(puertoLibre(), QStringLiteral("pong"), true);
        QVERIFY(w->socPing->activo());
        QVERIFY(w->socServidorIP->activo());
        const int antes = w->mLog->numeroLineas();
        constexpr int direcciones = 20;
        constexpr int veces = 5;
        for (int v = 0; v < veces; ++v) {
            for (int d = 1; d <= direcciones; ++d) {
                const QHostAddress origen(QStringLiteral("127.0.0.%1").arg(d));
                QTcpSocket ping;
                QVERIFY(ping.bind(origen));
                QVERIFY(conectar(ping, static_cast<quint16>(w->socPing->puerto())));
                QCOMPARE(leer(ping, 4), QByteArray("pong"));
                ping.disconnectFromHost();
                QTcpSocket cliente;
                QVERIFY(cliente.bind(origen));
                QVERIFY(conectar(cliente, puertoServidor));
                cliente.write("PASOOBTIPnadie           clave");
                QVERIFY(cliente.waitForBytesWritten(5000));
                QVERIFY(QTest::qWaitFor([&] { return cliente.bytesAvailable() > 0; }, 10000));
                cliente.disconnectFromHost();
                QTRY_COMPARE(w->socPing->conexionesAbiertas(), 0);
                QTRY_COMPARE(w->socServidorIP->numeroConexiones(), 0);
            }
        }
        // Three lines each were due from both: connect, the reply or message, disconnect.
        const int debidas = 2 * 3 * direcciones * veces;
        const int escritas = w->mLog->numeroLineas() - antes;
        QVERIFY2(escritas > 0 && escritas <= LimiteSucesos::totalPorDefecto,
                 qPrintable(QString::number(escritas)));
        w->socServidorIP->cerrarPeriodoSucesos();
        const QStringList resumenes = w->mLog->lineas().mid(antes + escritas);
        QVERIFY(resumenes.size() > 0 && resumenes.size() <= LimiteSucesos::lineasResumen);
        qint64 omitidas = 0;
        for (const QString& l : resumenes) {
            QVERIFY2(l.contains(QStringLiteral(" mensajes más de ")), qPrintable(l));
            omitidas += l.section(QStringLiteral("… "), 1).section(u' ', 0, 0).toLongLong();
        }
        QCOMPARE(omitidas + escritas, qint64(debidas));
    }

    void cierraLasConexionesInactivas() {
        RespuestaPing r(nullptr, 64, 300);
        r.ponerTexto(QStringLiteral("pong"));
        r.ponerPuerto(puertoLibre());
        r.activar();
        QTcpSocket c;
        QVERIFY(conectar(c, static_cast<quint16>(r.puerto())));
        QCOMPARE(leer(c, 4), QByteArray("pong"));
        QTRY_COMPARE_WITH_TIMEOUT(c.state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(r.conexionesAbiertas(), 0);
        QVERIFY(r.activo());
    }

    // The option starts it on the stored port with the stored text; unchecking closes the open
    // connections and stops listening.
    void laOpcionArrancaYPara() {
        const quint16 puerto = puertoLibre();
        auto w = ventana(puerto, QStringLiteral("Aquí estoy"), false);
        QVERIFY(!w->socPing->activo());
        w->opPing->click();
        QVERIFY(w->socPing->activo());
        QVERIFY(!w->bConfigurarPing->isHidden());
        QTcpSocket c;
        QVERIFY(conectar(c, puerto));
        QCOMPARE(leer(c, 10), texto::aAnsi(QStringLiteral("Aquí estoy")));
        QCOMPARE(w->estado(0), QStringLiteral("Enviando texto a ping externo"));
        QVERIFY(w->mLog->lineas().last().endsWith(
            QStringLiteral(" Enviando texto como respuesta a ping externo")));

        w->opPing->click();
        QVERIFY(w->bConfigurarPing->isHidden());
        QVERIFY(!w->socPing->activo());
        QTRY_COMPARE(c.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket otro;
        otro.connectToHost(QStringLiteral("127.0.0.1"), puerto);
        QVERIFY(QTest::qWaitFor([&] { return otro.state() == QAbstractSocket::UnconnectedState; },
                                10000));
        QCOMPARE(otro.error(), QAbstractSocket::ConnectionRefusedError);
    }

    // Restored as checked at start-up, it listens; a port in use shows the socket error and
    // the option stays checked.
    void puertoOcupado() {
        QTcpServer ocupante;
        QVERIFY(ocupante.listen(QHostAddress::Any, 0));
        soporte::CapturaMensajes cajas;
        auto w = ventana(ocupante.serverPort(), QStringLiteral("x"), true);
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Error);
        QVERIFY(cajas.recibidos()[0].texto.contains(QString::number(ocupante.serverPort())));
        QVERIFY(w->opPing->isChecked());
        QVERIFY(!w->socPing->activo());

        // Freed, the next click on the option (off, on) listens.
        ocupante.close();
        w->opPing->click();
        w->opPing->click();
        QVERIFY(w->socPing->activo());
    }

    // "&Cancelar" writes nothing but the responder still restarts on the stored port.
    void cancelarReiniciaConElPuertoGuardado() {
        const quint16 p1 = puertoLibre();
        auto w = ventana(p1, QStringLiteral("uno"), true);
        QVERIFY(w->socPing->activo());
        quint16 p2 = puertoLibre();
        while (p2 == p1) {
            p2 = puertoLibre();
        }
        // Another copy (or the user) changed the file meanwhile.
        e_->ini().escribirEntero(seccion::ping, QStringLiteral("Puerto"), p2);
        e_->ini().escribirTexto(seccion::ping, QStringLiteral("Texto a enviar"),
                                QStringLiteral("dos"));
        pulsarEnDialogo("bCancelar", [](QWidget* d) {
            d->findChild<QLineEdit*>(QStringLiteral("txtPuerto"))->setText(QStringLiteral("1"));
        });
        w->actConfigurarPingExecute();
        QCOMPARE(e_->ini().leerEntero(seccion::ping, QStringLiteral("Puerto"), 0), int(p2));
        QCOMPARE(w->socPing->puerto(), int(p2));
        QTcpSocket c;
        QVERIFY(conectar(c, p2));
        QCOMPARE(leer(c, 3), QByteArray("dos"));
    }

    void aceptarGuardaYReinicia() {
        const quint16 p1 = puertoLibre();
        auto w = ventana(p1, QStringLiteral("uno"), true);
        quint16 p2 = puertoLibre();
        while (p2 == p1) {
            p2 = puertoLibre();
        }
        pulsarEnDialogo("Button1", [p2](QWidget* d) {
            d->findChild<QLineEdit*>(QStringLiteral("txtPuerto"))->setText(QString::number(p2));
            d->findChild<QLineEdit*>(QStringLiteral("txtTextoEnviar"))
                ->setText(QStringLiteral("ñu"));
        });
        w->actConfigurarPingExecute();
        QCOMPARE(ConfiguracionGlobal.pingPuerto, int(p2));
        QTcpSocket c;
        QVERIFY(conectar(c, p2));
        QCOMPARE(leer(c, 2), texto::aAnsi(QStringLiteral("ñu")));
    }

    // The dialog: defaults without a file, an empty port keeps the stored one, a port that is
    // not a number writes nothing and keeps the dialog open.
    void dialogo() {
        {
            TformRecepcionPing d(e_->rutas().ini);
            QCOMPARE(d.txtPuerto->text(), QStringLiteral("9988"));
            QCOMPARE(d.txtTextoEnviar->text(), QStringLiteral("Recepción de ping correcta"));
            QCOMPARE(d.windowTitle(),
                     QStringLiteral("Configuración para respuesta a ping externo"));
        }
        e_->ini().escribirEntero(seccion::ping, QStringLiteral("Puerto"), 4321);
        {
            TformRecepcionPing d(e_->rutas().ini);
            d.txtPuerto->clear();
            d.txtTextoEnviar->setText(QStringLiteral("nuevo"));
            d.Button1Click();
            QCOMPARE(d.result(), int(QDialog::Accepted));
        }
        QCOMPARE(e_->ini().leerEntero(seccion::ping, QStringLiteral("Puerto"), 0), 4321);
        QCOMPARE(e_->ini().leerTexto(seccion::ping, QStringLiteral("Texto a enviar")),
                 QStringLiteral("nuevo"));
        {
            TformRecepcionPing d(e_->rutas().ini);
            d.show();
            d.txtPuerto->setText(QStringLiteral("12a"));
            d.txtTextoEnviar->setText(QStringLiteral("otro"));
            QVERIFY_THROWS_EXCEPTION(ErrorPellumbra, d.Button1Click());
            QVERIFY(d.isVisible());
        }
        QCOMPARE(e_->ini().leerTexto(seccion::ping, QStringLiteral("Texto a enviar")),
                 QStringLiteral("nuevo"));
    }
};

QTEST_MAIN(TstRespuestaPing)
#include "tst_respuesta_ping.moc"
