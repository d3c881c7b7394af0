#include "ClienteIPs.h"
#include "ClienteSMTP.h"
#include "ConexionBD.h"
#include "EnvioPing.h"
#include "Errores.h"
#include "ObtenerIPPublica.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Every network call against a peer that never speaks ends within its time-out: a listener on
// 127.0.0.1 whose connections the kernel completes but nobody reads or answers, and one whose
// accept queue is full, so that a new connection is never made.
class TstParesMudos : public QObject {
    Q_OBJECT
private slots:
    void callado_data();
    void callado();
    void cleanupTestCase();

private:
    // One formatted row per data row, appended by callado whether or not its final bound check
    // passes, and printed by cleanupTestCase.
    QStringList tabla_;
};

namespace {

// A listening socket on 127.0.0.1 that never accepts. With `lleno`, its queue of one is filled
// first, so further connections are never completed.
struct ParMudo {
    // Listening descriptor; stays -1 only if socket() itself fails.
    int fd = -1;
    // Kernel-chosen port read back after bind; left at 0 on any failure, which callado rejects
    // before using it.
    quint16 puerto = 0;
    // Client descriptors that fill the queue, kept open until destruction so the queue stays full
    // for the whole test row.
    std::vector<int> relleno;

    explicit ParMudo(bool lleno) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // Port 0 in the zeroed address lets bind pick a free port, and getsockname writes it back
        // into the same address. A backlog of 0 asks for the smallest queue when full; otherwise
        // 64 leaves room for the client's connection to complete unaccepted.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
            ::listen(fd, lleno ? 0 : 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            return;
        }
        puerto = ntohs(a.sin_port);
        // Four attempts exceed the tiny queue. Non-blocking sockets make connect return at once
        // instead of waiting on handshakes that cannot finish, so its result is ignored.
        for (int i = 0; lleno && i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            relleno.push_back(c);
        }
        if (lleno) {
            QTest::qSleep(200); // let the handshakes that can complete do so
        }
    }
    // Closes the fillers before the listener, releasing every descriptor opened by the
    // constructor.
    ~ParMudo() {
        for (int c : relleno) {
            ::close(c);
        }
        ::close(fd);
    }
};

} // namespace

void TstParesMudos::callado_data() {
    QTest::addColumn<QString>("cliente");
    QTest::addColumn<bool>("lleno");
    QTest::addColumn<int>("plazoMs"); // the call's stated time-out
    // Allowance above plazoMs for process, library and teardown overhead; callado fails a row
    // whose elapsed time exceeds plazoMs + margenMs.
    QTest::addColumn<int>("margenMs");
    const struct {
        const char* cliente;
        int plazo;
        int margen;
    } clientes[] = {
        {"http", 1500, 3000},
        {"smtp", 3000, 3000},
        {"mariadb", int(ConexionBD::plazoConexion) * 1000, 5000},
        {"ipremoto", 2200, 3000},
        {"ping", 500, 3000},
    };
    // Five clients by two peer kinds gives ten rows, each named like "smtp cola llena".
    for (const auto& c : clientes) {
        for (bool lleno : {false, true}) {
            QTest::newRow(qPrintable(
                QStringLiteral("%1 %2").arg(c.cliente, lleno ? "cola llena" : "acepta y calla")))
                << QString::fromLatin1(c.cliente) << lleno << c.plazo << c.margen;
        }
    }
}

