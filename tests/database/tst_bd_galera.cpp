// The shared table on a three-node Galera cluster: the program's own creation text, stores of
// one user through two nodes at once, and the host list past a node that is not ready, hangs
// or dies.
#include "Cifrado.h"
#include "ClusterGalera.h"
#include "Errores.h"
#include "GuardarIPBD.h"
#include "OperacionesBD.h"
#include "ServidorMariaDB.h"
#include "UnidadModuloDatos.h"

#include <QElapsedTimer>
#include <QtTest>
#include <mysql.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Tipo = ResultadoGuardadoBD::Tipo;

DatosGuardadoBD datosGuardado(const QString& servidores, const QString& usuario) {
    DatosGuardadoBD d;
    d.conexion = DatosConexionBD{QStringLiteral("mysql-4.1"),
                                 servidores,
                                 QStringLiteral("3306"),
                                 ServidorMariaDB::baseDatos(),
                                 ServidorMariaDB::usuario(),
                                 ServidorMariaDB::contrasena(),
                                 {}};
    d.tabla = QStringLiteral("ip");
    d.usuario = usuario;
    d.contrasena = QStringLiteral("secreta");
    d.semilla = semillaBDPorDefecto;
    return d;
}

ResultadoGuardadoBD guardar(const QString& servidores, const QString& usuario, const QString& ip) {
    Tmd m;
    return guardarIPEnBD(m.bd, m.tcConsulta, datosGuardado(servidores, usuario), ip);
}

} // namespace

class TstBDGalera : public QObject {
    Q_OBJECT

    std::unique_ptr<ClusterGalera> c_;

    QByteArray filas(int nodo, const QByteArray& usuario) const {
        return c_->sql(nodo, "SELECT COUNT(*) FROM ip WHERE USUARIO = '" + usuario + "'")
            .value(0)
            .value(0)
            .value_or("?");
    }

private slots:
    void initTestCase() {
        QElapsedTimer reloj;
        reloj.start();
        c_ = std::make_unique<ClusterGalera>();
        QVERIFY2(c_->enMarcha(), qPrintable(c_->error()));
        qInfo("cluster en marcha en %lld ms", static_cast<long long>(reloj.elapsed()));
        c_->sql(0, ServidorMariaDB::creacionTablaIP());
    }
    void cleanupTestCase() { c_.reset(); }

    // The first stores of one user through two nodes at once, many times: one row, on every
    // node, and never two inserts reported as done (the loser is retried and updates the row,
    // or is told it failed). With the old hash key both inserts "succeeded" and the cluster
    // kept one row, or none.
    void mismoUsuarioPorDosNodos() {
        constexpr int rondas = 12;
        int dosInserciones = 0;
        QStringList errores;
        for (int r = 0; r < rondas; ++r) {
            const QString usuario = QStringLiteral("carrera%1").arg(r);
            std::atomic<int> listos{0};
            ResultadoGuardadoBD a, b;
            const auto hilo = [&](int nodo, ResultadoGuardadoBD* fuera) {
                ++listos;
                while (listos.load() < 2) {
                    std::this_thread::yield();
                }
                *fuera =
                    guardar(c_->servidor(nodo), usuario, QStringLiteral("192.0.2.%1").arg(nodo));
            };
            std::thread t1(hilo, 0, &a), t2(hilo, 1, &b);
            t1.join();
            t2.join();
            if (a.tipo == Tipo::Insertado && b.tipo == Tipo::Insertado) {
                ++dosInserciones;
            }
            for (const ResultadoGuardadoBD* x : {&a, &b}) {
                if (x->tipo == Tipo::Error) {
                    errores << x->mensaje;
                }
            }
            for (int nodo = 0; nodo < ClusterGalera::nodos; ++nodo) {
                QCOMPARE(filas(nodo, usuario.toUpper().toLatin1()), QByteArray("1"));
            }
        }
        QCOMPARE(dosInserciones, 0);
        // A conflict is retried within the store: at most a rare loser reports a failure.
        QVERIFY2(errores.size() <= 2, qPrintable(errores.join(QLatin1Char('\n'))));
    }

