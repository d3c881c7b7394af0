// The IP server's journal: pushes made durable by an append beside the store, folded into the
// store file now and then, at shutdown, after a hand edit, and after a crash.
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "ClientePrueba.h"
#include "FicheroAtomico.h"
#include "Protocolo.h"
#include "ServidorIPs.h"
#include "Soporte.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace protocolo;

namespace {

const std::uint32_t semilla = semillaConfiguracionPorDefecto;

// A store of `n` users U0, U1... with password "p" and address 10.0.0.1.
QByteArray almacenDe(int n) {
    QByteArray a = "; IPs de la oficina\r\n";
    for (int i = 0; i < n; ++i) {
        a += seccionGuardada("U" + QByteArray::number(i), "p", "10.0.0.1");
    }
    return a;
}

QByteArray empujar(int usuario, const QByteArray& ip) {
    return mensajeDatos(QStringLiteral("U%1").arg(usuario), QString::fromLatin1(ip), "p");
}

} // namespace

class TstDiario : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ServidorIPs> servidor_;

    QString ruta() const { return dir_->filePath(QStringLiteral("IPs.ini")); }
    QString diario() const { return ruta() + QStringLiteral(".diario"); }
    QByteArray fichero() const { return soporte::leerBytes(ruta()); }
    qint64 bytesDiario() const { return QFileInfo(diario()).size(); }

    void arrancar(ServidorIPs::Limites l = {}) {
        servidor_ = std::make_unique<ServidorIPs>();
        servidor_->ponerLimites(l);
        servidor_->ponerReloj([] { return QByteArray("14/12/2008"); },
                              [] { return QByteArray("18:05:31"); });
        servidor_->activar(0, ruta(), semilla);
        QVERIFY(servidor_->activo());
    }
    QByteArray conversar(const QByteArray& comando, int usuario) {
        return conversarCon(servidor_->puerto(), comando, "U" + QByteArray::number(usuario));
    }
    // The address a fresh reader of the store (file and journal) finds for U<usuario>.
    QByteArray leida(int usuario) const {
        const auto u = AlmacenIPs(ruta(), semilla).buscar("U" + QByteArray::number(usuario));
        return u ? u->ip : QByteArray("<no existe>");
    }
    // The store as a rewrite would leave it with U<usuario> at `ip`.
    static QByteArray conIP(QByteArray almacen, int usuario, const QByteArray& ip) {
        const QByteArray u = "U" + QByteArray::number(usuario);
        return almacen.replace(seccionGuardada(u, "p", "10.0.0.1"), seccionGuardada(u, "p", ip));
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() {
        servidor_.reset();
        dir_.reset();
    }

    // A push costs one small append whatever the store's size; the store file is not
    // rewritten, yet every reader sees the push once it is acknowledged.
    void envioVaAlDiario() {
        const QByteArray inicial = almacenDe(20000); // about 2 MB
        soporte::escribirBytes(ruta(), inicial);
        arrancar();
        const auto id = ficheroAtomico::identidad(ruta());
        QVERIFY(id);

        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        QByteArray alConfirmar;
        QObject::connect(&c.s, &QTcpSocket::readyRead, [&] { alConfirmar = leida(7); });
        c.enviar(empujar(7, "192.0.2.7") + mensajeFinal("U7"));
        QCOMPARE(c.esperar(), finalServidor);
        QCOMPARE(alConfirmar, QByteArray("192.0.2.7"));
        QVERIFY(ficheroAtomico::identidad(ruta()) == id);
        QVERIFY2(bytesDiario() < 2048, qPrintable(QString::number(bytesDiario())));
        QCOMPARE(conversar(mensajeObtenerIP("U7", "p"), 7),
                 mensajeIP("192.0.2.7", "14/12/2008", "18:05:31") + '|' + finalServidor);

        // Twelve at once: each acknowledged after its append, a few hundred bytes each.
        const qint64 antes = bytesDiario();
        std::vector<std::unique_ptr<ClientePrueba>> clientes;
        for (int i = 0; i < 12; ++i) {
            clientes.push_back(std::make_unique<ClientePrueba>());
            QVERIFY(clientes.back()->conectar(servidor_->puerto()));
        }
        for (int i = 0; i < 12; ++i) {
            clientes[size_t(i)]->enviar(empujar(100 + i, "198.51.100." + QByteArray::number(i)) +
                                        mensajeFinal(QStringLiteral("U%1").arg(100 + i)));
        }
        for (auto& cl : clientes) {
            QCOMPARE(cl->esperar(), finalServidor);
        }
        QVERIFY2(bytesDiario() - antes < 12 * 2048, qPrintable(QString::number(bytesDiario())));
        QVERIFY(ficheroAtomico::identidad(ruta()) == id);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(leida(100 + i), "198.51.100." + QByteArray::number(i));
        }
        QCOMPARE(fichero(), inicial);
    }

    // The journal is folded into the store at most once per interval: the file then reads as a
    // rewrite would have left it, and the journal is gone.
    void plegadoPeriodico() {
        const QByteArray inicial = almacenDe(50);
        soporte::escribirBytes(ruta(), inicial);
        ServidorIPs::Limites l;
        l.consolidacionMs = 1500;
        arrancar(l);
        QCOMPARE(conversar(empujar(3, "192.0.2.3"), 3), finalServidor);
        QVERIFY(QFile::exists(diario()));
        QTRY_COMPARE_WITH_TIMEOUT(fichero(), conIP(inicial, 3, "192.0.2.3"), 10000);
        QElapsedTimer desdePlegado;
        desdePlegado.start();
        QVERIFY(!QFile::exists(diario()));

        // A push right after a fold waits for the next interval to reach the file.
        QCOMPARE(conversar(empujar(4, "192.0.2.4"), 4), finalServidor);
        QTest::qWait(100);
        if (desdePlegado.elapsed() < 1000) {
            QCOMPARE(fichero(), conIP(inicial, 3, "192.0.2.3"));
        }
        QCOMPARE(leida(4), QByteArray("192.0.2.4"));
        QTRY_COMPARE_WITH_TIMEOUT(fichero(), conIP(conIP(inicial, 3, "192.0.2.3"), 4, "192.0.2.4"),
                                  10000);
        QVERIFY2(desdePlegado.elapsed() >= 1000,
                 qPrintable(QString::number(desdePlegado.elapsed())));
    }

    // Stopping the server folds the journal; so does a journal that has grown large.
    void plegadoAlParar_data() {
        QTest::addColumn<bool>("parar");
        QTest::newRow("al parar") << true;
        QTest::newRow("diario grande") << false;
    }
    void plegadoAlParar() {
        QFETCH(bool, parar);
        const QByteArray inicial = almacenDe(30);
        soporte::escribirBytes(ruta(), inicial);
        ServidorIPs::Limites l;
        l.diarioMaximo = parar ? l.diarioMaximo : 300;
        arrancar(l);
        QByteArray esperado = inicial;
        for (int i = 0; i < 10; ++i) {
            const QByteArray ip = "203.0.113." + QByteArray::number(i);
            QCOMPARE(conversar(empujar(i, ip), i), finalServidor);
            esperado = conIP(esperado, i, ip);
        }
        if (parar) {
            QCOMPARE(fichero(), inicial);
            servidor_.reset();
            QCOMPARE(fichero(), esperado);
            QVERIFY(!QFile::exists(diario()));
        } else {
            // Folded while running: the file holds the first pushes, the journal stays small.
            QTRY_VERIFY_WITH_TIMEOUT(fichero().contains("IP=203.0.113.2\r\n"), 5000);
            QVERIFY2(bytesDiario() < 300 + 200, qPrintable(QString::number(bytesDiario())));
            for (int i = 0; i < 10; ++i) {
                QCOMPARE(leida(i), "203.0.113." + QByteArray::number(i));
            }
        }
    }

    // A hand edit read while the journal holds pushes: once it has settled, both are in the
    // answers and, right after, in the file.
    void edicionAManoConDiario() {
        const QByteArray inicial = almacenDe(5);
        soporte::escribirBytes(ruta(), inicial);
        arrancar();
        QCOMPARE(conversar(empujar(1, "192.0.2.1"), 1), finalServidor);
        QTest::qWait(20);
        const QByteArray editado = conIP(inicial, 2, "198.51.100.2") + "; añadido a mano\r\n" +
                                   seccionGuardada("LUIS", "l", "5.5.5.5");
        soporte::escribirBytes(ruta(), editado);
        QTRY_COMPARE_WITH_TIMEOUT(
            conversar(mensajeObtenerIP("U2", "p"), 2),
            mensajeIP("198.51.100.2", "14/12/2008", "18:05:31") + '|' + finalServidor, 10000);
        QCOMPARE(conversar(mensajeObtenerIP("U1", "p"), 1),
                 mensajeIP("192.0.2.1", "14/12/2008", "18:05:31") + '|' + finalServidor);
        QTRY_COMPARE_WITH_TIMEOUT(fichero(), conIP(editado, 1, "192.0.2.1"), 5000);
        QVERIFY(!QFile::exists(diario()));
    }

    // A journal left by a crash: its whole records are folded into the file as the server
    // starts; a record cut short is left out, a damaged one is skipped (the next ones still
    // apply) and the journal is then kept aside.
    void diarioDeUnaCaida_data() {
        QTest::addColumn<QByteArray>("estropeo");
        QTest::addColumn<QByteArray>("ipU1");
        QTest::addColumn<QByteArray>("ipU2");
        QTest::newRow("entero") << QByteArray() << QByteArray("192.0.2.11")
                                << QByteArray("192.0.2.12");
        QTest::newRow("último cortado")
            << QByteArray("cortar") << QByteArray("192.0.2.11") << QByteArray("10.0.0.1");
        QTest::newRow("suma errónea")
            << QByteArray("suma") << QByteArray("10.0.0.1") << QByteArray("192.0.2.12");
        QTest::newRow("ceros al final")
            << QByteArray("ceros") << QByteArray("192.0.2.11") << QByteArray("192.0.2.12");
        QTest::newRow("vacío") << QByteArray("vacío") << QByteArray("10.0.0.1")
                               << QByteArray("10.0.0.1");
        QTest::newRow("cabecera ajena")
            << QByteArray("cabecera") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
    }
    void diarioDeUnaCaida() {
        QFETCH(QByteArray, estropeo);
        QFETCH(QByteArray, ipU1);
        QFETCH(QByteArray, ipU2);
        const QByteArray inicial = almacenDe(4);
        soporte::escribirBytes(ruta(), inicial);
        {
            AlmacenIPs a(ruta(), semilla); // a server that dies after two batches
            a.usarDiario(true);
            a.registrar("U1", "p", "192.0.2.11", "14/12/2008", "18:05:31");
            a.guardar();
            a.registrar("U2", "p", "192.0.2.12", "14/12/2008", "18:05:31");
            a.guardar();
        }
        QByteArray d = soporte::leerBytes(diario());
        QCOMPARE(d.count('\n'), 3);
        const qsizetype segundo = d.indexOf('\n', d.indexOf('\n') + 1) + 1;
        if (estropeo == "cortar") {
            d.chop(5);
        } else if (estropeo == "suma") {
            d[segundo - 2] = d[segundo - 2] == '0' ? '1' : '0';
        } else if (estropeo == "ceros") {
            d += QByteArray(4096, '\0');
        } else if (estropeo == "cabecera") {
            d.replace(0, 9, "OTRA-COSA");
        } else if (estropeo == "vacío") {
            d.clear();
        }
        soporte::escribirBytes(diario(), d);
        QCOMPARE(fichero(), inicial);

        ServidorIPs::Limites l;
        l.reposoEdicionMs = 200; // the store was written just now: the fold waits that long
        arrancar(l);
        // Folded as the server starts.
        QTRY_VERIFY(!QFile::exists(diario()));
        const bool apartado = estropeo == "suma" || estropeo == "cabecera";
        QCOMPARE(QFile::exists(diario() + QStringLiteral(".dañado")), apartado);
        if (apartado) {
            QCOMPARE(soporte::leerBytes(diario() + QStringLiteral(".dañado")), d);
        }
        QCOMPARE(fichero(), conIP(conIP(inicial, 1, ipU1), 2, ipU2));
        QCOMPARE(leida(1), ipU1);
        QCOMPARE(conversar(mensajeObtenerIP("U2", "p"), 2),
                 mensajeIP(ipU2, "14/12/2008", "18:05:31") + '|' + finalServidor);
        // Appends start again on a journal of this server's own.
        QCOMPARE(conversar(empujar(3, "192.0.2.13"), 3), finalServidor);
        QCOMPARE(fichero(), conIP(conIP(inicial, 1, ipU1), 2, ipU2));
        QCOMPARE(leida(3), QByteArray("192.0.2.13"));
        servidor_.reset();
        QCOMPARE(fichero(), conIP(conIP(conIP(inicial, 1, ipU1), 2, ipU2), 3, "192.0.2.13"));
    }

    // A journal that cannot take a push (the disk is full) leaves it unacknowledged and the
    // journal as it was; the next push, with room again, goes in.
    void diarioSinSitio() {
        soporte::escribirBytes(ruta(), almacenDe(100));
        arrancar();
        QSignalSpy errores(servidor_.get(), &ServidorIPs::errorFichero);
        QCOMPARE(conversar(empujar(1, "192.0.2.1"), 1), finalServidor);
        const QByteArray antes = soporte::leerBytes(diario());
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &original), 0);
        rlimit l = original;
        l.rlim_cur = rlim_t(antes.size() + 20);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &l), 0);
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        c.enviar(empujar(2, "192.0.2.2") + mensajeFinal("U2"));
        const bool cerrado = c.cerradoPorServidor(5000);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &original), 0);
        QVERIFY(cerrado);
        QVERIFY(!c.s.readAll().contains(finalServidor));
        QCOMPARE(errores.size(), 1);
        QVERIFY2(errores[0][0].toString().contains(QStringLiteral("IPs.ini.diario")),
                 qPrintable(errores[0][0].toString()));
        QCOMPARE(soporte::leerBytes(diario()), antes);
        QCOMPARE(leida(2), QByteArray("10.0.0.1"));
        QCOMPARE(conversar(empujar(2, "192.0.2.22"), 2), finalServidor);
        QCOMPARE(leida(2), QByteArray("192.0.2.22"));
        QCOMPARE(leida(1), QByteArray("192.0.2.1"));
    }

    // One flipped hex digit in the middle of a crash's journal: that record is skipped, every
    // other one is folded in, the journal is kept aside and one notice tells how many were
    // skipped.
    void registroDanadoEnMedio() {
        const QByteArray inicial = almacenDe(20);
        soporte::escribirBytes(ruta(), inicial);
        {
            AlmacenIPs a(ruta(), semilla);
            a.usarDiario(true);
            for (int i = 0; i < 20; ++i) {
                a.registrar("U" + QByteArray::number(i), "p", "192.0.2." + QByteArray::number(i),
                            "14/12/2008", "18:05:31");
                QVERIFY(a.guardar());
            }
        }
        QByteArray d = soporte::leerBytes(diario());
        QCOMPARE(d.count('\n'), 21);
        // Record 3 (the fourth line): a digit of its IP field.
        qsizetype ini = 0;
        for (int i = 0; i < 3; ++i) {
            ini = d.indexOf('\n', ini) + 1;
        }
        qsizetype campo = ini;
        for (int i = 0; i < 3; ++i) {
            campo = d.indexOf(' ', campo) + 1;
        }
        d[campo] = d[campo] == '3' ? '4' : '3';
        soporte::escribirBytes(diario(), d);

        ServidorIPs::Limites l;
        l.reposoEdicionMs = 200;
        servidor_ = std::make_unique<ServidorIPs>();
        servidor_->ponerLimites(l);
        QSignalSpy avisos(servidor_.get(), &ServidorIPs::avisoAlmacen);
        servidor_->activar(0, ruta(), semilla);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(diario()), 10000);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(leida(i),
                     i == 2 ? QByteArray("10.0.0.1") : "192.0.2." + QByteArray::number(i));
        }
        QCOMPARE(soporte::leerBytes(diario() + QStringLiteral(".dañado")), d);
        QCOMPARE(avisos.size(), 1);
        const QString aviso = avisos[0][0].toString();
        QVERIFY2(aviso.contains(QStringLiteral("un registro dañado")) &&
                     aviso.contains(QStringLiteral("IPs.ini.diario.dañado")),
                 qPrintable(aviso));
        // A second damaged journal does not replace the first one kept.
        d = soporte::leerBytes(diario() + QStringLiteral(".dañado"));
        soporte::escribirBytes(diario(), "PELLUMBRA-DIARIO-IPS 1\nbasura\n");
        servidor_.reset();
        arrancar(l);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(diario()), 10000);
        QCOMPARE(soporte::leerBytes(diario() + QStringLiteral(".dañado")), d);
        QCOMPARE(soporte::leerBytes(diario() + QStringLiteral(".dañado.1")),
                 QByteArray("PELLUMBRA-DIARIO-IPS 1\nbasura\n"));
    }

    // An editor that saves in place (truncates the file, then writes it a piece at a time)
    // while pushes arrive: the half-written file is never taken; once it has settled, the edit
    // and every acknowledged push are in the store, and no user is lost.
    void edicionEnElSitioDuranteEnvios() {
        const int usuarios = 300;
        const QByteArray inicial = almacenDe(usuarios);
        soporte::escribirBytes(ruta(), inicial);
        arrancar();
        QHash<int, QByteArray> confirmada;
        const auto empujarA = [&](int u, const QByteArray& ip) {
            ClientePrueba c;
            if (!c.conectar(servidor_->puerto())) {
                return false;
            }
            c.enviar(empujar(u, ip) + mensajeFinal(QStringLiteral("U%1").arg(u)));
            if (c.esperar() != finalServidor) {
                return false;
            }
            confirmada[u] = ip;
            return true;
        };
        QVERIFY(empujarA(0, "192.0.2.200"));
        const QByteArray editado = conIP(inicial, usuarios - 1, "198.51.100.99") +
                                   seccionGuardada("NUEVO", "n", "5.5.5.5");
        std::atomic<bool> terminado{false};
        std::thread editor([&] {
            const QByteArray r = QFile::encodeName(ruta());
            const int fd = ::open(r.constData(), O_WRONLY | O_TRUNC);
            const qsizetype trozo = editado.size() / 20 + 1;
            for (qsizetype i = 0; fd >= 0 && i < editado.size(); i += trozo) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                const auto n = size_t(std::min(trozo, editado.size() - i));
                if (::write(fd, editado.constData() + i, n) != ssize_t(n)) {
                    break;
                }
            }
            if (fd >= 0) {
                ::close(fd);
            }
            terminado = true;
        });
        int envios = 1, confirmados = 1;
        QElapsedTimer despues;
        while (!terminado || despues.elapsed() < 3000) {
            if (terminado && !despues.isValid()) {
                despues.start();
            }
            const int u = envios % 50;
            confirmados += empujarA(u, "203.0.113." + QByteArray::number(envios % 250)) ? 1 : 0;
            ++envios;
        }
        editor.join();
        QCOMPARE(confirmados, envios);
        QVERIFY(envios > 20);
        // Taken once settled, with the journal's pushes on top, and folded.
        QTRY_VERIFY_WITH_TIMEOUT(fichero().contains("[NUEVO]"), 10000);
        servidor_.reset();
        const QByteArray f = fichero();
        QCOMPARE(f.count("\r\n["), usuarios + 1);
        for (int i = 0; i < usuarios; ++i) {
            const QByteArray esperada = confirmada.value(
                i, i == usuarios - 1 ? QByteArray("198.51.100.99") : QByteArray("10.0.0.1"));
            QCOMPARE(leida(i), esperada);
        }
        const auto nuevo = AlmacenIPs(ruta(), semilla).buscar("NUEVO");
        QVERIFY(nuevo);
        QCOMPARE(nuevo->ip, QByteArray("5.5.5.5"));
    }

    // A settled file that would drop many users at once (an editor that died half-way) is not
    // taken: the users are still served, the file is left as it is, the journal keeps the
    // pushes and one notice says why. Once the file is whole again, it is taken.
    void edicionQueQuitaDemasiadosNoSeToma() {
        const QByteArray inicial = almacenDe(50);
        soporte::escribirBytes(ruta(), inicial);
        ServidorIPs::Limites l;
        l.reposoEdicionMs = 200;
        l.consolidacionMs = 100;
        l.diarioPorMil = 0;
        arrancar(l);
        QSignalSpy avisos(servidor_.get(), &ServidorIPs::avisoAlmacen);
        QCOMPARE(conversar(empujar(30, "192.0.2.30"), 30), finalServidor);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(diario()), 5000);
        const QByteArray plegado = fichero();
        const QByteArray cortado = plegado.left(plegado.indexOf("[U5]"));
        soporte::escribirBytes(ruta(), cortado);
        const auto id = ficheroAtomico::identidad(ruta());
        QCOMPARE(conversar(empujar(31, "192.0.2.31"), 31), finalServidor);
        QTRY_VERIFY_WITH_TIMEOUT(!avisos.isEmpty(), 5000);
        QCOMPARE(conversar(mensajeObtenerIP("U30", "p"), 30),
                 mensajeIP("192.0.2.30", "14/12/2008", "18:05:31") + '|' + finalServidor);
        QCOMPARE(conversar(mensajeObtenerIP("U31", "p"), 31),
                 mensajeIP("192.0.2.31", "14/12/2008", "18:05:31") + '|' + finalServidor);
        QTest::qWait(500); // folds are due every 100 ms: none may replace the file
        QVERIFY(ficheroAtomico::identidad(ruta()) == id);
        QVERIFY(QFile::exists(diario()));
        QCOMPARE(avisos.size(), 1);
        QVERIFY2(avisos[0][0].toString().contains(QStringLiteral("quitaría 45 usuarios")),
                 qPrintable(avisos[0][0].toString()));
        // The whole file back, with one user changed by hand: taken, the journal on top.
        soporte::escribirBytes(ruta(), conIP(plegado, 7, "198.51.100.7"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(diario()), 5000);
        QCOMPARE(leida(7), QByteArray("198.51.100.7"));
        QCOMPARE(leida(30), QByteArray("192.0.2.30"));
        QCOMPARE(leida(31), QByteArray("192.0.2.31"));
        QCOMPARE(fichero().count("\r\n["), 50);
    }

    // Pushes still in the journal meet a hand edit made after them: where the edit changed or
    // removed the user's section, the edit wins (one notice each); where it left it, the push
    // stays; a push made after the edit goes on top of it.
    void edicionGanaAlEnvioPendiente() {
        const QByteArray inicial = almacenDe(8);
        soporte::escribirBytes(ruta(), inicial);
        ServidorIPs::Limites l;
        l.reposoEdicionMs = 1000;
        arrancar(l);
        QSignalSpy avisos(servidor_.get(), &ServidorIPs::avisoAlmacen);
        for (int i = 1; i <= 4; ++i) {
            QCOMPARE(conversar(empujar(i, "192.0.2." + QByteArray::number(i)), i), finalServidor);
        }
        QByteArray editado = inicial;
        editado.replace(seccionGuardada("U1", "p", "10.0.0.1"), "");
        editado.replace(seccionGuardada("U2", "p", "10.0.0.1"),
                        seccionGuardada("U2", "", "10.0.0.1"));
        editado = conIP(conIP(editado, 3, "198.51.100.3"), 5, "198.51.100.5");
        soporte::escribirBytes(ruta(), editado);
        QTest::qWait(50); // past the coarse clock of file times: the push is after the edit
        QCOMPARE(conversar(empujar(5, "192.0.2.55"), 5), finalServidor);
        QTRY_COMPARE_WITH_TIMEOUT(
            conversar(mensajeObtenerIP("U3", "p"), 3),
            mensajeIP("198.51.100.3", "14/12/2008", "18:05:31") + '|' + finalServidor, 10000);
        QCOMPARE(conversar(mensajeObtenerIP("U1", "p"), 1), usuarioNoExiste + '|' + finalServidor);
        QCOMPARE(conversar(mensajeObtenerIP("U4", "p"), 4),
                 mensajeIP("192.0.2.4", "14/12/2008", "18:05:31") + '|' + finalServidor);
        QCOMPARE(conversar(mensajeObtenerIP("U5", "p"), 5),
                 mensajeIP("192.0.2.55", "14/12/2008", "18:05:31") + '|' + finalServidor);
        // The password emptied by hand stays empty: a push with another one is taken.
        QCOMPARE(conversar(mensajeDatos("U2", "192.0.2.22", "otra"), 2), finalServidor);
        QStringList lineas;
        for (const QList<QVariant>& a : avisos) {
            lineas << a[0].toString();
        }
        for (const char* u : {"U1", "U2", "U3"}) {
            const QString nombre = QStringLiteral("\"%1\"").arg(QLatin1String(u));
            QCOMPARE(lineas.filter(nombre).size(), 1);
            QVERIFY2(lineas.filter(nombre)[0].contains(QStringLiteral("gana la edición")),
                     qPrintable(lineas.join('\n')));
        }
        QVERIFY2(lineas.filter(QStringLiteral("\"U4\"")).isEmpty(), qPrintable(lineas.join('\n')));
        servidor_.reset();
        QVERIFY(!fichero().contains("[U1]"));
        QCOMPARE(leida(1), QByteArray("<no existe>"));
        QCOMPARE(leida(2), QByteArray("192.0.2.22"));
        QCOMPARE(leida(3), QByteArray("198.51.100.3"));
        QCOMPARE(leida(4), QByteArray("192.0.2.4"));
        QCOMPARE(leida(5), QByteArray("192.0.2.55"));
        QVERIFY(!QFile::exists(diario()));
    }

    // The periodic fold rewrites the store only once the journal holds a share of it (here
    // 1 %), or its oldest record is old enough; a few pushes into a large store wait.
    void plegadoSegunTamano() {
        const QByteArray inicial = almacenDe(2000);
        soporte::escribirBytes(ruta(), inicial);
        ServidorIPs::Limites l;
        l.consolidacionMs = 100;
        l.plegadoMaximoMs = 600000;
        l.reposoEdicionMs = 100;
        arrancar(l);
        const auto id = ficheroAtomico::identidad(ruta());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(conversar(empujar(i, "192.0.2." + QByteArray::number(i)), i), finalServidor);
        }
        QVERIFY(bytesDiario() * 100 < inicial.size());
        QTest::qWait(1000);
        QVERIFY(ficheroAtomico::identidad(ruta()) == id);
        // Past 1 %: folded at once.
        int i = 3;
        while (bytesDiario() * 100 < inicial.size() && QFile::exists(diario())) {
            QCOMPARE(conversar(empujar(i, "192.0.2." + QByteArray::number(i)), i), finalServidor);
            ++i;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(diario()), 5000);
        for (int j = 0; j < i; ++j) {
            QVERIFY(fichero().contains(seccionGuardada("U" + QByteArray::number(j), "p",
                                                       "192.0.2." + QByteArray::number(j))));
        }
        // One push: folded once its record is old enough.
        l.plegadoMaximoMs = 1500;
        servidor_->ponerLimites(l);
        QElapsedTimer t;
        t.start();
        QCOMPARE(conversar(empujar(1999, "198.51.100.1"), 1999), finalServidor);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(diario()), 10000);
        QVERIFY2(t.elapsed() >= 1400, qPrintable(QString::number(t.elapsed())));
        QVERIFY(fichero().contains("IP=198.51.100.1\r\n"));
    }

    // A full disk: pushes that find no room are not acknowledged and log a few lines, not one
    // each; a little room back (far less than a copy of the store) is enough for the next
    // pushes, which go to the journal again.
    void discoLlenoReanudaConPocoSitio() {
        soporte::escribirBytes(ruta(), almacenDe(1000));
        arrancar();
        QSignalSpy errores(servidor_.get(), &ServidorIPs::errorFichero);
        QSignalSpy resumenes(servidor_.get(), &ServidorIPs::sucesosOmitidos);
        QCOMPARE(conversar(empujar(1, "192.0.2.1"), 1), finalServidor);
        const QByteArray antes = soporte::leerBytes(diario());
        const int intentos = 60;
        {
            soporte::LimiteTamano lleno(antes.size() + 20);
            for (int i = 0; i < intentos; ++i) {
                ClientePrueba c;
                QVERIFY(c.conectar(servidor_->puerto()));
                c.enviar(empujar(2, "192.0.2.2") + mensajeFinal("U2"));
                QVERIFY(c.cerradoPorServidor(5000));
                QVERIFY(!c.s.readAll().contains(finalServidor));
            }
        }
        QVERIFY2(!errores.isEmpty() && errores.size() < intentos,
                 qPrintable(QString::number(errores.size())));
        servidor_->cerrarPeriodoSucesos();
        QVERIFY(std::any_of(resumenes.cbegin(), resumenes.cend(), [&](const QList<QVariant>& r) {
            return r[0].toString().contains(ruta());
        }));
        QCOMPARE(soporte::leerBytes(diario()), antes);
        {
            soporte::LimiteTamano poco(antes.size() + 4096);
            QVERIFY(QFileInfo(ruta()).size() > 10 * 4096);
            QCOMPARE(conversar(empujar(2, "192.0.2.22"), 2), finalServidor);
            QCOMPARE(conversar(empujar(3, "192.0.2.33"), 3), finalServidor);
        }
        QCOMPARE(leida(1), QByteArray("192.0.2.1"));
        QCOMPARE(leida(2), QByteArray("192.0.2.22"));
        QCOMPARE(leida(3), QByteArray("192.0.2.33"));
    }
};

QTEST_GUILESS_MAIN(TstDiario)
#include "tst_diario.moc"
