// The ping sweep and the ping responder on loopback: the sweep of 127.0.0.1..254, by itself
// and in its "Envío de Ping a otro PC" window, against 254 bare connect-and-read round trips,
// and the responder's rate and memory under 50 concurrent clients.
#include "EnvioPing.h"
#include "RegistroSucesos.h"
#include "RespuestaPing.h"
#include "Resumen.h"
#include "UnidadEnvioPing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Last octet of each sweep. Every 127.0.0.x address reaches the loopback responder, so one sweep
// is 254 connections.
constexpr int ultimoOcteto = 254;

// Value of a /proc/self/status field, in kB for the memory fields. Returns -1 when the file or the
// field is missing.
long memoria(const char* campo) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefijo = QByteArray(campo) + ':';
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.startsWith(prefijo)) {
            return l.mid(prefijo.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Port 0 makes the system choose a free port. The listener closes on return, and the port is then
// handed to the responder.
quint16 puertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::Any, 0);
    return s.serverPort();
}

// One sweep of 127.0.0.1..254; ms, or -1 when a line was not the expected one.
double barrido(quint16 puerto, const QString& texto) {
    EnvioPing envio;
    envio.ponerLectorHasta([] { return QString::number(ultimoOcteto); });
    int respuestas = 0;
    bool mal = false;
    // Each address is expected to give a "Conexión establecida" line and a reply line. Any other
    // line marks the sweep bad, and exactly 254 replies are needed.
    QObject::connect(&envio, &EnvioPing::linea, [&](const QString& l) {
        if (l.endsWith(QStringLiteral(" -> ") + texto)) {
            ++respuestas;
        } else if (!l.endsWith(QStringLiteral(" -> Conexión establecida"))) {
            mal = true;
        }
    });
    QEventLoop bucle;
    QObject::connect(&envio, &EnvioPing::finalizado, &bucle, &QEventLoop::quit);
    QElapsedTimer reloj;
    reloj.start();
    envio.iniciar(QStringLiteral("127.0.0"), QStringLiteral("1"), QString::number(puerto));
    bucle.exec();
    const double ms = reloj.nsecsElapsed() / 1e6;
    return mal || respuestas != ultimoOcteto ? -1 : ms;
}

