// The IP server against hostile peers and hostile store files of the test's own: stores that
// cannot be read, registrations and passwords past their bounds, names that would never exist,
// replies joined in one read, and password guesses from many addresses (IPv4 on loopback, and
// an IPv6 /64 in a private network namespace).
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "ClientePrueba.h"
#include "EspacioPropio.h"
#include "FicheroAtomico.h"
#include "Inundacion.h"
#include "Protocolo.h"
#include "ServidorIPs.h"
#include "Soporte.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace protocolo;

namespace {

const std::uint32_t semilla = semillaConfiguracionPorDefecto;

// A raw non-blocking connection from a source address of the test's choice.
struct Conexion {
    int fd = -1;
    QByteArray recibido;
    ~Conexion() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Reads what is waiting; true when the peer has closed.
    bool leer() {
        char b[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n > 0) {
                recibido.append(b, n);
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    bool enviar(const QByteArray& datos) {
        return ::send(fd, datos.constData(), size_t(datos.size()), MSG_NOSIGNAL) == datos.size();
    }
};

// From 127.x.y.z (host order `origen`) to 127.0.0.1:puerto.
std::unique_ptr<Conexion> desdeIPv4(quint32 origen, quint16 puerto) {
    auto c = std::make_unique<Conexion>();
    c->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    inundacion::reutilizable(c->fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(origen);
    if (c->fd < 0 || ::bind(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return nullptr;
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(puerto);
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        return nullptr;
    }
    return c;
}

// From fd00:5::<sufijo> to [fd00:5::1]:puerto (in the private network namespace).
std::unique_ptr<Conexion> desdeIPv6(quint64 sufijo, quint16 puerto) {
    auto c = std::make_unique<Conexion>();
    c->fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int si = 1;
    ::setsockopt(c->fd, SOL_IP, IP_FREEBIND, &si, sizeof si);
    inundacion::reutilizable(c->fd);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "fd00:5::", &a.sin6_addr);
    for (int i = 0; i < 8; ++i) {
        a.sin6_addr.s6_addr[15 - i] = quint8(sufijo >> (8 * i));
    }
    if (c->fd < 0 || ::bind(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return nullptr;
    }
    ::inet_pton(AF_INET6, "fd00:5::1", &a.sin6_addr);
    a.sin6_port = htons(puerto);
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        return nullptr;
    }
    return c;
}

// A raw connection around a descriptor of the inundacion helpers.
std::unique_ptr<Conexion> envolver(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    auto c = std::make_unique<Conexion>();
    c->fd = fd;
    return c;
}

// A QTcpSocket-free wait: runs the event loop until `hecho` or `ms` pass.
template <typename F> bool esperarQue(F hecho, int ms) {
    return QTest::qWaitFor(hecho, ms);
}

} // namespace

class TstHostiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ServidorIPs> servidor_;

    QString ruta() const { return dir_->filePath(QStringLiteral("IPs.ini")); }
    QByteArray fichero() const { return soporte::leerBytes(ruta()); }

    void arrancar(const ServidorIPs::Limites& limites = {}, const QString& fichero = {}) {
        servidor_ = std::make_unique<ServidorIPs>();
        servidor_->ponerLimites(limites);
        servidor_->ponerReloj([] { return QByteArray("14/12/2008"); },
                              [] { return QByteArray("18:05:31"); });
        servidor_->activar(0, fichero.isEmpty() ? ruta() : fichero, semilla);
        QVERIFY(servidor_->activo());
    }
    // A command and its "PASOFINAL" on one connection, apart; every reply, "|" between.
    QByteArray conversar(const QByteArray& comando, const QByteArray& usuario) {
        return conversarCon(servidor_->puerto(), comando, usuario, 5000);
    }

private slots:
    void initTestCase() {
        rlimit l{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &l) == 0);
        l.rlim_cur = std::min<rlim_t>(l.rlim_max, 8192);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &l) == 0);
    }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() {
        servidor_.reset();
        dir_.reset();
    }

    // A store that cannot be read: a push is never acknowledged (the client must try again)
    // and a fetch gets no address; the connection is dropped. A FIFO or a device never blocks
    // the server.
    void almacenIlegible_data() {
        QTest::addColumn<QString>("tipo");
        QTest::newRow("carpeta") << QStringLiteral("carpeta");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("enlace a /dev/zero") << QStringLiteral("cero");
        QTest::newRow("demasiado grande") << QStringLiteral("grande");
    }
    void almacenIlegible() {
        QFETCH(QString, tipo);
        const QByteArray r = QFile::encodeName(ruta());
        if (tipo == QStringLiteral("carpeta")) {
            QVERIFY(QDir().mkdir(ruta()));
        } else if (tipo == QStringLiteral("fifo")) {
            QCOMPARE(::mkfifo(r.constData(), 0600), 0);
        } else if (tipo == QStringLiteral("cero")) {
            QCOMPARE(::symlink("/dev/zero", r.constData()), 0);
        } else {
            soporte::escribirBytes(ruta(), "[ANA]\r\nNombre=ANA\r\n");
            QCOMPARE(::truncate(r.constData(), AlmacenIPs::maximoBytes + 1), 0);
        }
        arrancar();
        QSignalSpy errores(servidor_.get(), &ServidorIPs::errorFichero);
        QElapsedTimer t;
        t.start();
        for (const QByteArray& comando :
             {mensajeDatos("ANA", "192.0.2.7", "clave"), mensajeObtenerIP("ANA", "clave")}) {
            ClientePrueba c;
            QVERIFY(c.conectar(servidor_->puerto()));
            c.enviar(comando);
            QTest::qWait(100);
            c.enviar(mensajeFinal("ANA"));
            QVERIFY(c.cerradoPorServidor(5000));
            const QByteArray respuesta = c.s.readAll();
            QVERIFY2(!respuesta.contains(finalServidor), respuesta.constData());
            QVERIFY2(!respuesta.contains(prefijoIP), respuesta.constData());
        }
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(errores.size(), 2);
        QVERIFY2(errores[0][0].toString().contains(QStringLiteral("IPs.ini")),
                 qPrintable(errores[0][0].toString()));
        // Nothing replaced the hostile file with a store.
        QCOMPARE(QFileInfo(ruta()).isFile() && !QFileInfo(ruta()).isSymLink(),
                 tipo == QStringLiteral("grande"));
    }

    // A store the user made read-only is not replaced: the push is not acknowledged.
    void almacenProtegido() {
        const QByteArray antes = "[ANA]\r\nNombre=ANA\r\n";
        soporte::escribirBytes(ruta(), antes);
        QVERIFY(QFile::setPermissions(ruta(), QFile::ReadOwner | QFile::ReadGroup));
        arrancar();
        QSignalSpy errores(servidor_.get(), &ServidorIPs::errorFichero);
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        c.enviar(mensajeDatos("ANA", "192.0.2.7", "clave") + mensajeFinal("ANA"));
        QVERIFY(c.cerradoPorServidor(5000));
        QVERIFY(!c.s.readAll().contains(finalServidor));
        QCOMPARE(errores.size(), 1);
        QCOMPARE(fichero(), antes);
    }

    // A new store is the server user's alone.
    void almacenNuevoSoloDelUsuario() {
        arrancar();
        QCOMPARE(conversar(mensajeDatos("ANA", "192.0.2.7", "clave"), "ANA"), finalServidor);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(ruta()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // Names that the store would read back empty ("" and '' lose their quotes) would register
    // a user that never exists, whom anyone could overwrite: refused like other hostile names.
    void nombresQueNoExistirian_data() {
        QTest::addColumn<QByteArray>("nombre");
        QTest::newRow("comillas dobles") << QByteArray("\"\"");
        QTest::newRow("comillas simples") << QByteArray("''");
        QTest::newRow("blancos entre comillas") << QByteArray("\"   \"");
        QTest::newRow("nombre entre comillas") << QByteArray("\"A\"");
        QTest::newRow("vacío") << QByteArray();
        QTest::newRow("solo controles") << QByteArray("\x01\x02");
    }
    void nombresQueNoExistirian() {
        QFETCH(QByteArray, nombre);
        arrancar();
        const QByteArray mensaje = "PASODATOS" + campo(nombre) + campo("192.0.2.7") + "clave";
        QCOMPARE(conversar(mensajeDatos("ANA", "192.0.2.1", "a"), "ANA"), finalServidor);
        const QByteArray antes = fichero();
        QCOMPARE(conversar(mensaje, nombre), usuarioNoExiste + '|' + finalServidor);
        QCOMPARE(fichero(), antes);
        // Nor can anyone overwrite such a user afterwards.
        QCOMPARE(conversar("PASODATOS" + campo(nombre) + campo("203.0.113.9") + "otra", nombre),
                 usuarioNoExiste + '|' + finalServidor);
        QCOMPARE(fichero(), antes);
    }

    // A password longer than any client sends is refused, and the store does not grow.
    void contrasenaLarga() {
        arrancar();
        const QString limite(64, QLatin1Char('p'));
        QCOMPARE(conversar(mensajeDatos("ANA", "192.0.2.7", limite), "ANA"), finalServidor);
        const QByteArray antes = fichero();
        QCOMPARE(conversar(mensajeDatos("BEA", "192.0.2.8", limite + 'p'), "BEA"),
                 contrasenaNoValida + '|' + finalServidor);
        QCOMPARE(
            conversar(mensajeDatos("CRIS", "192.0.2.8", QString(4000, QLatin1Char('x'))), "CRIS"),
            contrasenaNoValida + '|' + finalServidor);
        QCOMPARE(fichero(), antes);
        QVERIFY(!fichero().contains("BEA"));
    }

    // Registrations per address group and in all: past them no user is created and the
    // connection is dropped without an answer (the client tries again later), while the users
    // that exist keep pushing and other groups keep registering.
    void registrosLimitados() {
        ServidorIPs::Limites l;
        l.usuariosMaximos = 14;
        l.consolidacionMs = 0; // the file is read after each push: no journal
        arrancar(l);
        for (int i = 0; i < 10; ++i) {
            const QByteArray u = "U" + QByteArray::number(i);
            QCOMPARE(conversar(mensajeDatos(QString::fromLatin1(u), "192.0.2.7", "c"), u),
                     finalServidor);
        }
        // The eleventh new user of 127.0.0.1 within the hour.
        {
            ClientePrueba c;
            QVERIFY(c.conectar(servidor_->puerto()));
            c.enviar(mensajeDatos("OTRO", "192.0.2.7", "c"));
            QVERIFY(c.cerradoPorServidor(5000));
            QCOMPARE(c.s.readAll(), QByteArray());
        }
        QVERIFY(!fichero().contains("[OTRO]"));
        QCOMPARE(conversar(mensajeDatos("U3", "198.51.100.3", "c"), "U3"), finalServidor);
        QVERIFY(fichero().contains("IP=198.51.100.3"));

        // Another address registers until the store holds usuariosMaximos users.
        int aceptados = 0;
        for (int i = 0; i < 6; ++i) {
            auto c = desdeIPv4(0x7F000002, servidor_->puerto());
            QVERIFY(c);
            const QByteArray u = "V" + QByteArray::number(i);
            QVERIFY(esperarQue(
                [&] { return c->enviar(mensajeDatos(QString::fromLatin1(u), "", "c")); }, 5000));
            QTest::qWait(100);
            if (c->leer()) {
                QCOMPARE(c->recibido, QByteArray()); // refused: closed, nothing said
                continue;
            }
            QVERIFY(c->enviar(mensajeFinal(QString::fromLatin1(u))));
            QVERIFY(esperarQue([&] { return !c->leer() && c->recibido.endsWith(finalServidor); },
                               5000));
            QCOMPARE(c->recibido, finalServidor);
            ++aceptados;
        }
        QCOMPARE(aceptados, 4);
        QCOMPARE(fichero().count("Nombre="), 14);
    }

    // Without the journal, every batch rewrites the whole store: pushes that arrive together
    // share those writes, spaced as set (here at most four a second); each is acknowledged
    // only once its write is on disk. (tst_diario has the journal's batches.)
    void escriturasEspaciadas() {
        QByteArray inicial;
        for (int i = 0; i < 12; ++i) {
            inicial +=
                "[U" + QByteArray::number(i) + "]\r\nNombre=U" + QByteArray::number(i) + "\r\n";
        }
        soporte::escribirBytes(ruta(), inicial);
        ServidorIPs::Limites l;
        l.consolidacionMs = 0;
        l.guardadoMinimoMs = 250;
        arrancar(l);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 12; ++i) {
            const QByteArray u = "U" + QByteArray::number(i);
            const QByteArray ip = "10.0.0." + QByteArray::number(i);
            ClientePrueba c;
            QVERIFY(c.conectar(servidor_->puerto()));
            c.enviar(mensajeDatos(QString::fromLatin1(u), QString::fromLatin1(ip), "c") +
                     mensajeFinal(QString::fromLatin1(u)));
            QCOMPARE(c.esperar(5000), finalServidor);
            QVERIFY(fichero().contains("IP=" + ip + "\r\n"));
        }
        // Twelve pushes one after the other: eleven gaps of at least 250 ms between writes.
        QVERIFY2(t.elapsed() >= 11 * 240, qPrintable(QString::number(t.elapsed())));

        // Twelve at once share one write or two: all acknowledged well within a second.
        std::vector<std::unique_ptr<ClientePrueba>> clientes;
        for (int i = 0; i < 12; ++i) {
            clientes.push_back(std::make_unique<ClientePrueba>());
            QVERIFY(clientes.back()->conectar(servidor_->puerto()));
        }
        const auto id = ficheroAtomico::identidad(ruta());
        t.start();
        for (int i = 0; i < 12; ++i) {
            const QString u = QStringLiteral("U%1").arg(i);
            clientes[size_t(i)]->enviar(mensajeDatos(u, QStringLiteral("10.1.0.%1").arg(i), "c") +
                                        mensajeFinal(u));
        }
        for (auto& c : clientes) {
            QCOMPARE(c->esperar(5000), finalServidor);
        }
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(ficheroAtomico::identidad(ruta()) != id);
        for (int i = 0; i < 12; ++i) {
            QVERIFY(fichero().contains("IP=10.1.0." + QByteArray::number(i) + "\r\n"));
        }
    }

    // A refused command and its "PASOFINAL" read together get their two replies in two
    // writes, the second after the client's pause, so a client recognises each one. (A
    // "PASOIP" is recognised by its prefix and needs no pause.)
    void respuestasEnEscriturasPropias_data() {
        QTest::addColumn<QByteArray>("comando");
        QTest::addColumn<QByteArray>("primera");
        QTest::newRow("envío con contraseña errónea")
            << mensajeDatos("ANA", "203.0.113.9", "mala") << contrasenaNoValida;
        QTest::newRow("obtención con contraseña errónea")
            << mensajeObtenerIP("ANA", "mala") << contrasenaNoValida;
        QTest::newRow("obtención de quien no existe")
            << mensajeObtenerIP("NADIE", "x") << usuarioNoExiste;
    }
    void respuestasEnEscriturasPropias() {
        QFETCH(QByteArray, comando);
        QFETCH(QByteArray, primera);
        arrancar();
        QCOMPARE(conversar(mensajeDatos("ANA", "192.0.2.7", "buena"), "ANA"), finalServidor);
        ClientePrueba c;
        QVERIFY(c.conectar(servidor_->puerto()));
        QElapsedTimer t;
        t.start();
        c.enviar(comando + mensajeFinal(QString::fromLatin1(leerPeticion(comando).usuario)));
        QVERIFY(QTest::qWaitFor([&] { return c.s.bytesAvailable() > 0; }, 5000));
        QTest::qWait(300);
        QCOMPARE(c.s.readAll(), primera);
        QVERIFY(QTest::qWaitFor([&] { return c.s.bytesAvailable() > 0; }, 5000));
        QVERIFY2(t.elapsed() >= 1800, qPrintable(QString::number(t.elapsed())));
        QTest::qWait(50);
        QCOMPARE(c.s.readAll(), finalServidor);
    }

    // A password holding "PASOFINAL" and a part of the user field is stored whole: nobody
    // gets in with an empty password afterwards.
    void contrasenaConLaPalabraFinal() {
        arrancar();
        QCOMPARE(conversar(mensajeDatos("KB", "192.0.2.7", "PASOFINALK"), "KB"), finalServidor);
        const AlmacenIPs::Usuario u = *AlmacenIPs(ruta(), semilla).buscar("KB");
        QCOMPARE(u.contrasena, QByteArray("PASOFINALK"));
        QCOMPARE(conversar(mensajeObtenerIP("KB", ""), "KB"),
                 contrasenaNoValida + '|' + finalServidor);
        QCOMPARE(conversar(mensajeDatos("KB", "203.0.113.66", ""), "KB"),
                 contrasenaNoValida + '|' + finalServidor);
        QCOMPARE(conversar(mensajeObtenerIP("KB", "PASOFINALK"), "KB"),
                 mensajeIP("192.0.2.7", "14/12/2008", "18:05:31") + '|' + finalServidor);
    }

    // Guesses for one user from 600 IPv4 addresses, one each: the slowdown per user name
    // holds (before, each address had its own three free guesses, and above 4,096 addresses
    // every penalty was forgotten). An address that has not failed for the name is checked
    // without the name's turns, but two failed addresses make their whole /24 count as failed,
    // so the 600 (three /24s) get at most two such checks each. The user's own check, from the
    // address where it last gave its password right, is answered at once all the same.
    void adivinarDesdeMuchasDireccionesIPv4() {
        arrancar();
        QCOMPARE(conversar(mensajeDatos("VICTIMA", "192.0.2.7", "secreta"), "VICTIMA"),
                 finalServidor);
        const quint64 antes = servidor_->comprobaciones();
        std::vector<std::unique_ptr<Conexion>> atacantes;
        QElapsedTimer t;
        t.start();
        for (quint32 i = 0; i < 600; ++i) {
            auto c = desdeIPv4(0x7F010000u + 1 + i, servidor_->puerto());
            QVERIFY(c);
            atacantes.push_back(std::move(c));
        }
        std::vector<bool> enviado(atacantes.size(), false);
        QVERIFY(esperarQue(
            [&] {
                bool todos = true;
                for (size_t i = 0; i < atacantes.size(); ++i) {
                    if (!enviado[i]) {
                        const QString intento = i == 300 ? QStringLiteral("secreta")
                                                         : QStringLiteral("intento%1").arg(i);
                        enviado[i] = atacantes[i]->enviar(mensajeObtenerIP("VICTIMA", intento));
                        todos = todos && enviado[i];
                    }
                }
                return todos;
            },
            10000));

        // The user's own check meanwhile.
        ClientePrueba propio;
        QVERIFY(propio.conectar(servidor_->puerto()));
        QElapsedTimer tPropio;
        tPropio.start();
        propio.enviar(mensajeObtenerIP("VICTIMA", "secreta"));
        QCOMPARE(propio.esperar(5000), mensajeIP("192.0.2.7", "14/12/2008", "18:05:31"));
        QVERIFY2(tPropio.elapsed() < 1000, qPrintable(QString::number(tPropio.elapsed())));

        QTest::qWait(8000 - int(t.elapsed()));
        for (auto& c : atacantes) {
            c->leer();
            QVERIFY2(!c->recibido.contains(prefijoIP), "a guess found the password");
        }
        const quint64 comprobadas = servidor_->comprobaciones() - antes - 1;
        const double segundos = t.elapsed() / 1000.0;
        qInfo("IPv4: %llu contraseñas comprobadas de 600 intentos en %.1f s (%.2f por segundo)",
              static_cast<unsigned long long>(comprobadas), segundos, comprobadas / segundos);
        // The name's three free checks (all from the first /24), two more from each of the
        // other two /24s, then turns 1, 2, 4 s apart within the 8 s.
        QVERIFY2(comprobadas <= 3 + 2 * 2 + 3, qPrintable(QString::number(comprobadas)));
    }

    // Guesses from many addresses of one IPv6 /64 (a single host can own them all) take
    // turns as one group: the right password, somewhere among 400 guesses, is not reached.
    // Run in a private network namespace where the /64 is this host's own.
    void adivinarDesdeUnaRedIPv6() {
        if (!soporte::enEspacioPropio()) {
            const auto r = soporte::ejecutarEnRedPropia(
                QStringLiteral("sysctl -qw net.ipv6.ip_nonlocal_bind=1 || true\n"
                               "ip -6 route add local fd00:5::/64 dev lo"));
            if (r.rechazado) {
                QSKIP(qPrintable(r.motivo));
            }
            qInfo("%s", r.salida.constData());
            QVERIFY2(r.codigo == 0, r.salida.constData());
            return;
        }
        arrancar();
        QCOMPARE(conversar(mensajeDatos("VICTIMA", "192.0.2.7", "secreta"), "VICTIMA"),
                 finalServidor);
        const quint64 antes = servidor_->comprobaciones();
        std::vector<std::unique_ptr<Conexion>> atacantes;
        QElapsedTimer t;
        t.start();
        for (quint64 i = 0; i < 400; ++i) {
            auto c = desdeIPv6(0x1000 + i * 7919, servidor_->puerto());
            QVERIFY2(c, std::strerror(errno));
            atacantes.push_back(std::move(c));
        }
        std::vector<bool> enviado(atacantes.size(), false);
        QVERIFY(esperarQue(
            [&] {
                bool todos = true;
                for (size_t i = 0; i < atacantes.size(); ++i) {
                    if (!enviado[i]) {
                        const QString intento =
                            i == 200 ? QStringLiteral("secreta") : QStringLiteral("mala%1").arg(i);
                        enviado[i] = atacantes[i]->enviar(mensajeObtenerIP("VICTIMA", intento));
                        todos = todos && enviado[i];
                    }
                }
                return todos;
            },
            10000));
        QTest::qWait(8000 - int(t.elapsed()));
        int respuestas = 0;
        for (auto& c : atacantes) {
            c->leer();
            QVERIFY2(!c->recibido.contains(prefijoIP), "a guess from the /64 found the password");
            respuestas += !c->recibido.isEmpty();
        }
        const quint64 comprobadas = servidor_->comprobaciones() - antes;
        const double segundos = t.elapsed() / 1000.0;
        qInfo("IPv6 /64: %llu contraseñas comprobadas de 400 intentos en %.1f s (%.1f por "
              "segundo); %d intentos respondidos",
              static_cast<unsigned long long>(comprobadas), segundos, comprobadas / segundos,
              respuestas);
        // Three free guesses, then turns 1, 2, 4 s apart within the 8 s (and the one at 8 s).
        QVERIFY2(comprobadas <= 7, qPrintable(QString::number(comprobadas)));
    }

    // One push conversation from a raw connection: the push, then its "PASOFINAL" once the
    // push has had a moment; every reply as one text, or "cerrada" when the server closed the
    // connection first. Waits up to `ms` for the "PASOFINALSERVIDOR".
    static QByteArray empujar(Conexion& c, const QByteArray& datos, const QByteArray& usuario,
                              int ms) {
        if (!esperarQue([&] { return c.enviar(datos); }, 5000)) {
            return "sin conexión";
        }
        QTest::qWait(100);
        if (c.leer()) {
            return "cerrada" + c.recibido;
        }
        if (!c.enviar(mensajeFinal(QString::fromLatin1(usuario)))) {
            return "cerrada";
        }
        bool cerrada = false;
        esperarQue(
            [&] {
                cerrada = c.leer();
                return cerrada || c.recibido.endsWith(finalServidor);
            },
            ms);
        return cerrada ? "cerrada" + c.recibido : c.recibido;
    }

    // An attacker guessing a user's password at any rate, from one address or from a
    // thousand (each in a /24 of its own, so that the name's failed groups are many), cannot
    // keep the user out: its right push from an address it has never used goes through within
    // a minute (at once, unless a full server drops the connection before reading it). (Before, the
    // guesses reserved the name's turns ten minutes ahead and the user's push from a new address
    // was refused unchecked, over and over.)
    void sinBloqueoDesdeUnaDireccionNueva_data() {
        QTest::addColumn<int>("direcciones");
        QTest::newRow("un atacante") << 1;
        QTest::newRow("mil atacantes") << 1000;
    }
    void sinBloqueoDesdeUnaDireccionNueva() {
        QFETCH(int, direcciones);
        arrancar();
        QCOMPARE(conversar(mensajeDatos("VICTIMA", "192.0.2.7", "secreta"), "VICTIMA"),
                 finalServidor);
        const quint64 antes = servidor_->comprobaciones();
        const quint16 puerto = servidor_->puerto();
        inundacion::Inundacion ataque;
        ataque.conexiones = direcciones == 1 ? 16 : direcciones;
        ataque.repetirMs = direcciones == 1 ? 5 : 200;
        ataque.reabrirMs = 200;
        ataque.abrir = [=](int ranura, int vuelta) {
            const quint32 base =
                direcciones == 1 ? 0x7F020001u
                                 : 0x7F020000u + (quint32(ranura) << 8) + 1 + quint32(vuelta % 200);
            return inundacion::desdeIPv4(base, puerto);
        };
        ataque.mensaje = [](int ranura, quint64 n) {
            return mensajeDatos(QStringLiteral("VICTIMA"), QStringLiteral("203.0.113.66"),
                                QStringLiteral("mala%1x%2").arg(ranura).arg(n));
        };
        QElapsedTimer t;
        t.start();
        std::thread hilo([&] { ataque.correr(); });
        QTest::qWait(3000); // the name's turns are taken well ahead
        // As the program's client does, a push that fails is made again at the next check
        // (here every 10 s, the shortest interval).
        QElapsedTimer tPropio;
        tPropio.start();
        QByteArray respuesta;
        int intentos = 0;
        while (respuesta != finalServidor && tPropio.elapsed() < 60000) {
            if (intentos++ > 0) {
                QTest::qWait(10000);
            }
            auto propia = envolver(inundacion::desdeIPv4(0x7F090909u, puerto));
            QVERIFY(propia);
            respuesta = empujar(*propia, mensajeDatos("VICTIMA", "198.51.100.23", "secreta"),
                                "VICTIMA", 60000);
        }
        const qint64 bloqueo = tPropio.elapsed();
        QTest::qWait(1000);
        ataque.parar = true;
        QVERIFY(esperarQue([&] { return ataque.hecho.load(); }, 10000));
        hilo.join();
        const quint64 comprobadas = servidor_->comprobaciones() - antes - 1;
        qInfo("%d direcciones atacando: %llu intentos enviados, %llu comprobados en %.1f s "
              "(%.2f por segundo); el usuario desde una dirección nueva, aceptado en %lld ms "
              "(intento %d)",
              direcciones, static_cast<unsigned long long>(ataque.enviados.load()),
              static_cast<unsigned long long>(comprobadas), t.elapsed() / 1000.0,
              comprobadas * 1000.0 / double(t.elapsed()), bloqueo, intentos);
        QCOMPARE(respuesta, finalServidor);
        QVERIFY2(bloqueo < 60000, qPrintable(QString::number(bloqueo)));
        QCOMPARE(AlmacenIPs(ruta(), semilla).buscar("VICTIMA")->ip, QByteArray("198.51.100.23"));
    }

    // Guesses against one user from a thousand /64s spread over every /56 of one /48 (what
    // one home or office allocation holds) stay at most one a second: the /48 counts as one
    // group, both for its own slowdown and for the name's failed groups. The user's own push
    // from outside the /48 goes through meanwhile. In a private network namespace where the /48
    // is this host's own.
    void adivinarDesdeUnaAsignacionIPv6() {
        if (!soporte::enEspacioPropio()) {
            const auto r = soporte::ejecutarEnRedPropia(
                QStringLiteral("ip -6 route add local 2001:db8::/48 dev lo"));
            if (r.rechazado) {
                QSKIP(qPrintable(r.motivo));
            }
            qInfo("%s", r.salida.constData());
            QVERIFY2(r.codigo == 0, r.salida.constData());
            return;
        }
        arrancar();
        QCOMPARE(conversar(mensajeDatos("VICTIMA", "192.0.2.7", "secreta"), "VICTIMA"),
                 finalServidor);
        const quint64 antes = servidor_->comprobaciones();
        const quint16 puerto = servidor_->puerto();
        inundacion::Inundacion ataque;
        ataque.conexiones = 1000;
        ataque.repetirMs = 100;
        ataque.reabrirMs = 200;
        ataque.abrir = [=](int ranura, int vuelta) {
            // Subnets 257 apart: every /56 of the /48 has some.
            const auto subred = quint16(ranura * 257 + vuelta * 7919);
            return inundacion::desdeIPv6(inundacion::enDocumentacion(subred, quint64(vuelta) + 2),
                                         "2001:db8::1", puerto);
        };
        ataque.mensaje = [](int ranura, quint64 n) {
            return mensajeObtenerIP(QStringLiteral("VICTIMA"),
                                    QStringLiteral("mala%1x%2").arg(ranura).arg(n));
        };
        QElapsedTimer t;
        t.start();
        std::thread hilo([&] { ataque.correr(); });
        QTest::qWait(5000);
        // The user, from an address of its own outside the /48.
        auto propia = envolver(inundacion::desdeIPv6(in6addr_loopback, "::1", puerto));
        QVERIFY(propia);
        QElapsedTimer tPropio;
        tPropio.start();
        const QByteArray respuesta =
            empujar(*propia, mensajeDatos("VICTIMA", "198.51.100.23", "secreta"), "VICTIMA", 60000);
        const qint64 bloqueo = tPropio.elapsed();
        QTest::qWait(10000 - int(t.elapsed()));
        const double segundos = t.elapsed() / 1000.0;
        const quint64 comprobadas = servidor_->comprobaciones() - antes - 1;
        ataque.parar = true;
        QVERIFY(esperarQue([&] { return ataque.hecho.load(); }, 10000));
        hilo.join();
        qInfo("IPv6 /48, 1000 /64: %llu intentos enviados, %llu comprobados en %.1f s (%.2f por "
              "segundo); el usuario desde fuera, aceptado en %lld ms",
              static_cast<unsigned long long>(ataque.enviados.load()),
              static_cast<unsigned long long>(comprobadas), segundos, comprobadas / segundos,
              bloqueo);
        QVERIFY(ataque.enviados.load() > 10000);
        QVERIFY2(double(comprobadas) <= segundos, qPrintable(QString::number(comprobadas)));
        QCOMPARE(respuesta, finalServidor);
        QVERIFY2(bloqueo < 60000, qPrintable(QString::number(bloqueo)));
    }

    // Failed pushes under names that are no users take no place in the per-user table, and a
    // name that carries a penalty leaves it last: three times the table's size in failures
    // for other, nonexistent names (65-byte passwords, from a thousand addresses) leave the
    // victim's slowdown in place. (Before, they pushed its entry out and its password was
    // checked at once again.)
    void penalizacionNoSeDesaloja() {
        ServidorIPs::Limites l;
        l.penalizacionesMaximas = 1000;
        l.conexiones = 2000;
        l.conexionesPorDireccion = 2000;
        arrancar(l);
        QCOMPARE(conversar(mensajeDatos("VICTIMA", "192.0.2.7", "secreta"), "VICTIMA"),
                 finalServidor);
        const quint16 puerto = servidor_->puerto();
        // Two addresses of 127.5.0.0/24 fail once each, so that the whole /24 has failed for
        // the name (while none of its addresses is slowed down by itself), and six addresses
        // elsewhere once each: the name's turns are 30 s apart.
        for (quint32 origen : {0x7F050001u, 0x7F050002u, 0x7F280001u, 0x7F290001u, 0x7F2A0001u,
                               0x7F2B0001u, 0x7F2C0001u, 0x7F2D0001u}) {
            auto c = desdeIPv4(origen, puerto);
            QVERIFY(c);
            QVERIFY(
                esperarQue([&] { return c->enviar(mensajeObtenerIP("VICTIMA", "mala")); }, 5000));
            QVERIFY(esperarQue([&] { return !c->leer() && !c->recibido.isEmpty(); }, 60000));
            QCOMPARE(c->recibido, contrasenaNoValida);
        }
        // Whether the right password from an unused address of that /24 is held back.
        auto retenida = [&](quint32 origen) {
            auto c = desdeIPv4(origen, puerto);
            if (!c || !esperarQue([&] { return c->enviar(mensajeObtenerIP("VICTIMA", "secreta")); },
                                  5000)) {
                return false;
            }
            QTest::qWait(1500);
            c->leer();
            return c->recibido.isEmpty();
        };
        QVERIFY(retenida(0x7F050009u));

        // 3,000 failed pushes under other names, three from each of 1,000 addresses.
        std::vector<std::unique_ptr<Conexion>> otras;
        for (quint32 i = 0; i < 1000; ++i) {
            auto c = desdeIPv4(0x7F060000u + 256 * (i / 200) + 1 + i % 200, puerto);
            QVERIFY(c);
            otras.push_back(std::move(c));
        }
        const QString larga(65, u'p');
        for (int ronda = 0; ronda < 3; ++ronda) {
            std::vector<bool> enviado(otras.size(), false);
            QVERIFY(esperarQue(
                [&] {
                    bool todos = true;
                    for (size_t i = 0; i < otras.size(); ++i) {
                        if (!enviado[i]) {
                            enviado[i] = otras[i]->enviar(
                                mensajeDatos(QStringLiteral("OTRO%1_%2").arg(i).arg(ronda),
                                             QStringLiteral("203.0.113.1"), larga));
                        }
                        todos = todos && enviado[i];
                    }
                    return todos;
                },
                10000));
            QVERIFY(esperarQue(
                [&] {
                    for (auto& c : otras) {
                        c->leer();
                        if (c->recibido.size() < contrasenaNoValida.size() * (ronda + 1)) {
                            return false;
                        }
                    }
                    return true;
                },
                30000));
        }
        QVERIFY(!fichero().contains("OTRO"));
        QVERIFY(retenida(0x7F05000Au));
    }

    // A flood of registrations from a thousand /64s of one /48 gets ten users an hour, as one
    // home does: a new user elsewhere registers at once afterwards. (Before, each /64 had ten,
    // the flood filled the store to its ceiling and nobody could register again.) The refused
    // ones are dropped without an answer. In a private network namespace.
    void inundacionDeRegistrosDesdeUnaAsignacion() {
        if (!soporte::enEspacioPropio()) {
            const auto r = soporte::ejecutarEnRedPropia(
                QStringLiteral("ip -6 route add local 2001:db8::/48 dev lo"));
            if (r.rechazado) {
                QSKIP(qPrintable(r.motivo));
            }
            qInfo("%s", r.salida.constData());
            QVERIFY2(r.codigo == 0, r.salida.constData());
            return;
        }
        ServidorIPs::Limites l;
        l.usuariosMaximos = 500;
        arrancar(l);
        const quint16 puerto = servidor_->puerto();
        std::vector<std::unique_ptr<Conexion>> flood;
        for (int i = 0; i < 1000; ++i) {
            auto c = envolver(inundacion::desdeIPv6(inundacion::enDocumentacion(quint16(i * 65), 7),
                                                    "2001:db8::1", puerto));
            QVERIFY2(c, std::strerror(errno));
            flood.push_back(std::move(c));
        }
        std::vector<bool> enviado(flood.size(), false);
        QVERIFY(esperarQue(
            [&] {
                bool todos = true;
                for (size_t i = 0; i < flood.size(); ++i) {
                    if (!enviado[i]) {
                        enviado[i] = flood[i]->enviar(mensajeDatos(
                            QStringLiteral("R%1").arg(i), QStringLiteral("203.0.113.1"), "c"));
                    }
                    todos = todos && enviado[i];
                }
                return todos;
            },
            10000));
        // Each refused one is closed with nothing said; the others wait for their "PASOFINAL".
        int cerradas = 0;
        QVERIFY(esperarQue(
            [&] {
                cerradas = 0;
                for (auto& c : flood) {
                    if (c->leer()) {
                        ++cerradas;
                        if (!c->recibido.isEmpty()) {
                            qWarning("answered: %s", c->recibido.constData());
                        }
                    }
                }
                return cerradas >= 990;
            },
            10000));
        QTest::qWait(300);
        cerradas = 0;
        int respondidas = 0;
        for (auto& c : flood) {
            cerradas += c->leer() ? 1 : 0;
            respondidas += c->recibido.isEmpty() ? 0 : 1;
        }
        QCOMPARE(respondidas, 0);
        QCOMPARE(cerradas, 990);
        flood.clear();
        auto nueva = envolver(inundacion::desdeIPv6(in6addr_loopback, "::1", puerto));
        QVERIFY(nueva);
        QElapsedTimer t;
        t.start();
        QCOMPARE(empujar(*nueva, mensajeDatos("NUEVA", "198.51.100.5", "c"), "NUEVA", 10000),
                 finalServidor);
        qInfo("1000 registros desde una /48: %d aceptados, %d cerrados sin respuesta; un usuario "
              "nuevo de otra red registrado en %lld ms",
              1000 - cerradas, cerradas, t.elapsed());
        QVERIFY(AlmacenIPs(ruta(), semilla).buscar("NUEVA").has_value());
    }

    // Past the rate in all (five a period here, once the store holds usuariosBase users), a
    // flood from many addresses delays registration instead of closing it: the refused are
    // dropped without an answer, and once the period has passed a new user gets in.
    void registroGlobalSeRetrasa() {
        ServidorIPs::Limites l;
        l.usuariosBase = 3;
        l.registrosGlobales = 5;
        l.periodoRegistrosMs = 4000;
        arrancar(l);
        const quint16 puerto = servidor_->puerto();
        int aceptados = 0;
        int cerrados = 0;
        for (quint32 i = 0; i < 40; ++i) {
            auto c = desdeIPv4(0x7F070001u + 256 * i, puerto);
            QVERIFY(c);
            const QByteArray u = "R" + QByteArray::number(i);
            const QByteArray r =
                empujar(*c, mensajeDatos(QString::fromLatin1(u), "", "c"), u, 5000);
            if (r == finalServidor) {
                ++aceptados;
            } else {
                QCOMPARE(r, QByteArray("cerrada"));
                ++cerrados;
            }
        }
        QElapsedTimer t;
        t.start();
        QCOMPARE(aceptados, 3 + 5); // the base, then the period's five
        QCOMPARE(cerrados, 40 - 8);
        // A new user now is delayed, not shut out.
        int intentos = 0;
        QByteArray r;
        do {
            ++intentos;
            QTest::qWait(intentos > 1 ? 500 : 0);
            auto c = desdeIPv4(0x7F080001u, puerto);
            QVERIFY(c);
            r = empujar(*c, mensajeDatos("NUEVA", "198.51.100.5", "c"), "NUEVA", 5000);
        } while (r != finalServidor && t.elapsed() < 20000);
        qInfo("registro en todo limitado: %d aceptados, %d cerrados; un usuario nuevo, "
              "registrado tras %lld ms y %d intentos",
              aceptados, cerrados, t.elapsed(), intentos);
        QCOMPARE(r, finalServidor);
        QVERIFY2(intentos > 1, "the period's registrations were not all taken");
    }
};

QTEST_GUILESS_MAIN(TstHostiles)
#include "tst_hostiles.moc"