void TstParesMudos::callado() {
    QFETCH(QString, cliente);
    QFETCH(bool, lleno);
    QFETCH(int, plazoMs);
    QFETCH(int, margenMs);
    ParMudo par(lleno);
    // A zero port means bind, listen or getsockname failed, so no silent peer exists to test
    // against.
    QVERIFY(par.puerto != 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(par.puerto);
    QElapsedTimer reloj;
    reloj.start();
    QString fallo; // how the call ended; it must fail
    if (cliente == QLatin1String("http")) {
        OpcionesDescarga o;
        // 500 ms to connect and 1500 ms overall, the second matching this row's plazoMs.
        o.msConexion = 500;
        o.msTotal = 1500;
        const ResultadoDescarga r = descargarPagina(url, o);
        QVERIFY(!r.correcto);
        fallo = r.claseError + QStringLiteral(": ") + r.mensajeError;
    } else if (cliente == QLatin1String("smtp")) {
        PeticionSMTP p;
        p.servidor = QStringLiteral("127.0.0.1");
        p.puerto = par.puerto;
        p.remitente = QStringLiteral("a@example.org");
        p.destinatarios = {QStringLiteral("b@example.org")};
        p.mensaje = "Subject: x\r\n\r\nx\r\n";
        OpcionesSMTP o;
        // 1000 ms to connect and 3000 ms overall, the second matching this row's plazoMs.
        o.msConexion = 1000;
        o.msTotal = 3000;
        const ResultadoSMTP r = intercambiarSMTP(p, o);
        QVERIFY(!r.correcto());
        fallo = r.clase + QStringLiteral(": ") + r.mensaje;
    } else if (cliente == QLatin1String("mariadb")) {
        ConexionBD bd;
        bd.HostName = QStringLiteral("127.0.0.1");
        bd.Port = par.puerto;
        bd.User = QStringLiteral("nadie");
        bd.Database = QStringLiteral("ninguna");
        try {
            bd.conectar();
            QFAIL("connected to a silent peer");
        } catch (const ErrorPellumbra& e) {
            fallo = QString::fromUtf8(e.what());
        }
    } else if (cliente == QLatin1String("ipremoto")) {
        ClienteIPs c;
        // The three times sum to this row's plazoMs: 200 + 1000 + 1000 = 2200 ms.
        c.ponerTiempos({200, 1000, 1000});
        QSignalSpy error(&c, &ClienteIPs::error);
        c.iniciar({QStringLiteral("127.0.0.1"), par.puerto, ClienteIPs::Modo::Obtencion,
                   QStringLiteral("JUAN"), QStringLiteral("clave"), QString()});
        // Waits at most the full bound for the first error signal; its first argument is taken as
        // the failure text.
        QVERIFY(error.wait(plazoMs + margenMs));
        fallo = error.at(0).at(0).toString();
    } else {
        EnvioPing e;
        // The row's plazoMs is passed straight through, so the ping time-out and the measured
        // bound stay in step.
        e.ponerTiempoEspera(plazoMs);
        e.ponerLectorHasta([] { return QStringLiteral("1"); });
        QSignalSpy lineas(&e, &EnvioPing::linea);
        QSignalSpy fin(&e, &EnvioPing::finalizado);
        e.iniciar(QStringLiteral("127.0.0"), QStringLiteral("1"), QString::number(par.puerto));
        QVERIFY(fin.wait(plazoMs + margenMs));
        // A completed connection is reported first, then the missing answer.
        QCOMPARE(lineas.count(), lleno ? 1 : 2);
        fallo = lineas.constLast().at(0).toString();
        QVERIFY2(fallo.endsWith(lleno ? QStringLiteral("No disponible")
                                      : QStringLiteral("Sin respuesta")),
                 qPrintable(fallo));
    }
    const qint64 ms = reloj.elapsed();
    // Column widths: the client name is left-aligned in 8 characters, the times right-aligned in
    // 6; the failure text is cut to 90 characters so every row stays one line.
    tabla_ << QStringLiteral("%1 | %2 | %3 ms | %4 ms | %5")
                  .arg(cliente, -8)
                  .arg(lleno ? "cola llena  " : "acepta/calla")
                  .arg(plazoMs, 6)
                  .arg(ms, 6)
                  .arg(fallo.left(90));
    // The row just added serves as the failure message, showing the time seen beside the bound.
    QVERIFY2(ms <= plazoMs + margenMs, qPrintable(tabla_.constLast()));
}

// Runs once after every row, so the table lists all clients, including rows whose bound check
// failed.
void TstParesMudos::cleanupTestCase() {
    qInfo("client   | peer         | time-out  | longest seen | how it ended");
    for (const QString& l : std::as_const(tabla_)) {
        qInfo("%s", qPrintable(l));
    }
}

QTEST_GUILESS_MAIN(TstParesMudos)

#include "tst_pares_mudos.moc"
