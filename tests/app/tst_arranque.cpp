// The real program as separate processes: one copy per desktop, the save on SIGTERM, a hidden
// start that keeps checking, a check when a route changes where nothing manages the network.
#include "Configuracion.h"
#include "EspacioPropio.h"
#include "FicheroIni.h"
#include "ServidorPrueba.h"
#include "Texto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TstArranque : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString programa_;

    QString rutaIni() const { return RutasPrograma::para(programa_).ini; }

    void preparar(QProcess& p) const {
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
        entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(entorno);
        p.setProgram(programa_);
    }

    // Started and holding the single-instance lock.
    bool arrancar(QProcess& p) const {
        preparar(p);
        p.start();
        if (!p.waitForStarted(10000)) {
            return false;
        }
        const QString bloqueo = dir_.filePath(QStringLiteral("runtime/Pellumbra pública.lock"));
        for (int i = 0; i < 200 && !QFile::exists(bloqueo); ++i) {
            QTest::qWait(25);
        }
        return QFile::exists(bloqueo) && p.state() == QProcess::Running;
    }

    // Whether a shared library whose file name begins with `nombre` is mapped in the process.
    static bool cargada(const QProcess& p, const QByteArray& nombre) {
        QFile mapas(QStringLiteral("/proc/%1/maps").arg(p.processId()));
        if (!mapas.open(QIODevice::ReadOnly)) {
            return false;
        }
        return mapas.readAll().contains('/' + nombre);
    }

    // Whether a process in this network namespace follows the kernel's reports of addresses
    // and routes of both families (a netlink socket of NETLINK_ROUTE in exactly those groups).
    static bool sigueAlNucleo() {
        QFile f(QStringLiteral("/proc/net/netlink"));
        if (!f.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QList<QByteArray> lineas = f.readAll().split('\n');
        for (const QByteArray& linea : lineas) {
            const QList<QByteArray> campos = linea.simplified().split(' ');
            // sk Eth Pid Groups …; 0x550: IPv4 and IPv6 addresses and routes.
            if (campos.size() > 3 && campos[1] == "0" && campos[3] == "00000550") {
                return true;
            }
        }
        return false;
    }

    static bool terminar(QProcess& p) {
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir().mkdir(dir_.filePath(QStringLiteral("runtime"))));
        QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A copy of its own, so that its settings file lands in the temporary folder.
        const QString original = qEnvironmentVariable("PELLUMBRA_EJECUTABLE");
        QVERIFY2(QFile::exists(original), "PELLUMBRA_EJECUTABLE names no program");
        programa_ = dir_.filePath(QStringLiteral("pellumbra-publica"));
        QVERIFY(QFile::copy(original, programa_));
    }
    void init() { QFile::remove(rutaIni()); }

    void segundaCopiaAvisaYTermina() {
        QProcess primera;
        QVERIFY(arrancar(primera));
        QProcess segunda;
        preparar(segunda);
        segunda.start();
        QVERIFY(segunda.waitForFinished(10000));
        QCOMPARE(segunda.exitCode(), 0);
        QVERIFY(QString::fromUtf8(segunda.readAllStandardError())
                    .contains(QStringLiteral("Pellumbra pública ya está abierta, maximícela desde "
                                             "la barra de tareas de Windows.")));
        // The second copy wrote nothing and left the first as it was.
        QVERIFY(!QFile::exists(rutaIni()));
        QCOMPARE(primera.state(), QProcess::Running);
        QVERIFY(terminar(primera));
        // Once the first has ended, a new copy starts.
        QProcess tercera;
        QVERIFY(arrancar(tercera));
        QVERIFY(terminar(tercera));
    }

    void sigtermGuardaLaConfiguracion() {
        FicheroIni(rutaIni()).escribirTexto(seccion::configuracion, QStringLiteral("IP Pública"),
                                            QStringLiteral("198.51.100.23"));
        QProcess p;
        QVERIFY(arrancar(p));
        QVERIFY(terminar(p));
        const FicheroIni ini(rutaIni());
        // The save wrote the options (the file held only the IP before).
        QCOMPARE(ini.leerTexto(seccion::configuracion, QStringLiteral("Ocultar al iniciar")),
                 QStringLiteral("0"));
        QCOMPARE(ini.leerTexto(seccion::log, QStringLiteral("Guardar en fichero")),
                 QStringLiteral("0"));
        QCOMPARE(ini.leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
                 QStringLiteral("198.51.100.23"));
    }

    // Hidden, with no window and no tray icon, the program checks on its timer all the same.
    // libcurl is loaded by the first check, not at start-up; the database client library,
    // whose option is off, never.
    void ocultaSigueComprobando() {
        QTemporaryDir paginas;
        QFile pagina(paginas.filePath(QStringLiteral("ip.html")));
        QVERIFY(pagina.open(QIODevice::WriteOnly));
        pagina.write("fl=1\nip=203.0.113.61\nts=0\n"); // read with the default search text
        pagina.close();
        ServidorPrueba http({QStringLiteral("--carpeta"), paginas.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        FicheroIni ini(rutaIni());
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        ini.escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"), 10);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.html")));
        QProcess p;
        QVERIFY(arrancar(p));
        QVERIFY(cargada(p, "libQt6Core.so"));
        QVERIFY(!cargada(p, "libcurl.so"));
        QVERIFY(!cargada(p, "libmariadb.so"));
        // The first check comes one period after the start.
        QTRY_COMPARE_WITH_TIMEOUT(
            FicheroIni(rutaIni()).leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
            QStringLiteral("203.0.113.61"), 25000);
        QVERIFY(cargada(p, "libcurl.so"));
        QVERIFY(!cargada(p, "libmariadb.so"));
        QVERIFY(terminar(p));
        QFile log(RutasPrograma::para(programa_).log);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(texto::desdeAnsi(log.readAll())
                    .contains(QStringLiteral(
                        " La IP pública ha cambiado, la nueva es: 203.0.113.61\r\n")));
    }

    // In a network namespace where nothing manages the network (as with ifupdown or
    // systemd-networkd), a new route makes the running program check its address about 3 s
    // later, once, long before its timer would.
    void rutaNuevaSinGestorDeRed() {
        if (!soporte::enEspacioPropio()) {
            const auto r = soporte::ejecutarEnRedPropia(
                QStringLiteral("ip link add d0 type veth peer name d0p\n"
                               "ip link set d0p up\nip link set d0 up\n"
                               "ip addr add 192.0.2.5/24 dev d0\n"
                               "ip route add default via 192.0.2.1\n"));
            if (r.rechazado) {
                QSKIP(qPrintable(r.motivo));
            }
            QVERIFY2(r.codigo == 0, r.salida.constData());
            return;
        }
        QVERIFY(!sigueAlNucleo());
        QTemporaryDir paginas;
        QFile pagina(paginas.filePath(QStringLiteral("ip.html")));
        QVERIFY(pagina.open(QIODevice::WriteOnly));
        pagina.write("fl=1\nip=203.0.113.62\nts=0\n");
        pagina.close();
        ServidorPrueba http({QStringLiteral("--carpeta"), paginas.path()});
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        FicheroIni ini(rutaIni());
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        ini.escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"),
                         30000);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        // No check at start-up: the route's check is the only one.
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Comprobar al iniciar"), false);
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.html")));
        QProcess p;
        QVERIFY(arrancar(p));
        QTRY_VERIFY_WITH_TIMEOUT(sigueAlNucleo(), 20000);
        QVERIFY(QProcess::execute(QStringLiteral("ip"),
                                  {QStringLiteral("route"), QStringLiteral("add"),
                                   QStringLiteral("198.51.100.0/24"), QStringLiteral("via"),
                                   QStringLiteral("192.0.2.1")}) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            FicheroIni(rutaIni()).leerTexto(seccion::configuracion, QStringLiteral("IP Pública")),
            QStringLiteral("203.0.113.62"), 25000);
        QVERIFY(terminar(p));
        QFile log(RutasPrograma::para(programa_).log);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString texto = texto::desdeAnsi(log.readAll());
        QCOMPARE(texto.count(QStringLiteral(" Conexión de red cambiada: comprobando la IP\r\n")),
                 1);
        QCOMPARE(texto.count(QStringLiteral(" Obteniendo IP pública\r\n")), 1);
        QVERIFY(!texto.contains(QStringLiteral("cambios de la red")));
    }

    // SIGTERM while a check waits for a page that never comes: the program ends at once (the
    // page's own time-out is 30 s), and saves as it ends.
    void sigtermDuranteLaConsulta() {
        ServidorPrueba http;
        QVERIFY2(http.enMarcha(), qPrintable(http.error()));
        FicheroIni ini(rutaIni());
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        ini.escribirReal(seccion::configuracion, QStringLiteral("Intervalo de comprobación"), 10);
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/silencio")));
        QProcess p;
        QVERIFY(arrancar(p));
        QTest::qWait(12000); // the first check starts 10 s after the start
        QElapsedTimer reloj;
        reloj.start();
        QVERIFY(terminar(p));
        QVERIFY2(reloj.elapsed() < 4000, qPrintable(QString::number(reloj.elapsed())));
        QCOMPARE(FicheroIni(rutaIni()).leerTexto(seccion::configuracion,
                                                 QStringLiteral("Ocultar al iniciar")),
                 QStringLiteral("1"));
    }
};

QTEST_MAIN(TstArranque)
#include "tst_arranque.moc"
