// The network watcher against the real kernel: each case runs in a network namespace of its
// own, where nothing manages the network, with addresses and routes changed by `ip` on a veth
// interface. Whatever back end of Qt's network information loads (none, glib) is followed as
// the program follows it.
#include "CambiosNucleo.h"
#include "EspacioPropio.h"
#include "VigilanteRed.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The namespace as a small network would leave it: an address, a default route and one more
// route of each family on one interface.
const char red[] = "ip link add d0 type veth peer name d0p\n"
                   "ip link set d0p up\n"
                   "ip link set d0 up\n"
                   "ip addr add 192.0.2.5/24 dev d0\n"
                   "ip addr add 2001:db8::5/64 dev d0 nodad\n"
                   "ip route add default via 192.0.2.1\n"
                   "ip route add 203.0.113.0/24 via 192.0.2.1\n"
                   "ip -6 route add default via 2001:db8::1\n"
                   "ip -6 route add 2001:db8:77::/48 via 2001:db8::1\n";

// Runs `ip -batch -` with these commands (one a line); true when all of them worked.
bool ip(const QString& ordenes) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")});
    if (!p.waitForStarted(10000)) {
        return false;
    }
    p.write(ordenes.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    const QByteArray salida = p.readAll();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("ip: %s", salida.constData());
        return false;
    }
    return true;
}

// `n` routes of the test range 10.77.x.0/24 through the default gateway, added or removed.
QString rutas(const char* orden, int n) {
    QString r;
    for (int i = 0; i < n; ++i) {
        r += QStringLiteral("route %1 10.77.%2.0/24 via 192.0.2.1\n")
                 .arg(QLatin1String(orden))
                 .arg(i);
    }
    return r;
}

} // namespace

class TstVigilanteRed : public QObject {
    Q_OBJECT

    // Runs the current case again in a namespace of its own; its verdict is the child's.
    static void enRedPropia() {
        const auto r = soporte::ejecutarEnRedPropia(QString::fromLatin1(red));
        if (r.rechazado) {
            QSKIP(qPrintable(r.motivo));
        }
        QVERIFY2(r.codigo == 0, r.salida.constData());
    }

    // Every report the kernel has queued so far has been read: the dump asked for now comes
    // after them.
    static bool leidoTodo(CambiosNucleo* n) {
        n->releer();
        return QTest::qWaitFor([n] { return n->conocido(); }, 20000);
    }

    struct Vigilante {
        VigilanteRed v;
        CambiosNucleo* nucleo = nullptr;
        std::unique_ptr<QSignalSpy> comprobaciones;
        std::unique_ptr<QSignalSpy> cambios;
    };

