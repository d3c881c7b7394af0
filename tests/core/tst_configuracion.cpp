// The settings record as the loader fills it from the settings file.
#include "Cifrado.h"
#include "Configuracion.h"
#include "Constantes.h"
#include "EjecucionInicio.h"
#include "FicheroAtomico.h"
#include "FicheroIni.h"
#include "Texto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TstConfiguracion : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    RutasPrograma rutas() const { return RutasPrograma::para(dir_.filePath("pellumbra-publica")); }
    void escribirBytes(const QByteArray& contenido) {
        QFile f(rutas().ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenido);
    }

private slots:
    void init() { QFile::remove(rutas().ini); }

    void rutasJuntoAlEjecutable() {
        const RutasPrograma r = RutasPrograma::para(QStringLiteral("/opt/pp/pellumbra-publica"));
        QCOMPARE(r.ini, QStringLiteral("/opt/pp/pellumbra-publica.ini"));
        QCOMPARE(r.log, QStringLiteral("/opt/pp/log.txt"));
        QCOMPARE(RutasPrograma::para(QStringLiteral("/x/prog.exe")).ini,
                 QStringLiteral("/x/prog.ini"));
    }

    void rutasSegunInstalacion_data() {
        QTest::addColumn<QString>("ejecutable");
        QTest::addColumn<bool>("enCarpetaUsuario");
        QTest::newRow("instalado en /usr/bin") << "/usr/bin/pellumbra-publica" << true;
        QTest::newRow("instalado en /usr/local/bin") << "/usr/local/bin/pellumbra-publica" << true;
        QTest::newRow("carpeta que no existe") << "/no/existe/pellumbra-publica" << true;
        QTest::newRow("carpeta propia") << dir_.filePath("pellumbra-publica") << false;
    }
    void rutasSegunInstalacion() {
        QFETCH(QString, ejecutable);
        QFETCH(bool, enCarpetaUsuario);
        const QString usuario = QStringLiteral("/home/u/.config/pellumbra-publica");
        const RutasPrograma r = RutasPrograma::segunInstalacion(ejecutable, usuario);
        const QString carpeta = enCarpetaUsuario ? usuario : QFileInfo(ejecutable).absolutePath();
        QCOMPARE(r.carpeta, carpeta);
        QCOMPARE(r.ini, carpeta + QStringLiteral("/pellumbra-publica.ini"));
        QCOMPARE(r.log, carpeta + QStringLiteral("/log.txt"));
    }

    // The stored interval gives the box its whole seconds.
    void textoIntervalo_data() {
        QTest::addColumn<double>("segundos");
        QTest::addColumn<QString>("texto");
        QTest::newRow("con fracción") << 12.5 << "12";
        QTest::newRow("entero") << 600.0 << "600";
        QTest::newRow("cero") << 0.0 << "0";
        QTest::newRow("casi uno") << 0.99 << "0";
        QTest::newRow("negativo pequeño") << -0.5 << "0";
        QTest::newRow("negativo") << -5.5 << "-5";
        QTest::newRow("máximo con fracción") << 35000.9 << "35000";
        QTest::newRow("enorme") << 1e20 << "100000000000000000000";
        QTest::newRow("infinito") << qInf() << "0";
        QTest::newRow("no es un número") << qQNaN() << "0";
    }
    void textoIntervalo() {
        QFETCH(double, segundos);
        QFETCH(QString, texto);
        QCOMPARE(::textoIntervalo(segundos), texto);
    }

    // Only the program's own stale temporaries beside the files it keeps are removed.
    void temporalesDelPrograma() {
        QTemporaryDir otra;
        QVERIFY(otra.isValid());
        qputenv("XDG_CONFIG_HOME", otra.filePath(QStringLiteral("config")).toLocal8Bit());
        QVERIFY(QDir().mkpath(otra.filePath(QStringLiteral("config/autostart"))));
        DatosConfiguracion c;
        c.servidorIPsFichero = otra.filePath(QStringLiteral("almacen.ini"));
        const QString sufijo =
            QLatin1String(ficheroAtomico::sufijoTemporal) + QStringLiteral("q1w2e3");
        const QStringList rancios{rutas().ini + sufijo, rutas().log + sufijo,
                                  dir_.filePath(QStringLiteral("TextoMensaje.txt")) + sufijo,
                                  c.servidorIPsFichero + sufijo,
                                  ejecucionInicio::rutaEntrada() + sufijo};
        const QStringList ajenos{dir_.filePath(QStringLiteral("otro.txt")) + sufijo,
                                 rutas().ini + QStringLiteral(".q1w2e3")};
        for (const QString& f : rancios + ajenos) {
            QFile x(f);
            QVERIFY2(x.open(QIODevice::WriteOnly), qPrintable(f));
        }
        limpiarTemporalesPrograma(rutas(), c);
        for (const QString& f : rancios) {
            QVERIFY2(!QFile::exists(f), qPrintable(f));
        }
        for (const QString& f : ajenos) {
            QVERIFY2(QFile::exists(f), qPrintable(f));
            QFile::remove(f);
        }
    }

    void sinFicheroTodoPorDefecto() {
        DatosConfiguracion c;
        c.ipActual = QStringLiteral("basura");
        c.pingPuerto = 1;
        leerConfiguracion(FicheroIni(rutas().ini), rutas(), c);
        QCOMPARE(c.ipActual, QString());
        QCOMPARE(c.guardarLog, false);
        // A public page that exists, over HTTPS, whose line "ip=<address>" the text finds.
        QCOMPARE(c.obtenerIPTexto, QStringLiteral("ip="));
        QCOMPARE(c.obtenerIPWeb, QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace"));
        QCOMPARE(c.pingPuerto, 9988);
        QCOMPARE(c.pingTexto, QStringLiteral("Recepción de ping correcta"));
        QCOMPARE(c.servidorIPsPuerto, 9955);
        QCOMPARE(c.emailPuerto, 25);
        QCOMPARE(c.bdPuerto, 3306);
        QCOMPARE(c.servidorIPsFichero, dir_.path() + QStringLiteral("/IPs.ini"));
        QCOMPARE(c.obtenerIPPuerto, QStringLiteral("9989"));
        QCOMPARE(c.bdUsuarioConexion, QStringLiteral("root"));
        QCOMPARE(c.bdNombre, QStringLiteral("corvelt"));
        QCOMPARE(c.bdTabla, QStringLiteral("ip"));
        QCOMPARE(c.bdUsuarioIP, QStringLiteral("ip"));
        QCOMPARE(c.bdProtocolo, QStringLiteral("mysql-4.1"));
        QCOMPARE(c.ejFichero, QStringLiteral("mstsc.exe"));
        QCOMPARE(c.ejParametros, QStringLiteral("/v:<<<IP>>>:3389 /f"));
        QVERIFY(!c.ejAbrirAlIniciar && !c.ejEjecutarDirectamente && !c.ejUsuarioPorDefecto &&
                !c.ejComprobarIP);
        QVERIFY(!c.emailCompleto());
    }

    void caracterDeGuarda_data() {
        QTest::addColumn<QByteArray>("valor");
        QTest::addColumn<QString>("buscado");
        QTest::newRow("con guarda") << QByteArray("Su IP: -") << QStringLiteral("Su IP: ");
        QTest::newRow("un caracter") << QByteArray("x") << QString();
        QTest::newRow("sin guarda pierde el ultimo")
            << QByteArray("Su IP:") << QStringLiteral("Su IP");
        QTest::newRow("vacio") << QByteArray("") << QString();
    }
    void caracterDeGuarda() {
        QFETCH(QByteArray, valor);
        QFETCH(QString, buscado);
        escribirBytes("[Obtener IP]\r\nTexto a buscar=" + valor + "\r\n");
        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(rutas().ini), rutas(), c);
        QCOMPARE(c.obtenerIPTexto, buscado);
        QCOMPARE(sinGuarda(conGuarda(QStringLiteral("Su IP: "))), QStringLiteral("Su IP: "));
    }

    // Every scrambled key of the record reads back in clear, with the seed the file names
    // or, without one, the built-in seed.
    void contrasenasSiguenLaSemilla_data() {
        QTest::addColumn<bool>("semillaPropia");
        QTest::newRow("semilla incorporada") << false;
        QTest::newRow("semilla del fichero") << true;
    }
    void contrasenasSiguenLaSemilla() {
        QFETCH(bool, semillaPropia);
        FicheroIni ini(rutas().ini);
        std::uint32_t semilla = semillaConfiguracionPorDefecto;
        if (semillaPropia) {
            semilla = 123456789u;
            ini.escribirTexto(seccion::cifrado, QStringLiteral("Semilla configuración"),
                              QStringLiteral("123456789"));
        }
        QCOMPARE(semillaConfiguracion(ini), semilla);
        QCOMPARE(semillaBD(ini), semillaBDPorDefecto);
        const std::pair<QString, QString> claves[] = {
            {seccion::email, QStringLiteral("Contraseña")},
            {seccion::servidorIPs, QStringLiteral("Contraseña")},
            {seccion::servidorIPs, QStringLiteral("Obtener IP - Contraseña")},
            {seccion::clienteBD, QStringLiteral("Contraseña conexión")},
            {seccion::clienteBD, QStringLiteral("Contraseña")}};
        int i = 0;
        for (const auto& [s, k] : claves) {
            ini.escribirCifrado(s, k, QStringLiteral("clave %1 ñ").arg(i++), semilla);
        }
        // What the file holds is not the clear text.
        QVERIFY(!FicheroIni(rutas().ini)
                     .leerTexto(seccion::email, QStringLiteral("Contraseña"))
                     .contains(QStringLiteral("clave")));
        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(rutas().ini), rutas(), c);
        QCOMPARE(c.emailContrasena, QStringLiteral("clave 0 ñ"));
        QCOMPARE(c.servidorIPsContrasena, QStringLiteral("clave 1 ñ"));
        QCOMPARE(c.obtenerIPContrasena, QStringLiteral("clave 2 ñ"));
        QCOMPARE(c.bdContrasenaConexion, QStringLiteral("clave 3 ñ"));
        QCOMPARE(c.bdContrasenaIP, QStringLiteral("clave 4 ñ"));
    }

    void ficheroEscritoAMano() {
        // Lower-case header, "Enviar E-mail" spelling, hexadecimal and malformed numbers.
        escribirBytes(texto::aAnsi(QStringLiteral(
            "[e-mail]\r\nservidor=  smtp.example.org  \r\nPUERTO=0x24\r\nUsuario=u\r\n"
            "E-Mail origen=a@example.org\r\nE-Mail destinatario=\"b@example.org\"\r\n"
            "[Servidor de IPs]\r\nObtener IP - Puerto=abc\r\nPuerto=9000\r\n"
            "[log]\r\nguardar en fichero=7\r\n")));
        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(rutas().ini), rutas(), c);
        QCOMPARE(c.emailServidor, QStringLiteral("smtp.example.org"));
        QCOMPARE(c.emailPuerto, 36);
        QCOMPARE(c.emailDestinatario, QStringLiteral("b@example.org"));
        QCOMPARE(c.obtenerIPPuerto, QStringLiteral("9989"));
        QCOMPARE(c.servidorIPsPuerto, 9000);
        QVERIFY(c.guardarLog);
        QVERIFY(c.emailCompleto());
    }

    // "TLS implícito": what the key says; without it, on for port 465 alone.
    void tlsImplicito_data() {
        QTest::addColumn<QByteArray>("claves");
        QTest::addColumn<bool>("implicito");
        QTest::newRow("sin clave, 465") << QByteArray("Puerto=465\r\n") << true;
        QTest::newRow("sin clave, 587") << QByteArray("Puerto=587\r\n") << false;
        QTest::newRow("sin clave ni puerto") << QByteArray() << false;
        const QByteArray clave = "TLS impl\xED"
                                 "cito=";
        QTest::newRow("apagado en 465") << "Puerto=465\r\n" + clave + "0\r\n" << false;
        QTest::newRow("encendido en 2465") << "Puerto=2465\r\n" + clave + "1\r\n" << true;
        QTest::newRow("valor no valido en 465") << "Puerto=465\r\n" + clave + "si\r\n" << true;
    }
    void tlsImplicito() {
        QFETCH(QByteArray, claves);
        QFETCH(bool, implicito);
        escribirBytes("[E-Mail]\r\nServidor=smtp.example.org\r\n" + claves);
        DatosConfiguracion c;
        leerConfiguracion(FicheroIni(rutas().ini), rutas(), c);
        QCOMPARE(c.emailTLSImplicito, implicito);
    }
};

QTEST_GUILESS_MAIN(TstConfiguracion)
#include "tst_configuracion.moc"