// The same sweep in its window, shown, started with "&Iniciar Ping" and timed until the
// window is idle again with every line in its list; ms, or -1 when a line is not the expected
// one.
double barridoVentana(quint16 puerto, const QString& texto, const QString& rutaIni) {
    TformEnvioPing ventana(rutaIni);
    // The window lives on the stack, so it must not delete itself when closed.
    ventana.setAttribute(Qt::WA_DeleteOnClose, false);
    ventana.show();
    ventana.txtPuerto->setText(QString::number(puerto));
    ventana.txtD1->setText(QStringLiteral("127"));
    ventana.txtD2->setText(QStringLiteral("0"));
    ventana.txtD3->setText(QStringLiteral("0"));
    ventana.txtD4->setText(QStringLiteral("1"));
    ventana.txtH4->setText(QString::number(ultimoOcteto));
    QCoreApplication::processEvents(); // the first frame is not the sweep's
    QEventLoop bucle;
    // Connected after the window's own handler: the list is complete when this runs.
    QObject::connect(ventana.envio, &EnvioPing::finalizado, &bucle, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QElapsedTimer reloj;
    reloj.start();
    ventana.bEnviar->click();
    bucle.exec();
    const double ms = reloj.nsecsElapsed() / 1e6;
    // Expected list text: both lines for each address, in address order, joined by newlines with
    // none at the end. An enabled button means the window is idle again.
    QStringList esperado;
    for (int i = 1; i <= ultimoOcteto; ++i) {
        const QString a = QStringLiteral("127.0.0.%1").arg(i);
        esperado << a + QStringLiteral(" -> Conexión establecida")
                 << a + QStringLiteral(" -> ") + texto;
    }
    const bool bien = ventana.mResultado->toPlainText() == esperado.join(QLatin1Char('\n')) &&
                      ventana.bEnviar->isEnabled();
    ventana.close();
    return bien ? ms : -1;
}

// 254 plain round trips, one after the other: connect, read the reply, close.
double idaYVuelta(quint16 puerto, qsizetype bytes) {
    // One connection at a time. The next one starts from a zero-delay timer because make_unique
    // replaces c and destroys the old socket, which must not happen inside that socket's own
    // readyRead handler.
    QEventLoop bucle;
    int octeto = 1;
    bool mal = false;
    std::unique_ptr<QTcpSocket> c;
    std::function<void()> siguiente = [&] {
        if (octeto > ultimoOcteto) {
            bucle.quit();
            return;
        }
        c = std::make_unique<QTcpSocket>();
        QObject::connect(c.get(), &QTcpSocket::readyRead, [&] {
            // Waits until at least bytes bytes are there; bytes is the reply text's character
            // count.
            if (c->bytesAvailable() >= bytes) {
                c->readAll();
                c->abort();
                ++octeto;
                QTimer::singleShot(0, siguiente);
            }
        });
        // Any socket error ends the run at once and marks it bad.
        QObject::connect(c.get(), &QTcpSocket::errorOccurred, [&] {
            mal = true;
            bucle.quit();
        });
        c->connectToHost(QStringLiteral("127.0.0.%1").arg(octeto), puerto);
    };
    QElapsedTimer reloj;
    reloj.start();
    siguiente();
    bucle.exec();
    const double ms = reloj.nsecsElapsed() / 1e6;
    return mal ? -1 : ms;
}

// A client thread that keeps `n` connections going: connect, read the reply, close, again.
class Carga : public QObject {
public:
    // The counters are atomic because the load thread increments them while main reads them.
    Carga(quint16 puerto, qsizetype bytes, int n) : puerto_(puerto), bytes_(bytes), n_(n) {}

    std::atomic<long> respuestas{0};
    std::atomic<long> fallos{0};

    void arrancar() {
        for (int i = 0; i < n_; ++i) {
            nueva(i);
        }
    }
    void parar() { parado_ = true; }

private:
    // Slot i always has one connection in flight. After a reply, the socket is aborted, deleted
    // later and replaced. After an error, a replacement follows in 10 ms. Once parado_ is set, no
    // new connection starts.
    void nueva(int i) {
        if (parado_) {
            return;
        }
        auto* c = new QTcpSocket(this);
        connect(c, &QTcpSocket::readyRead, this, [this, c, i] {
            if (c->bytesAvailable() >= bytes_) {
                ++respuestas;
                c->abort();
                c->deleteLater();
                nueva(i);
            }
        });
        connect(c, &QTcpSocket::errorOccurred, this, [this, c, i] {
            ++fallos;
            c->deleteLater();
            QTimer::singleShot(10, this, [this, i] { nueva(i); });
        });
        // Spread over 127.0.0.x so the closed connections' ports are not all one tuple.
        c->connectToHost(QStringLiteral("127.0.0.%1").arg(1 + (contador_++ % 200)), puerto_);
    }

    quint16 puerto_;
    qsizetype bytes_;
    int n_;
    long contador_ = 0;
    bool parado_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int veces = 5;
    int segundos = 5;
    const QStringList args = app.arguments();
    // Steps one argument at a time; unknown names are ignored and a flag's value is read as text.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--veces")) {
            veces = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--segundos")) {
            segundos = args[i + 1].toInt();
        }
    }

    const QString texto = QStringLiteral("Recepción de ping correcta");
    const qsizetype bytes = texto.size();
    RespuestaPing respuesta;
    RegistroSucesos log; // wired as in the main window: three lines per connection
    QObject::connect(&respuesta, &RespuestaPing::suceso, &log, &RegistroSucesos::registrarSuceso);
    respuesta.ponerTexto(texto);
    respuesta.ponerPuerto(puertoLibre());
    respuesta.activar();
    const auto puerto = static_cast<quint16>(respuesta.puerto());

    std::printf("Barrido 127.0.0.1..%d con respondedor, %d veces (ms)\n", ultimoOcteto, veces);
    QTemporaryDir carpeta;
    const QString rutaIni = carpeta.filePath(QStringLiteral("Pellumbra.ini"));
    std::vector<double> tBarrido;
    std::vector<double> tVentana;
    std::vector<double> tIda;
    std::vector<double> cocientes;
    std::vector<double> cocientesVentana;
    // Each round runs the three measures back to back, and the ratios divide by that same round's
    // bare round trips. An unexpected reply in any of them ends the program with 1.
    for (int i = 0; i < veces; ++i) {
        const double b = barrido(puerto, texto);
        const double v = barridoVentana(puerto, texto, rutaIni);
        const double r = idaYVuelta(puerto, bytes);
        if (b < 0 || v < 0 || r < 0) {
            std::printf("  vuelta %d: respuesta inesperada\n", i + 1);
            return 1;
        }
        tBarrido.push_back(b);
        tVentana.push_back(v);
        tIda.push_back(r);
        cocientes.push_back(b / r);
        cocientesVentana.push_back(v / r);
    }
    const Resumen rb = resumir(tBarrido);
    const Resumen rv = resumir(tVentana);
    const Resumen ri = resumir(tIda);
    const Resumen rc = resumir(cocientes);
    const Resumen rcv = resumir(cocientesVentana);
    std::printf("  barrido           mediana %8.1f  (%.1f-%.1f)\n", rb.mediana, rb.minimo,
                rb.maximo);
    std::printf("  barrido, ventana  mediana %8.1f  (%.1f-%.1f)\n", rv.mediana, rv.minimo,
                rv.maximo);
    std::printf("  %d idas y vueltas mediana %8.1f  (%.1f-%.1f)\n", ultimoOcteto, ri.mediana,
                ri.minimo, ri.maximo);
    std::printf("  cociente barrido / idas y vueltas mediana %5.2f  (%.2f-%.2f)\n", rc.mediana,
                rc.minimo, rc.maximo);
    std::printf("  cociente ventana / idas y vueltas mediana %5.2f  (%.2f-%.2f)\n", rcv.mediana,
                rcv.minimo, rcv.maximo);

    std::printf("Respondedor con 50 clientes concurrentes durante %d s\n", segundos);
    const long rssAntes = memoria("VmRSS");
    QThread hilo;
    Carga carga(puerto, bytes, 50);
    carga.moveToThread(&hilo);
    hilo.start();
    // Queued to the load thread's event loop, so its sockets are created and served in that
    // thread.
    QMetaObject::invokeMethod(&carga, [&carga] { carga.arrancar(); });
    long maximoAbiertas = 0;
    QTimer muestreo;
    // Samples the responder's open connections every 50 ms. The maximum is only as fine as that
    // sampling.
    QObject::connect(&muestreo, &QTimer::timeout, [&] {
        maximoAbiertas = std::max<long>(maximoAbiertas, respuesta.conexionesAbiertas());
    });
    muestreo.start(50);
    QElapsedTimer reloj;
    reloj.start();
    QEventLoop bucle;
    QTimer::singleShot(segundos * 1000, &bucle, &QEventLoop::quit);
    bucle.exec();
    const double s = reloj.nsecsElapsed() / 1e9;
    // Replies are read before stopping, so the rate covers only the timed span.
    const long respuestas = carga.respuestas;
    // Blocks until parar has run in the load thread, so no new connection starts before the thread
    // is quit.
    QMetaObject::invokeMethod(
        &carga, [&carga] { carga.parar(); }, Qt::BlockingQueuedConnection);
    hilo.quit();
    hilo.wait();
    std::printf("  respuestas        %ld (%.0f por segundo), fallos %ld\n", respuestas,
                respuestas / s, long(carga.fallos));
    std::printf("  conexiones abiertas en el respondedor: máximo muestreado %ld\n", maximoAbiertas);
    std::printf("  RSS antes %ld kB, después %ld kB, pico %ld kB; %d líneas de registro\n",
                rssAntes, memoria("VmRSS"), memoria("VmHWM"), log.numeroLineas());
    return 0;
}