    // The watcher as the program starts it, with a short wait, once it knows what is there.
    static bool arrancar(Vigilante& w) {
        w.v.ponerEspera(300);
        w.v.ponerSeparacion(0);
        w.comprobaciones = std::make_unique<QSignalSpy>(&w.v, &VigilanteRed::comprobar);
        if (!w.v.seguirSistema() || !w.v.nucleo()) {
            return false;
        }
        w.nucleo = w.v.nucleo();
        w.cambios = std::make_unique<QSignalSpy>(w.nucleo, &CambiosNucleo::cambio);
        qInfo("Back end de Qt: %s",
              w.v.backend().isEmpty() ? "ninguno" : qPrintable(w.v.backend()));
        return QTest::qWaitFor([&w] { return w.nucleo->conocido(); }, 20000);
    }

private slots:
    // One burst of changes gives one check after the wait; what changes nothing (a lease or a
    // lifetime renewed, an interface with only its link-local address) gives none.
    void unaComprobacionPorRafaga_data() {
        QTest::addColumn<QString>("ordenes");
        QTest::addColumn<int>("esperadas");
        QTest::newRow("dirección IPv4 nueva")
            << QStringLiteral("addr add 198.51.100.7/24 dev d0\n") << 1;
        QTest::newRow("dirección IPv4 quitada")
            << QStringLiteral("addr del 192.0.2.5/24 dev d0\n") << 1;
        QTest::newRow("dirección IPv6 nueva")
            << QStringLiteral("addr add 2001:db8:5::7/64 dev d0 nodad\n") << 1;
        QTest::newRow("dirección IPv6 quitada")
            << QStringLiteral("addr del 2001:db8::5/64 dev d0\n") << 1;
        QTest::newRow("ruta IPv4 nueva")
            << QStringLiteral("route add 198.51.100.0/24 via 192.0.2.1\n") << 1;
        QTest::newRow("ruta IPv4 quitada") << QStringLiteral("route del 203.0.113.0/24\n") << 1;
        QTest::newRow("otra puerta de enlace")
            << QStringLiteral("route replace default via 192.0.2.2\n") << 1;
        QTest::newRow("ruta IPv6 nueva")
            << QStringLiteral("route add 2001:db8:78::/48 via 2001:db8::1\n") << 1;
        QTest::newRow("ruta IPv6 quitada") << QStringLiteral("route del 2001:db8:77::/48\n") << 1;
        QTest::newRow("dirección y rutas a la vez")
            << QStringLiteral("addr add 198.51.100.7/24 dev d0\n"
                              "route replace default via 198.51.100.1\n"
                              "addr del 192.0.2.5/24 dev d0\n")
            << 1;
        QTest::newRow("50 rutas") << rutas("add", 50) << 1;
        QTest::newRow("concesión IPv4 renovada")
            << QStringLiteral("addr change 192.0.2.5/24 dev d0 valid_lft 600 preferred_lft 300\n"
                              "addr change 192.0.2.5/24 dev d0 valid_lft 500 preferred_lft 200\n")
            << 0;
        QTest::newRow("vida IPv6 renovada")
            << QStringLiteral("addr change 2001:db8::5/64 dev d0 nodad valid_lft 600 "
                              "preferred_lft 300\n")
            << 0;
        QTest::newRow("interfaz sin dirección propia")
            << QStringLiteral("link add d1 type veth peer name d1p\n"
                              "link set d1 up\nlink set d1p up\n")
            << 0;
    }
    void unaComprobacionPorRafaga() {
        if (!soporte::enEspacioPropio()) {
            return enRedPropia();
        }
        QFETCH(QString, ordenes);
        QFETCH(int, esperadas);
        Vigilante w;
        QVERIFY(arrancar(w));
        QVERIFY(ip(ordenes));
        QVERIFY(leidoTodo(w.nucleo));
        if (esperadas > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), esperadas, 20000);
        } else {
            QCOMPARE(w.cambios->count(), 0);
        }
        // Nothing more to come: every report was read, and no wait is running.
        QVERIFY(!w.v.pendiente());
        QCOMPARE(w.comprobaciones->count(), esperadas);
    }

    // A change after the wait is a new change: a second check. Taking the 50 routes away again
    // is one more.
    void cambioTrasLaEsperaEsOtraComprobacion() {
        if (!soporte::enEspacioPropio()) {
            return enRedPropia();
        }
        Vigilante w;
        QVERIFY(arrancar(w));
        QVERIFY(ip(rutas("add", 50)));
        QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), 1, 20000);
        QVERIFY(ip(QStringLiteral("route add 198.51.100.0/24 via 192.0.2.1\n")));
        QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), 2, 20000);
        QVERIFY(ip(rutas("del", 50)));
        QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), 3, 20000);
        QVERIFY(leidoTodo(w.nucleo));
        QVERIFY(!w.v.pendiente());
        QCOMPARE(w.comprobaciones->count(), 3);
    }

    // A link that keeps changing gets one check per separation, not one per change: the change
    // right after a check waits until the separation since that check has passed.
    void cambiosSeguidosSeEspacian() {
        if (!soporte::enEspacioPropio()) {
            return enRedPropia();
        }
        Vigilante w;
        QVERIFY(arrancar(w));
        w.v.ponerSeparacion(2000);
        QElapsedTimer reloj;
        reloj.start();
        QList<qint64> momentos;
        connect(&w.v, &VigilanteRed::comprobar, this, [&] { momentos << reloj.elapsed(); });
        QVERIFY(ip(QStringLiteral("route add 198.51.100.0/24 via 192.0.2.1\n")));
        QTRY_COMPARE_WITH_TIMEOUT(momentos.size(), 1, 20000);
        QVERIFY(ip(QStringLiteral("route del 198.51.100.0/24\n")));
        QVERIFY(leidoTodo(w.nucleo));
        QVERIFY(w.v.pendiente());
        QVERIFY(ip(QStringLiteral("route add 198.51.100.0/24 via 192.0.2.1\n")));
        QTRY_COMPARE_WITH_TIMEOUT(momentos.size(), 2, 20000);
        QVERIFY2(momentos[1] - momentos[0] >= 2000,
                 qPrintable(QString::number(momentos[1] - momentos[0])));
        QVERIFY(leidoTodo(w.nucleo));
        QVERIFY(!w.v.pendiente());
        QCOMPARE(momentos.size(), 2);
    }

    // Reports the kernel had to drop (the buffer full while the program was busy) may have
    // been changes: one check, and what is there is read again, so that afterwards a renewal
    // is still nothing and a new route still a change.
    void informesPerdidosSonUnCambio() {
        if (!soporte::enEspacioPropio()) {
            return enRedPropia();
        }
        Vigilante w;
        QVERIFY(arrancar(w));
        QVERIFY(w.nucleo->ponerBufer(1)); // the kernel's smallest
        // Only renewals, each announced again: without the overrun nothing would count. `ip`
        // runs while this thread reads nothing.
        QString renovaciones;
        for (int i = 0; i < 300; ++i) {
            renovaciones +=
                QStringLiteral("addr change 192.0.2.5/24 dev d0 valid_lft %1 preferred_lft 100\n")
                    .arg(1000 + i);
        }
        QVERIFY(ip(renovaciones));
        QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(w.nucleo->conocido(), 20000);
        QVERIFY(w.nucleo->ponerBufer(1 << 20));
        QVERIFY(leidoTodo(w.nucleo));
        QVERIFY(!w.v.pendiente());
        const int antes = w.cambios->count();
        QVERIFY(
            ip(QStringLiteral("addr change 192.0.2.5/24 dev d0 valid_lft 90 preferred_lft 60\n")));
        QVERIFY(leidoTodo(w.nucleo));
        QCOMPARE(w.cambios->count(), antes);
        QVERIFY(ip(QStringLiteral("route add 198.51.100.0/24 via 192.0.2.1\n")));
        QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), 2, 20000);
    }

    // Only the kernel speaks for the kernel: a route report sent by another process (root may
    // send to any socket) changes nothing.
    void soloCuentaElNucleo() {
        if (!soporte::enEspacioPropio()) {
            return enRedPropia();
        }
        Vigilante w;
        QVERIFY(arrancar(w));
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        QVERIFY(fd >= 0);
        struct {
            nlmsghdr cabecera;
            rtmsg ruta;
            rtattr atributo;
            unsigned char destino[4];
        } falso{};
        falso.cabecera.nlmsg_len = sizeof falso;
        falso.cabecera.nlmsg_type = RTM_NEWROUTE;
        falso.ruta.rtm_family = AF_INET;
        falso.ruta.rtm_dst_len = 24;
        falso.ruta.rtm_table = RT_TABLE_MAIN;
        falso.ruta.rtm_type = RTN_UNICAST;
        falso.atributo.rta_type = RTA_DST;
        falso.atributo.rta_len = RTA_LENGTH(4);
        const unsigned char destino[4] = {198, 51, 100, 0};
        std::memcpy(falso.destino, destino, sizeof destino);
        sockaddr_nl a{};
        a.nl_family = AF_NETLINK;
        a.nl_pid = w.nucleo->puerto();
        const auto enviados =
            ::sendto(fd, &falso, sizeof falso, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        const int e = errno;
        ::close(fd);
        QVERIFY2(enviados == static_cast<ssize_t>(sizeof falso), std::strerror(e));
        QVERIFY(leidoTodo(w.nucleo));
        QCOMPARE(w.cambios->count(), 0);
        QVERIFY(!w.v.pendiente());
        // The same route, from the kernel, counts.
        QVERIFY(ip(QStringLiteral("route add 198.51.100.0/24 via 192.0.2.1\n")));
        QTRY_COMPARE_WITH_TIMEOUT(w.comprobaciones->count(), 1, 20000);
    }
};

QTEST_MAIN(TstVigilanteRed)
#include "tst_vigilante_red.moc"
