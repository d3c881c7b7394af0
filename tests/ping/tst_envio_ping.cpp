// The ping sweep window over loopback addresses 127.0.0.x: the lines per address, the
// advance rule, the time-out, "&Detener ping", the typing aids and the stored fields.
#include "../app/Fixture.h"
#include "EnvioPing.h"
#include "RedPrueba.h"
#include "RespuestaPing.h"
#include "Soporte.h"
#include "UnidadEnvioPing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

using redPrueba::puertoLibre;

namespace {

// A listener that accepts and then either never sends or closes at once.
class Mudo : public QTcpServer {
public:
    explicit Mudo(bool cerrar) : cerrar_(cerrar) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* c = nextPendingConnection()) {
                if (cerrar_) {
                    c->disconnectFromHost();
                } else {
                    abiertas_.append(c);
                }
            }
        });
    }

private:
    bool cerrar_;
    QList<QTcpSocket*> abiertas_;
};

QString lineas(const TformEnvioPing& w) {
    return w.mResultado->toPlainText();
}

} // namespace

class TstEnvioPing : public QObject {
    Q_OBJECT

    std::unique_ptr<EntornoPrueba> e_;

    // A shown window whose fields sweep 127.0.0.<desde> .. 127.0.0.<hasta> on the port, with
    // the given time-out in seconds.
    std::unique_ptr<TformEnvioPing> ventana(quint16 puerto, const QString& desde,
                                            const QString& hasta, int espera = 5) {
        e_->ini().escribirEntero(seccion::ping, QStringLiteral("Tiempo de espera envío"), espera);
        auto w = std::make_unique<TformEnvioPing>(e_->rutas().ini);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        w->txtPuerto->setText(QString::number(puerto));
        w->txtD1->setText(QStringLiteral("127"));
        w->txtD2->setText(QStringLiteral("0"));
        w->txtD3->setText(QStringLiteral("0"));
        w->txtD4->setText(desde);
        w->txtH4->setText(hasta);
        return w;
    }

    static bool enReposo(const TformEnvioPing& w) {
        return w.bEnviar->isEnabled() && !w.bDetener->isEnabled();
    }

    static void enfocar(QWidget* w) {
        w->activateWindow();
        QApplication::setActiveWindow(w->window());
        QVERIFY(QTest::qWaitForWindowActive(w->window()));
    }

    // Types the characters one by one into whichever field has the focus.
    static void teclear(const QString& texto) {
        for (const QChar ch : texto) {
            QWidget* foco = QApplication::focusWidget();
            QVERIFY(foco);
            QTest::keyClick(foco, ch.toLatin1());
        }
    }

private slots:
    void init() { e_ = std::make_unique<EntornoPrueba>(); }
    void cleanup() { e_.reset(); }

