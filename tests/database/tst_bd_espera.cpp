// Database calls in the background: a real server answers through them, and a peer that never
// answers or sends one byte at a time cannot hold the worker past the call's overall deadline
// (the worker itself ends, not only the wait), while the event loop goes on.
#include "Errores.h"
#include "EsperaBD.h"
#include "ServidorMariaDB.h"
#include "UnidadModuloDatos.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

DatosConexionBD datosDe(const ServidorMariaDB& s, quint16 puerto = 0) {
    return DatosConexionBD{QStringLiteral("mysql-4.1"),
                           ServidorMariaDB::host(),
                           QString::number(puerto ? puerto : s.puerto()),
                           ServidorMariaDB::baseDatos(),
                           ServidorMariaDB::usuario(),
                           ServidorMariaDB::contrasena(),
                           {}};
}

// A peer on loopback that accepts and then either stays silent or sends the start of a
// greeting one byte every 100 ms, for ever.
class PeerLento : public QObject {
public:
    explicit PeerLento(bool gotea) : gotea_(gotea) {
        servidor_.listen(QHostAddress::LocalHost);
        connect(&servidor_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = servidor_.nextPendingConnection()) {
                clientes_.append(s);
                if (gotea_) {
                    // A packet header announcing 200 bytes, then the bytes one by one.
                    s->write(QByteArray("\xc8\x00\x00\x00", 4));
                }
            }
        });
        connect(&goteo_, &QTimer::timeout, this, [this] {
            for (QTcpSocket* s : std::as_const(clientes_)) {
                if (s->state() == QAbstractSocket::ConnectedState) {
                    s->write("\x0a", 1);
                    ++enviados_;
                }
            }
        });
        goteo_.start(100);
    }
    quint16 puerto() const { return servidor_.serverPort(); }
    int enviados() const { return enviados_; }

private:
    bool gotea_;
    QTcpServer servidor_;
    QTimer goteo_;
    QList<QTcpSocket*> clientes_;
    int enviados_ = 0;
};

} // namespace

class TstBDEspera : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorMariaDB> servidor_;

private slots:
    void initTestCase() {
        servidor_ = std::make_unique<ServidorMariaDB>();
        QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
    }
    void cleanupTestCase() { servidor_.reset(); }
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(segundoPlano::trabajadoresVivos(), 0, 10000); }

    // A statement on a real server comes back through the worker, rows and all, and the
    // worker's connection is its own: the data module's stays untouched.
    void servidorReal() {
        const DatosConexionBD d = datosDe(*servidor_);
        const auto r = esperaBD::ejecutar([d](ConexionBD& bd, ConsultaBD& q) {
            conectarBD(bd, {&q}, d);
            q.ponerSQL(QStringLiteral("SELECT :pA, 40 + 2"));
            q.ponerTexto(QStringLiteral("pA"), QStringLiteral("Peñíscola"));
            q.Open();
            return QStringList{q.valor(0, 0).texto(), q.valor(0, 1).texto()};
        });
        QVERIFY(r);
        QCOMPARE(*r, (QStringList{QStringLiteral("Peñíscola"), QStringLiteral("42")}));
    }

    // A server error reaches the caller as the same ErrorPellumbra, with its Spanish reason
    // before the server's own text.
    void errorDelServidorLlegaAlLlamador() {
        DatosConexionBD d = datosDe(*servidor_);
        d.contrasena = QStringLiteral("otra");
        QString clase, mensaje;
        try {
            esperaBD::ejecutar([d](ConexionBD& bd, ConsultaBD& q) {
                conectarBD(bd, {&q}, d);
                return true;
            });
        } catch (const ErrorPellumbra& e) {
            clase = e.clase();
            mensaje = e.mensaje();
        }
        QCOMPARE(clase, QStringLiteral("EErrorConexionBD"));
        QVERIFY2(mensaje.contains(QStringLiteral(
                     "El servidor ha rechazado el usuario o la contraseña (Access denied")),
                 qPrintable(mensaje));
        QVERIFY2(mensaje.contains(QStringLiteral("error 1045)")), qPrintable(mensaje));
    }

    // Against a peer that never answers and one that drips its greeting, the call ends at its
    // overall deadline, the worker with it, with a time-out reason; the event loop ran.
    void plazoTotal_data() {
        QTest::addColumn<bool>("gotea");
        QTest::newRow("acepta y calla") << false;
        QTest::newRow("saludo byte a byte") << true;
    }
    void plazoTotal() {
        QFETCH(bool, gotea);
        PeerLento peer(gotea);
        const DatosConexionBD d = datosDe(*servidor_, peer.puerto());
        int tics = 0;
        QTimer latido;
        connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
        latido.start(50);
        QElapsedTimer t;
        t.start();
        QString mensaje;
        try {
            esperaBD::ejecutar(
                [d](ConexionBD& bd, ConsultaBD& q) {
                    conectarBD(bd, {&q}, d);
                    return true;
                },
                nullptr, 1500ms);
        } catch (const ErrorPellumbra& e) {
            mensaje = e.mensaje();
        }
        const qint64 ms = t.elapsed();
        latido.stop();
        QVERIFY2(mensaje.contains(QStringLiteral("Tiempo de espera agotado (")),
                 qPrintable(mensaje));
        // The worker gave the answer itself, at its deadline, well before the wait's margin.
        QVERIFY2(ms >= 1400 && ms < 1500 + 1000, qPrintable(QString::number(ms)));
        QVERIFY2(tics >= 15, qPrintable(QString::number(tics)));
        if (gotea) {
            QVERIFY2(peer.enviados() >= 5, qPrintable(QString::number(peer.enviados())));
        }
        QCOMPARE(segundoPlano::trabajadoresVivos(), 0);
    }

    // A call whose window closes is given up at once, and its worker stops waiting on the
    // silent peer soon after, long before the deadline.
    void cancelada() {
        PeerLento peer(false);
        const DatosConexionBD d = datosDe(*servidor_, peer.puerto());
        const int ventana = 0;
        QTimer::singleShot(300, this, [&ventana] { segundoPlano::cancelarEsperas(&ventana); });
        QElapsedTimer t;
        t.start();
        const auto r = esperaBD::ejecutar(
            [d](ConexionBD& bd, ConsultaBD& q) {
                conectarBD(bd, {&q}, d);
                return true;
            },
            &ventana);
        QVERIFY(!r);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(segundoPlano::trabajadoresVivos(), 0, 1000);
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_MAIN(TstBDEspera)
#include "tst_bd_espera.moc"