    // A store through one node while another has stopped applying (a global read lock pauses
    // it), then a look-up through that one: it waits for the node to catch up and sees the new
    // IP, instead of the old one.
    void leeLoGuardadoEnOtroNodo() {
        QCOMPARE(guardar(c_->servidor(0), QStringLiteral("lector"), QStringLiteral("192.0.2.50"))
                     .fallo(),
                 false);
        QVERIFY(c_->esperarListo(1, ClusterGalera::nodos));
        MYSQL* bloqueo = mysql_init(nullptr);
        QVERIFY(mysql_real_connect(bloqueo, nullptr, "root", nullptr, nullptr, 0,
                                   c_->socket(1).constData(), 0));
        const QByteArray bloquear = "FLUSH TABLES WITH READ LOCK";
        QCOMPARE(mysql_real_query(bloqueo, bloquear.constData(),
                                  static_cast<unsigned long>(bloquear.size())),
                 0);
        const ResultadoGuardadoBD r =
            guardar(c_->servidor(0), QStringLiteral("lector"), QStringLiteral("192.0.2.51"));
        QVERIFY2(!r.fallo(), qPrintable(r.mensaje));
        std::thread soltar([bloqueo] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            mysql_real_query(bloqueo, "UNLOCK TABLES", 13);
            mysql_close(bloqueo);
        });
        Tmd m;
        const DatosGuardadoBD d = datosGuardado(c_->servidor(1), QString());
        std::optional<FilaIPBD> fila;
        QString error;
        try {
            fila = obtenerIPDeBD(m.bd, m.tcConsultaCreacion, d.conexion, QStringLiteral("ip"),
                                 QStringLiteral("lector"), QStringLiteral("secreta"),
                                 semillaBDPorDefecto);
        } catch (const ErrorPellumbra& e) {
            error = e.mensaje();
        }
        soltar.join();
        QVERIFY2(fila, qPrintable(error));
        QCOMPARE(fila->ip, QStringLiteral("192.0.2.51"));
    }

    // A node cut off from the others (not Primary, wsrep_ready OFF) is passed over; the store
    // goes to the next host of the list and says which one took it.
    void nodoNoListo() {
        c_->sql(0, "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
        QVERIFY(c_->esperarNoListo(0));
        const ResultadoGuardadoBD r =
            guardar(c_->lista({0, 1, 2}), QStringLiteral("aislado"), QStringLiteral("192.0.2.1"));
        QVERIFY2(!r.fallo(), qPrintable(r.mensaje));
        QCOMPARE(r.servidor, c_->servidor(1));
        QVERIFY(r.mensajeLog(QStringLiteral("aislado"), QString())
                    .endsWith(QStringLiteral(" [servidor ") + c_->servidor(1) + QLatin1Char(']')));
        // Next time the host that took the call is tried first.
        const ResultadoGuardadoBD otra =
            guardar(c_->lista({0, 1, 2}), QStringLiteral("aislado"), QStringLiteral("192.0.2.2"));
        QCOMPARE(otra.tipo, Tipo::Actualizado);
        QCOMPARE(otra.servidor, c_->servidor(1));

        // Alone, the node gives the Spanish reason.
        const ResultadoGuardadoBD solo =
            guardar(c_->servidor(0), QStringLiteral("aislado"), QStringLiteral("192.0.2.3"));
        QCOMPARE(solo.tipo, Tipo::Error);
        QVERIFY2(solo.mensaje.contains(QStringLiteral("no está listo")), qPrintable(solo.mensaje));

        c_->sql(0, "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
        QVERIFY(c_->esperarListo(0, ClusterGalera::nodos));
    }

    // A hung node (stopped, its port still accepting): the next host takes the store within
    // the per-host bound, well before the connect time-out of a single host.
    void nodoColgado() {
        c_->colgar(0);
        QElapsedTimer reloj;
        reloj.start();
        const ResultadoGuardadoBD r =
            guardar(c_->lista({0, 1, 2}), QStringLiteral("colgado"), QStringLiteral("192.0.2.4"));
        const qint64 ms = reloj.elapsed();
        c_->soltar(0);
        QVERIFY2(!r.fallo(), qPrintable(r.mensaje));
        QVERIFY(r.servidor != c_->servidor(0));
        QVERIFY2(ms < ConexionBD::plazoConexion * 1000, qPrintable(QString::number(ms)));
        QVERIFY(c_->esperarListo(0, ClusterGalera::nodos));
    }

    // A node killed while stores go on through it: each store moves on to the next host or is
    // retried there, and none is lost.
    void nodoMuerto() {
        std::atomic<bool> seguir{true};
        std::atomic<int> hechos{0};
        QStringList fallos;
        QStringList servidores;
        std::thread t([&] {
            for (int i = 0; seguir.load() || i < 10; ++i) {
                const ResultadoGuardadoBD r =
                    guardar(c_->lista({2, 0, 1}), QStringLiteral("muerte%1").arg(i % 5),
                            QStringLiteral("192.0.2.%1").arg(i % 250));
                if (r.fallo()) {
                    fallos << r.mensaje;
                } else {
                    servidores << r.servidor;
                }
                ++hechos;
                if (i > 200) {
                    break;
                }
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(hechos.load() >= 10, 30000);
        c_->matar(2);
        const int alMorir = hechos.load();
        QTRY_VERIFY_WITH_TIMEOUT(hechos.load() >= alMorir + 10, 60000);
        seguir = false;
        t.join();
        QVERIFY2(fallos.isEmpty(), qPrintable(fallos.join(QLatin1Char('\n'))));
        QVERIFY(servidores.contains(c_->servidor(2)));
        QVERIFY(servidores.last() != c_->servidor(2));
    }
};

QTEST_MAIN(TstBDGalera)
#include "tst_bd_galera.moc"