    // 127.0.0.1 .. 127.0.0.20 with a responder on the port: two lines per address.
    void respondedorDaDosLineasPorDireccion() {
        RespuestaPing r;
        r.ponerTexto(QStringLiteral("Recepción de ping correcta"));
        r.ponerPuerto(puertoLibre());
        r.activar();
        auto w =
            ventana(static_cast<quint16>(r.puerto()), QStringLiteral("1"), QStringLiteral("20"));
        w->bEnviarClick();
        QVERIFY(!w->bEnviar->isEnabled());
        QVERIFY(w->bDetener->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(enReposo(*w), 30000);
        QStringList esperado;
        for (int i = 1; i <= 20; ++i) {
            const QString a = QStringLiteral("127.0.0.%1").arg(i);
            esperado << a + QStringLiteral(" -> Conexión establecida")
                     << a + QStringLiteral(" -> Recepción de ping correcta");
        }
        QCOMPARE(lineas(*w), esperado.join(QLatin1Char('\n')));
        QCOMPARE(w->estado(), QStringLiteral("Ping finalizado"));
    }

    // One address answers among others where nothing listens.
    void unaDireccionResponde() {
        QTcpServer solo;
        QVERIFY(solo.listen(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        connect(&solo, &QTcpServer::newConnection, &solo, [&solo] {
            while (QTcpSocket* c = solo.nextPendingConnection()) {
                c->write("hola");
            }
        });
        auto w = ventana(solo.serverPort(), QStringLiteral("1"), QStringLiteral("4"));
        w->bEnviarClick();
        QTRY_VERIFY_WITH_TIMEOUT(enReposo(*w), 30000);
        QCOMPARE(lineas(*w), QStringLiteral("127.0.0.1 -> No disponible\n"
                                            "127.0.0.2 -> No disponible\n"
                                            "127.0.0.3 -> Conexión establecida\n"
                                            "127.0.0.3 -> hola\n"
                                            "127.0.0.4 -> No disponible"));
    }

    // Octets with leading zeros are decimal: "127.010.000.007" is 127.10.0.7, not the octal
    // reading 127.8.0.7, and the list names the address that was tried.
    void octetosConCerosDelanteSonDecimales() {
        QTcpServer decimal;
        QTcpServer octal;
        QVERIFY(decimal.listen(QHostAddress(QStringLiteral("127.10.0.7")), 0));
        QVERIFY(octal.listen(QHostAddress(QStringLiteral("127.8.0.7")), decimal.serverPort()));
        for (auto [s, texto] : {std::pair{&decimal, "decimal"}, std::pair{&octal, "octal"}}) {
            connect(s, &QTcpServer::newConnection, s, [s, texto] {
                while (QTcpSocket* c = s->nextPendingConnection()) {
                    c->write(texto);
                }
            });
        }
        auto w = ventana(decimal.serverPort(), QStringLiteral("007"), QStringLiteral("07"));
        w->txtD2->setText(QStringLiteral("010"));
        w->txtD3->setText(QStringLiteral("000"));
        w->bEnviarClick();
        QTRY_VERIFY_WITH_TIMEOUT(enReposo(*w), 30000);
        QCOMPARE(lineas(*w), QStringLiteral("127.10.0.7 -> Conexión establecida\n"
                                            "127.10.0.7 -> decimal"));
    }

    // The advance rule: nothing listening gives "No disponible" per address; first equal to
    // or above the last tries the first alone.
    void sinEscuchaYOrdenDeOctetos_data() {
        QTest::addColumn<QString>("desde");
        QTest::addColumn<QString>("hasta");
        QTest::addColumn<QStringList>("direcciones");
        QTest::newRow("tres") << "1"
                              << "3" << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        QTest::newRow("iguales") << "7"
                                 << "7" << QStringList{"127.0.0.7"};
        QTest::newRow("primero mayor") << "9"
                                       << "4" << QStringList{"127.0.0.9"};
    }
    void sinEscuchaYOrdenDeOctetos() {
        QFETCH(QString, desde);
        QFETCH(QString, hasta);
        QFETCH(QStringList, direcciones);
        soporte::CapturaMensajes cajas;
        auto w = ventana(puertoLibre(), desde, hasta);
        w->bEnviarClick();
        QTRY_VERIFY_WITH_TIMEOUT(enReposo(*w), 30000);
        QStringList esperado;
        for (const QString& a : direcciones) {
            esperado << a + QStringLiteral(" -> No disponible");
        }
        QCOMPARE(lineas(*w), esperado.join(QLatin1Char('\n')));
        QCOMPARE(w->estado(), QStringLiteral("Ping finalizado"));
        QVERIFY(cajas.recibidos().isEmpty()); // "&Iniciar Ping" does not warn about the order
    }

    // A peer that accepts and never sends, and one that closes at once: the sweep moves on
    // (within the time-out) with "Sin respuesta".
    void pareSinRespuesta_data() {
        QTest::addColumn<bool>("cerrar");
        QTest::addColumn<int>("espera");
        QTest::newRow("nunca envía") << false << 1;
        QTest::newRow("cierra al aceptar") << true << 30;
    }
    void pareSinRespuesta() {
        QFETCH(bool, cerrar);
        QFETCH(int, espera);
        Mudo mudo(cerrar);
        QVERIFY(mudo.listen(QHostAddress::Any, 0));
        auto w = ventana(mudo.serverPort(), QStringLiteral("1"), QStringLiteral("2"), espera);
        QElapsedTimer reloj;
        reloj.start();
        w->bEnviarClick();
        // Two attempts, each bounded by the time-out.
        QTRY_VERIFY_WITH_TIMEOUT(enReposo(*w), 2 * espera * 1000 + 5000);
        if (cerrar) {
            QVERIFY2(reloj.elapsed() < espera * 1000, qPrintable(QString::number(reloj.elapsed())));
        } else {
            QVERIFY(reloj.elapsed() >= 2 * espera * 1000 - 100);
        }
        QCOMPARE(lineas(*w), QStringLiteral("127.0.0.1 -> Conexión establecida\n"
                                            "127.0.0.1 -> Sin respuesta\n"
                                            "127.0.0.2 -> Conexión establecida\n"
                                            "127.0.0.2 -> Sin respuesta"));
        QCOMPARE(w->estado(), QStringLiteral("Ping finalizado"));
    }

    // "&Detener ping" while an attempt waits: the sweep ends at once, no line for it.
    void detenerDuranteUnIntento() {
        Mudo mudo(false);
        QVERIFY(mudo.listen(QHostAddress::Any, 0));
        auto w = ventana(mudo.serverPort(), QStringLiteral("1"), QStringLiteral("5"), 2);
        w->bEnviarClick();
        QTRY_COMPARE(w->estado(), QStringLiteral("Conectado a 127.0.0.1"));
        w->bDetener->click();
        QVERIFY(enReposo(*w));
        QCOMPARE(w->estado(), QStringLiteral("Ping cancelado por el usuario"));
        QTest::qWait(2500); // past the time-out: nothing more happens
        QCOMPARE(lineas(*w), QStringLiteral("127.0.0.1 -> Conexión establecida"));
        QCOMPARE(w->estado(), QStringLiteral("Ping cancelado por el usuario"));
        QVERIFY(!w->envio->pingEnCurso());
    }

    // Lines and status show while the sweep still waits on an address, not only at its end.
    void lineasSeVenDuranteElBarrido() {
        Mudo mudo(false);
        QVERIFY(mudo.listen(QHostAddress::Any, 0));
        auto w = ventana(mudo.serverPort(), QStringLiteral("1"), QStringLiteral("3"), 30);
        w->bEnviarClick();
        QTRY_COMPARE(lineas(*w), QStringLiteral("127.0.0.1 -> Conexión establecida"));
        QTRY_COMPARE(w->estado(), QStringLiteral("Conectado a 127.0.0.1"));
        QVERIFY(w->envio->pingEnCurso());
        QVERIFY(!enReposo(*w));
        w->bDetener->click();
        QCOMPARE(lineas(*w), QStringLiteral("127.0.0.1 -> Conexión establecida"));
    }

    // A first octet or port that is not a number: error box, buttons as sweeping until
    // "&Detener ping"; a last octet that is not a number stops the sweep at its first advance.
    void numerosNoValidos() {
        soporte::CapturaMensajes cajas;
        auto w = ventana(puertoLibre(), QStringLiteral("x"), QStringLiteral("3"));
        w->bEnviarClick();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].texto, QStringLiteral("'x' no es un valor entero válido"));
        QVERIFY(w->bDetener->isEnabled());
        w->bDetenerClick();
        QVERIFY(enReposo(*w));

        cajas.limpiar();
        w->txtD4->setText(QStringLiteral("1"));
        w->txtH4->setText(QStringLiteral("z"));
        w->bEnviarClick();
        QTRY_COMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].texto, QStringLiteral("'z' no es un valor entero válido"));
        QCOMPARE(lineas(*w), QStringLiteral("127.0.0.1 -> No disponible"));
        QVERIFY(w->bDetener->isEnabled());
    }

    // Typing 192.168.1.10 with its dots fills the fields in turn, and the last address follows
    // the first until txtH4 is changed.
    void ayudasDeEscritura() {
        TformEnvioPing w(e_->rutas().ini);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        enfocar(&w);
        w.txtD1->setFocus();
        teclear(QStringLiteral("192.168.1.10"));
        QCOMPARE(w.txtD1->text(), QStringLiteral("192"));
        QCOMPARE(w.txtD2->text(), QStringLiteral("168"));
        QCOMPARE(w.txtD3->text(), QStringLiteral("1"));
        QCOMPARE(w.txtD4->text(), QStringLiteral("10"));
        QCOMPARE(QStringList({w.txtH1->text(), w.txtH2->text(), w.txtH3->text(), w.txtH4->text()}),
                 QStringList({"192", "168", "1", "10"}));
        teclear(QStringLiteral("."));
        QCOMPARE(QApplication::focusWidget(), w.txtH4);
        w.txtH4->selectAll();
        teclear(QStringLiteral("20."));
        QCOMPARE(w.txtH4->text(), QStringLiteral("20"));
        QCOMPARE(QApplication::focusWidget(), w.bEnviar);
        QCOMPARE(w.txtD4->text(), QStringLiteral("10"));
        // The mirrored fields undo any change at once.
        w.txtH2->setText(QStringLiteral("5"));
        QCOMPARE(w.txtH2->text(), QStringLiteral("168"));

        // Leaving txtH4 below the first octet warns and brings the focus back.
        soporte::CapturaMensajes cajas;
        w.txtH4->setFocus();
        w.txtH4->setText(QStringLiteral("4"));
        w.txtPuerto->setFocus();
        QCOMPARE(cajas.recibidos().size(), 1);
        QCOMPARE(cajas.recibidos()[0].icono, mensajes::Icono::Aviso);
        QCOMPARE(QApplication::focusWidget(), w.txtH4);
    }

    // Closing writes the fields; a new window shows them again, the mirrored ones from the
    // first address whatever the file says.
    void camposTrasReabrir() {
        {
            TformEnvioPing w(e_->rutas().ini);
            w.setAttribute(Qt::WA_DeleteOnClose, false);
            w.show();
            QCOMPARE(w.txtPuerto->text(), QStringLiteral("9988"));
            w.txtPuerto->setText(QStringLiteral("4567"));
            w.txtD1->setText(QStringLiteral("10"));
            w.txtD2->setText(QStringLiteral("20"));
            w.txtD3->setText(QStringLiteral("30"));
            w.txtD4->setText(QStringLiteral("40"));
            w.txtH4->setText(QStringLiteral("50"));
            w.close();
        }
        FicheroIni ini = e_->ini();
        QCOMPARE(ini.leerEntero(seccion::ping, QStringLiteral("Puerto Envío"), 0), 4567);
        QCOMPARE(ini.leerTexto(seccion::ping, QStringLiteral("IP Envío Hasta 4")),
                 QStringLiteral("50"));
        ini.escribirTexto(seccion::ping, QStringLiteral("IP Envío Hasta 2"), QStringLiteral("99"));
        TformEnvioPing w(e_->rutas().ini);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QCOMPARE(w.txtPuerto->text(), QStringLiteral("4567"));
        QCOMPARE(QStringList({w.txtD1->text(), w.txtD2->text(), w.txtD3->text(), w.txtD4->text(),
                              w.txtH1->text(), w.txtH2->text(), w.txtH3->text(), w.txtH4->text()}),
                 QStringList({"10", "20", "30", "40", "10", "20", "30", "50"}));
        QCOMPARE(w.focusWidget(), w.txtPuerto);
    }

    // The action opens a new window each time, not modal; each frees itself when closed.
    void variasVentanasDesdeLaAccion() {
        auto principal = e_->crear();
        principal->actEnviarPing->trigger();
        principal->actEnviarPing->trigger();
        QList<QPointer<TformEnvioPing>> ventanas;
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (auto* v = qobject_cast<TformEnvioPing*>(t)) {
                ventanas << v;
            }
        }
        QCOMPARE(ventanas.size(), 2);
        for (const auto& v : ventanas) {
            QVERIFY(v->isVisible());
            QVERIFY(!v->isModal());
            QCOMPARE(v->windowTitle(), QStringLiteral("Envío de Ping a otro PC"));
            v->bCancelar->click();
        }
        QTRY_VERIFY(ventanas[0].isNull() && ventanas[1].isNull());
    }
};

QTEST_MAIN(TstEnvioPing)
#include "tst_envio_ping.moc"
