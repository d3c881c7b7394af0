// Waiting for work on a worker thread: the event loop goes on, the deadline holds, a cancel
// ends the wait at once, and an abandoned worker ends on its own.
#include "Errores.h"
#include "EsperaSegundoPlano.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using segundoPlano::Fin;

Q_DECLARE_METATYPE(segundoPlano::Fin)

class TstEspera : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        // No worker of a case may outlive it by much (each sleeps at most a second).
        QTRY_COMPARE_WITH_TIMEOUT(segundoPlano::trabajadoresVivos(), 0, 10000);
    }

    void fines_data() {
        QTest::addColumn<int>("msTrabajo");
        QTest::addColumn<int>("msPlazo");
        QTest::addColumn<int>("msCancelar"); // -1: nobody cancels
        QTest::addColumn<Fin>("fin");
        QTest::newRow("termina a tiempo") << 300 << 10000 << -1 << Fin::Terminado;
        QTest::newRow("trabajo instantaneo") << 0 << 10000 << -1 << Fin::Terminado;
        QTest::newRow("plazo agotado") << 1000 << 200 << -1 << Fin::Agotado;
        QTest::newRow("cancelada") << 1000 << 10000 << 200 << Fin::Cancelado;
    }
    void fines() {
        QFETCH(int, msTrabajo);
        QFETCH(int, msPlazo);
        QFETCH(int, msCancelar);
        QFETCH(Fin, fin);

        // The event loop keeps running while the work runs.
        int tics = 0;
        QTimer reloj;
        connect(&reloj, &QTimer::timeout, this, [&] { ++tics; });
        reloj.start(20);
        if (msCancelar >= 0) {
            QTimer::singleShot(msCancelar, this, [] { segundoPlano::cancelarEsperas(); });
        }
        auto fuera = std::make_shared<std::atomic<bool>>(false);
        QElapsedTimer t;
        t.start();
        const auto r = segundoPlano::ejecutar(
            [msTrabajo, fuera] {
                std::this_thread::sleep_for(std::chrono::milliseconds(msTrabajo));
                fuera->store(true);
                return QStringLiteral("hecho");
            },
            std::chrono::milliseconds(msPlazo));
        const qint64 ms = t.elapsed();
        reloj.stop();

        QCOMPARE(r.fin, fin);
        QCOMPARE(segundoPlano::esperasEnCurso(), 0);
        if (fin == Fin::Terminado) {
            QCOMPARE(r.valor, std::optional<QString>(QStringLiteral("hecho")));
            QVERIFY(fuera->load());
            QVERIFY2(ms >= msTrabajo - 5, qPrintable(QString::number(ms)));
        } else {
            QVERIFY(!r.valor);
            const int esperado = fin == Fin::Agotado ? msPlazo : msCancelar;
            QVERIFY2(ms >= esperado - 5 && ms < esperado + 700, qPrintable(QString::number(ms)));
            // The abandoned worker is still at work, and ends on its own.
            QVERIFY(!fuera->load());
            QTRY_VERIFY_WITH_TIMEOUT(fuera->load(), 5000);
        }
        if (msTrabajo >= 300) {
            QVERIFY2(tics >= 5, qPrintable(QString::number(tics)));
        }
    }

    void errorDelTrabajoLlegaAlLlamador() {
        bool lanzado = false;
        try {
            segundoPlano::ejecutar(
                []() -> int {
                    throw ErrorPellumbra(QStringLiteral("EPrueba"), QStringLiteral("mal"));
                },
                5s);
        } catch (const ErrorPellumbra& e) {
            lanzado = e.mensaje() == QLatin1String("mal");
        }
        QVERIFY(lanzado);
    }

    // A second wait started from the event loop of the first (another handler that also
    // waits): each ends by its own rule, and a cancel ends both.
    void esperasAnidadas() {
        Fin interior = Fin::Terminado;
        int enCurso = 0;
        QTimer::singleShot(50, this, [&] {
            enCurso = segundoPlano::esperasEnCurso() + 1;
            interior = segundoPlano::esperar([] { std::this_thread::sleep_for(1000ms); }, 10s);
        });
        QTimer::singleShot(300, this, [] { segundoPlano::cancelarEsperas(); });
        QElapsedTimer t;
        t.start();
        const Fin exterior =
            segundoPlano::esperar([] { std::this_thread::sleep_for(1000ms); }, 10s);
        QCOMPARE(enCurso, 2);
        QCOMPARE(interior, Fin::Cancelado);
        QCOMPARE(exterior, Fin::Cancelado);
        QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(segundoPlano::esperasEnCurso(), 0);
    }

    // A window closing ends its own wait and leaves another window's wait running.
    void cancelarSoloLasDeUnDueno() {
        const int ventanaA = 0, ventanaB = 0; // their addresses name two windows
        Fin interior = Fin::Terminado;
        qint64 msInterior = -1;
        QElapsedTimer t;
        t.start();
        QTimer::singleShot(50, this, [&] {
            interior =
                segundoPlano::esperar([] { std::this_thread::sleep_for(1000ms); }, 10s, &ventanaB);
            msInterior = t.elapsed();
        });
        QTimer::singleShot(200, this, [&] { segundoPlano::cancelarEsperas(&ventanaA); });
        QTimer::singleShot(250, this, [] { segundoPlano::cancelarEsperas(nullptr); });
        const Fin exterior =
            segundoPlano::esperar([] { std::this_thread::sleep_for(1500ms); }, 10s, &ventanaA);
        const qint64 msExterior = t.elapsed();
        // A's cancel could not end B's wait nested inside it: A's loop returns once B's work is
        // done (about 1.05 s), with Cancelado all the same; B's ended by its own work.
        QCOMPARE(interior, Fin::Terminado);
        QCOMPARE(exterior, Fin::Cancelado);
        QVERIFY2(msInterior >= 1000, qPrintable(QString::number(msInterior)));
        QVERIFY2(msExterior < 1450, qPrintable(QString::number(msExterior)));
    }

    // Work that asks abandonado() ends soon after its wait gives it up; a thread that is not a
    // worker is never abandoned.
    void trabajoAbandonadoTerminaPronto() {
        QVERIFY(!segundoPlano::abandonado());
        auto fin = std::make_shared<std::atomic<qint64>>(-1);
        auto vioAbandono = std::make_shared<std::atomic<bool>>(false);
        auto alEmpezar = std::make_shared<std::atomic<bool>>(true);
        QElapsedTimer t;
        t.start();
        const Fin r = segundoPlano::esperar(
            [fin, vioAbandono, alEmpezar] {
                alEmpezar->store(segundoPlano::abandonado());
                QElapsedTimer propio;
                propio.start();
                while (propio.elapsed() < 10000) {
                    if (segundoPlano::abandonado()) {
                        vioAbandono->store(true);
                        break;
                    }
                    std::this_thread::sleep_for(10ms);
                }
                fin->store(propio.elapsed());
            },
            200ms);
        QCOMPARE(r, Fin::Agotado);
        QTRY_VERIFY_WITH_TIMEOUT(fin->load() >= 0, 5000);
        QVERIFY(!alEmpezar->load());
        QVERIFY(vioAbandono->load());
        QVERIFY2(fin->load() < 1000, qPrintable(QString::number(fin->load())));
    }

    // Many short waits in a row leave no thread behind.
    void muchasEsperasNoDejanHilos() {
        for (int i = 0; i < 200; ++i) {
            const auto r = segundoPlano::ejecutar([i] { return i * 2; }, 5s);
            QCOMPARE(r.fin, Fin::Terminado);
            QCOMPARE(*r.valor, i * 2);
        }
        QTRY_COMPARE_WITH_TIMEOUT(segundoPlano::trabajadoresVivos(), 0, 5000);
    }
};

QTEST_MAIN(TstEspera)
#include "tst_espera.moc"
