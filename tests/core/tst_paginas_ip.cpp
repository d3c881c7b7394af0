// The lookup over a list of pages against local HTTP(S) servers: the fallback from a page that
// fails to the next, the rule that only a public address counts, the bound on the whole lookup,
// compressed pages, a CA of the user's own, and passwords kept out of the log.
#include "Configuracion.h"
#include "FicheroIni.h"
#include "ObtenerIPPublica.h"
#include "RegistroSucesos.h"
#include "ServidorPrueba.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

quint16 puertoCerrado() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

QString codificar(const QByteArray& cuerpo) {
    return QString::fromLatin1(cuerpo.toPercentEncoding());
}

int conPrefijo(const QStringList& lineas, const QString& texto) {
    int n = 0;
    for (const QString& l : lineas) {
        n += l.contains(texto) ? 1 : 0;
    }
    return n;
}

// Runs openssl with the arguments; empty when it worked, else its error output.
QString openssl(const QStringList& argumentos) {
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("openssl")), argumentos);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return QString::fromLocal8Bit(p.readAllStandardError()) + QStringLiteral(" (openssl)");
    }
    return {};
}

} // namespace

class PruebaPaginasIP : public QObject {
    Q_OBJECT

    std::unique_ptr<ServidorPrueba> http_;
    QString cerrado_;

    QString pagina(const QByteArray& cuerpo, int estado = 200) const {
        return http_->url(QStringLiteral("/texto?c=%1&b=").arg(estado) + codificar(cuerpo));
    }

    // Fast time-outs, so that a silent page takes 1.5 s.
    static OpcionesDescarga rapidas() {
        OpcionesDescarga o;
        o.msConexion = 1000;
        o.msTotal = 1500;
        o.msMargen = 1000;
        return o;
    }

private slots:
    void initTestCase() {
        http_ = std::make_unique<ServidorPrueba>();
        QVERIFY2(http_->enMarcha(), qPrintable(http_->error()));
        const quint16 p = puertoCerrado();
        QVERIFY(p != 0);
        cerrado_ = QStringLiteral("http://127.0.0.1:%1/ip").arg(p);
    }

    void direccionPublica_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("motivo"); // start of the reason; empty: accepted
        const QString privada = QStringLiteral("La página da una dirección que no es pública: ");
        const QString noIPv4 = QStringLiteral("La página no da una dirección IPv4: ");
        for (const char* ip :
             {"192.0.2.1", "198.51.100.7", "203.0.113.45", "8.8.8.8", "1.0.0.0", "9.255.255.255",
              "11.0.0.0", "100.63.255.255", "100.128.0.0", "126.255.255.255", "128.0.0.0",
              "169.253.255.255", "169.255.0.0", "172.15.255.255", "172.32.0.0", "192.167.255.255",
              "192.169.0.0", "223.255.255.255"}) {
            QTest::addRow("%s", ip) << QString::fromLatin1(ip) << QString();
        }
        for (const char* ip :
             {"0.0.0.0", "0.255.1.1", "10.0.0.1", "10.255.255.255", "100.64.0.0", "100.127.255.255",
              "127.0.0.1", "169.254.1.1", "172.16.0.1", "172.31.255.255", "192.168.1.1",
              "224.0.0.1", "239.255.255.255", "240.0.0.1", "255.255.255.255", "010.1.2.3"}) {
            QTest::addRow("%s", ip) << QString::fromLatin1(ip) << privada + QString::fromLatin1(ip);
        }
        for (const char* ip : {"1.2.3", "1.2.3.4.5", "999.1.1.1", "256.1.1.1", "1..2.3", "....",
                               ".1.2.3", "1.2.3.", "1.2.3.0004"}) {
            QTest::addRow("%s", ip) << QString::fromLatin1(ip) << noIPv4 + QString::fromLatin1(ip);
        }
        QTest::newRow("vacía") << QString() << QStringLiteral("La página no da ninguna dirección");
        QTest::newRow("larga") << QString(40, QLatin1Char('1')) << noIPv4 + QString(16, u'1');
    }
    void direccionPublica() {
        QFETCH(QString, ip);
        QFETCH(QString, motivo);
        const QString r = motivoIPNoPublica(ip);
        if (motivo.isEmpty()) {
            QCOMPARE(r, QString());
        } else {
            QVERIFY2(r.startsWith(motivo), qPrintable(r));
        }
    }

    void sinTextoABuscar_data() {
        QTest::addColumn<QByteArray>("pagina");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("texto plano")
            << QByteArray("203.0.113.5\n") << QString() << QStringLiteral("203.0.113.5");
        QTest::newRow("en medio de una línea")
            << QByteArray("<p>Su IP 203.0.113.5</p>") << QString() << QStringLiteral("203.0.113.5");
        QTest::newRow("en una línea posterior") << QByteArray("hola\r\nIP\r\n198.51.100.2\r\n")
                                                << QString() << QStringLiteral("198.51.100.2");
        QTest::newRow("sin cifras") << QByteArray("nada\n") << QString() << QString();
        QTest::newRow("cero antes de la cifra")
            << QByteArray("x\0 203.0.113.5", 14) << QString() << QString();
        QTest::newRow("con texto, la regla de siempre")
            << QByteArray("1.1.1.1 ip=203.0.113.5") << QStringLiteral("ip=")
            << QStringLiteral("203.0.113.5");
    }
    void sinTextoABuscar() {
        QFETCH(QByteArray, pagina);
        QFETCH(QString, texto);
        QFETCH(QString, esperado);
        QCOMPARE(extraerIPDePagina(pagina, texto), esperado);
    }

    void contrasenaOculta_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("visible");
        QTest::newRow("usuario y contraseña")
            << QStringLiteral("https://ana:secreta@127.0.0.1:8443/ip?x=1")
            << QStringLiteral("https://ana:***@127.0.0.1:8443/ip?x=1");
        QTest::newRow("contraseña con arroba y barra")
            << QStringLiteral("http://ana:se@c/re@ejemplo.org/ip")
            << QStringLiteral("http://ana:***@ejemplo.org/ip");
        QTest::newRow("sin esquema") << QStringLiteral("ana:secreta@ejemplo.org/ip")
                                     << QStringLiteral("ana:***@ejemplo.org/ip");
        QTest::newRow("usuario sin contraseña") << QStringLiteral("http://ana@ejemplo.org/ip")
                                                << QStringLiteral("http://ana@ejemplo.org/ip");
        QTest::newRow("puerto sin usuario") << QStringLiteral("http://ejemplo.org:8080/ip")
                                            << QStringLiteral("http://ejemplo.org:8080/ip");
        QTest::newRow("arroba en la consulta")
            << QStringLiteral("http://ejemplo.org/ip?correo=a:b@c")
            << QStringLiteral("http://ejemplo.org/ip?correo=a:b@c");
    }
    void contrasenaOculta() {
        QFETCH(QString, url);
        QFETCH(QString, visible);
        QCOMPARE(urlVisible(url), visible);
    }

    // The first page fails in each way a page fails; the second answers.
    void primeraFallaSegundaResponde_data() {
        QTest::addColumn<QString>("primera");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("motivo");
        QTest::addColumn<int>("msMinimo");
        QTest::newRow("conexión rechazada")
            << cerrado_ << QStringLiteral("Su IP: ")
            << QStringLiteral("[EErrorConexionHTTP] No se pudo conectar con el servidor") << 0;
        QTest::newRow("estado 500")
            << pagina("Su IP: 203.0.113.9", 500) << QStringLiteral("Su IP: ")
            << QStringLiteral("[EErrorProtocoloHTTP] HTTP/1.1 500") << 0;
        QTest::newRow("muda más allá de su tiempo")
            << http_->url(QStringLiteral("/silencio?s=10")) << QStringLiteral("Su IP: ")
            << QStringLiteral("[EErrorConexionHTTP] Tiempo de espera agotado") << 1400;
        QTest::newRow("dirección privada 10.0.0.1")
            << pagina("Su IP: 10.0.0.1") << QStringLiteral("Su IP: ")
            << QStringLiteral("[EIPNoValida] La página da una dirección que no es pública: "
                              "10.0.0.1")
            << 0;
        QTest::newRow("dirección privada 192.168.1.1")
            << pagina("192.168.1.1\n") << QString()
            << QStringLiteral("[EIPNoValida] La página da una dirección que no es pública: "
                              "192.168.1.1")
            << 0;
        QTest::newRow("sin la dirección")
            << pagina("Su IP: desconocida") << QStringLiteral("Su IP: ")
            << QStringLiteral("[EIPNoValida] ") << 0;
    }
    void primeraFallaSegundaResponde() {
        QFETCH(QString, primera);
        QFETCH(QString, texto);
        QFETCH(QString, motivo);
        QFETCH(int, msMinimo);
        const QString segunda = pagina("198.51.100.23\n");
        RegistroSucesos registro;
        QElapsedTimer reloj;
        reloj.start();
        const auto r = obtenerIPPublicaDeLista({{primera, texto}, {segunda, QString()}}, registro,
                                               true, rapidas());
        QVERIFY(r.has_value());
        QVERIFY(reloj.elapsed() >= msMinimo);
        QCOMPARE(r->ip, QStringLiteral("198.51.100.23"));
        QCOMPARE(r->web, segunda);
        QCOMPARE(r->indice, 1);
        const QStringList lineas = registro.lineas();
        QCOMPARE(lineas.size(), 1);
        QVERIFY2(lineas.first().contains(QStringLiteral(" Error al obtener IP de ") + primera +
                                         QStringLiteral(": ") + motivo),
                 qPrintable(lineas.first()));
    }

    // Two private answers are skipped for the third page; a page that answers ends the lookup
    // (the fourth is never asked).
    void privadasSaltadas() {
        QTcpServer cuarta;
        QVERIFY(cuarta.listen(QHostAddress::LocalHost));
        RegistroSucesos registro;
        const auto r = obtenerIPPublicaDeLista(
            {{pagina("ip=10.0.0.1\n"), QStringLiteral("ip=")},
             {pagina("ip=192.168.1.1\n"), QStringLiteral("ip=")},
             {pagina("ip=203.0.113.200\n"), QStringLiteral("ip=")},
             {QStringLiteral("http://127.0.0.1:%1/").arg(cuarta.serverPort()), QString()}},
            registro, true, rapidas());
        QVERIFY(r.has_value());
        QCOMPARE(r->ip, QStringLiteral("203.0.113.200"));
        QCOMPARE(r->indice, 2);
        QCOMPARE(registro.lineas().size(), 2);
        QCOMPARE(conPrefijo(registro.lineas(), QStringLiteral("no es pública: 10.0.0.1")), 1);
        QCOMPARE(conPrefijo(registro.lineas(), QStringLiteral("no es pública: 192.168.1.1")), 1);
        QTest::qWait(100);
        QVERIFY(!cuarta.hasPendingConnections());
    }

    // Every page fails: no address, one line per page with the log on, none without.
    void todasFallan_data() {
        QTest::addColumn<bool>("guardarLog");
        QTest::newRow("con log") << true;
        QTest::newRow("sin log") << false;
    }
    void todasFallan() {
        QFETCH(bool, guardarLog);
        RegistroSucesos registro;
        const QList<PaginaIP> paginas{
            {cerrado_, QString()}, {pagina("x", 500), QString()}, {pagina("127.0.0.1"), QString()}};
        const auto r = obtenerIPPublicaDeLista(paginas, registro, guardarLog, rapidas());
        QVERIFY(r.has_value());
        QCOMPARE(r->ip, QString());
        QCOMPARE(r->indice, -1);
        QCOMPARE(registro.lineas().size(), guardarLog ? 3 : 0);
        for (int i = 0; guardarLog && i < 3; ++i) {
            QVERIFY2(registro.lineas()[i].contains(QStringLiteral(" Error al obtener IP de ") +
                                                   paginas[i].web + QStringLiteral(": [")),
                     qPrintable(registro.lineas()[i]));
        }
    }

    // Five silent pages with the program's own time-outs: the lookup gives up at 45 s, not
    // after five times a page's 30 s.
    void cincoMudasCuarentaYCincoSegundos() {
        QList<PaginaIP> paginas;
        for (int i = 0; i < 5; ++i) {
            paginas << PaginaIP{http_->url(QStringLiteral("/silencio?s=60&n=%1").arg(i)),
                                QStringLiteral("ip=")};
        }
        const OpcionesDescarga programa;
        RegistroSucesos registro;
        QElapsedTimer reloj;
        reloj.start();
        const auto r = obtenerIPPublicaDeLista(paginas, registro, true, programa);
        const qint64 ms = reloj.elapsed();
        QVERIFY(r.has_value());
        QCOMPARE(r->ip, QString());
        QVERIFY2(ms >= programa.msConsulta - 3000 && ms <= programa.msConsulta + 1500,
                 qPrintable(QString::number(ms)));
        // The first page had its whole 30 s, the second what was left.
        QVERIFY(registro.lineas().size() >= 2);
        QVERIFY2(registro.lineas()[0].contains(paginas[0].web), qPrintable(registro.lineas()[0]));
        QVERIFY2(registro.lineas()[1].contains(paginas[1].web), qPrintable(registro.lineas()[1]));
    }

    // When what is left of the lookup's time is less than the connect time-out, the remaining
    // pages are not tried: one line says so, instead of a page given a few milliseconds and
    // logged as timed out. The same in the background steps of the check.
    void sinTiempoUtilNoSePruebanMas_data() {
        QTest::addColumn<bool>("enPasos");
        QTest::newRow("esperando") << false;
        QTest::newRow("en pasos") << true;
    }
    void sinTiempoUtilNoSePruebanMas() {
        QFETCH(bool, enPasos);
        QList<PaginaIP> paginas;
        for (int i = 0; i < 4; ++i) {
            paginas << PaginaIP{http_->url(QStringLiteral("/silencio?s=20&n=%1").arg(i)),
                                QStringLiteral("ip=")};
        }
        OpcionesDescarga o;
        o.msConexion = 1000;
        o.msTotal = 1000;
        o.msMargen = 200;
        o.msConsulta = 2600; // two pages of 1.2 s, then 0.2 s left
        QStringList lineas;
        std::optional<ResultadoConsulta> r;
        if (enPasos) {
            QObject contexto;
            bool hecho = false;
            consultarListaEnPasos(
                paginas, true, o, &contexto, [&](const QString& l) { lineas << l; },
                [&](std::optional<ResultadoConsulta> x) {
                    r = x;
                    hecho = true;
                });
            QTRY_VERIFY_WITH_TIMEOUT(hecho, 20000);
        } else {
            RegistroSucesos registro;
            r = obtenerIPPublicaDeLista(paginas, registro, true, o);
            for (const QString& l : registro.lineas()) {
                lineas << l.mid(l.indexOf(QLatin1Char(' '), l.indexOf(QStringLiteral(" - ")) + 3));
            }
        }
        QVERIFY(r.has_value());
        QCOMPARE(r->ip, QString());
        QCOMPARE(lineas.size(), 3);
        QVERIFY2(lineas[0].contains(paginas[0].web), qPrintable(lineas[0]));
        QVERIFY2(lineas[1].contains(paginas[1].web), qPrintable(lineas[1]));
        QCOMPARE(lineas[2], lineaConsultaAgotada());
    }

    // A page sent compressed whether or not the request asked for it is decoded.
    void paginaComprimida_data() {
        QTest::addColumn<QString>("codificacion");
        QTest::newRow("gzip") << QStringLiteral("gzip");
        QTest::newRow("deflate") << QStringLiteral("deflate");
    }
    void paginaComprimida() {
        QFETCH(QString, codificacion);
        const QString url =
            http_->url(QStringLiteral("/comprimido?z=") + codificacion + QStringLiteral("&b=") +
                       codificar("<html>\r\nSu IP: 203.0.113.77\r\n</html>\r\n"));
        const ResultadoDescarga d = descargarPagina(url);
        QVERIFY2(d.correcto, qPrintable(d.mensajeError));
        QCOMPARE(d.cuerpo, QByteArray("<html>\r\nSu IP: 203.0.113.77\r\n</html>\r\n"));
        RegistroSucesos registro;
        const auto r = obtenerIPPublicaDeLista({{url, QStringLiteral("Su IP: ")}}, registro, true);
        QVERIFY(r.has_value());
        QCOMPARE(r->ip, QStringLiteral("203.0.113.77"));
    }

    // A page URL with a password: the password never reaches the log.
    void contrasenaFueraDelRegistro() {
        const quint16 p = puertoCerrado();
        const QString url = QStringLiteral("http://ana:s3cr3ta@127.0.0.1:%1/ip").arg(p);
        RegistroSucesos registro;
        const auto r = obtenerIPPublicaDeLista({{url, QString()}}, registro, true, rapidas());
        QVERIFY(r.has_value());
        QCOMPARE(registro.lineas().size(), 1);
        const QString l = registro.lineas().first();
        QVERIFY2(l.contains(QStringLiteral("http://ana:***@127.0.0.1:%1/ip").arg(p)),
                 qPrintable(l));
        QVERIFY2(!l.contains(QStringLiteral("s3cr3ta")), qPrintable(l));
        // The single-page lookup logs the same way.
        RegistroSucesos otro;
        QCOMPARE(obtenerIPPublica(url, QString(), otro, true, rapidas()), QString());
        QCOMPARE(otro.lineas().size(), 1);
        QVERIFY2(!otro.lineas().first().contains(QStringLiteral("s3cr3ta")),
                 qPrintable(otro.lineas().first()));
    }

    // An HTTPS page whose certificate a CA of the user's own signed: trusted through the CA
    // file besides the system's, refused without it, and a CA file that cannot be read says so.
    void autoridadPropia() {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
            QSKIP("openssl no está instalado");
        }
        QTemporaryDir d;
        QVERIFY(d.isValid());
        const QString ca = d.filePath(QStringLiteral("ca.pem"));
        const QString caClave = d.filePath(QStringLiteral("ca.key"));
        const QString cert = d.filePath(QStringLiteral("servidor.pem"));
        const QString clave = d.filePath(QStringLiteral("servidor.key"));
        const QString peticion = d.filePath(QStringLiteral("servidor.csr"));
        const QString extension = d.filePath(QStringLiteral("ext.cnf"));
        QFile ext(extension);
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        const QStringList curva{
            QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        QString e = openssl(
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + curva +
            QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=CA propia"), QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign"),
                        QStringLiteral("-keyout"), caClave, QStringLiteral("-out"), ca});
        QVERIFY2(e.isEmpty(), qPrintable(e));
        e = openssl(QStringList{QStringLiteral("req")} + curva +
                    QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                QStringLiteral("-keyout"), clave, QStringLiteral("-out"),
                                peticion});
        QVERIFY2(e.isEmpty(), qPrintable(e));
        e = openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     peticion, QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), caClave,
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), extension,
                     QStringLiteral("-out"), cert});
        QVERIFY2(e.isEmpty(), qPrintable(e));

        ServidorPrueba seguro(
            {QStringLiteral("--certificado"), cert, QStringLiteral("--clave"), clave});
        QVERIFY2(seguro.enMarcha(), qPrintable(seguro.error()));
        const QString url = seguro.urlSegura(QStringLiteral("/texto?b=ip%3D192.0.2.80"));

        OpcionesDescarga conCA = rapidas();
        conCA.certificadosCA = ca;
        RegistroSucesos registro;
        auto r = obtenerIPPublicaDeLista({{url, QStringLiteral("ip=")}}, registro, true, conCA);
        QVERIFY(r.has_value());
        QCOMPARE(r->ip, QStringLiteral("192.0.2.80"));
        QCOMPARE(registro.lineas(), QStringList());

        r = obtenerIPPublicaDeLista({{url, QStringLiteral("ip=")}}, registro, true, rapidas());
        QCOMPARE(r->ip, QString());
        QCOMPARE(registro.lineas().size(), 1);
        QVERIFY2(registro.lineas().first().contains(QStringLiteral("certificate")),
                 qPrintable(registro.lineas().first()));

        OpcionesDescarga sinFichero = rapidas();
        sinFichero.certificadosCA = d.filePath(QStringLiteral("no-existe.pem"));
        const ResultadoDescarga f = descargarPagina(url, sinFichero);
        QVERIFY(!f.correcto);
        QVERIFY2(f.mensajeError.startsWith(QStringLiteral("No se puede leer el certificado CA \"") +
                                           sinFichero.certificadosCA),
                 qPrintable(f.mensajeError));
    }

    // The list in the settings file: a fresh install gets the fallback pages; a file whose
    // first page was set has only the pages it lists; what is written reads back the same,
    // trailing blanks of the search texts included.
    void listaEnElFichero() {
        QTemporaryDir d;
        QVERIFY(d.isValid());
        FicheroIni ini(d.filePath(QStringLiteral("p.ini")));
        QList<PaginaIP> leidas = leerPaginasIP(ini);
        QCOMPARE(leidas.size(), paginasIPReserva + 1);
        QCOMPARE(leidas.first().web, paginaIPPorDefecto());
        QCOMPARE(leidas.first().texto, textoIPPorDefecto());
        const QList<PaginaIP> reserva = paginasIPReservaPorDefecto();
        QVERIFY(reserva.size() == paginasIPReserva);
        int conWeb = 0;
        for (int i = 1; i <= paginasIPReserva; ++i) {
            QCOMPARE(leidas[i].web, reserva[i - 1].web);
            QCOMPARE(leidas[i].texto, QString());
            if (!leidas[i].web.isEmpty()) {
                ++conWeb;
                QVERIFY2(leidas[i].web.startsWith(QStringLiteral("https://")),
                         qPrintable(leidas[i].web));
            }
        }
        QVERIFY(conWeb >= 2);

        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          QStringLiteral("http://127.0.0.1/mi"));
        leidas = leerPaginasIP(ini);
        for (int i = 1; i <= paginasIPReserva; ++i) {
            QCOMPARE(leidas[i].web, QString());
        }

        const QList<PaginaIP> escritas{
            {QStringLiteral("http://127.0.0.1/a"), QStringLiteral("Su IP: ")},
            {QStringLiteral("http://127.0.0.1/b"), QString()},
            {QString(), QString()},
            {QStringLiteral("http://127.0.0.1/d"), QStringLiteral("IP ")}};
        escribirPaginasIP(ini, escritas);
        QCOMPARE(ini.leerTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar 4")),
                 QStringLiteral("IP -"));
        leidas = leerPaginasIP(ini);
        QCOMPARE(leidas.size(), paginasIPReserva + 1);
        for (int i = 0; i < escritas.size(); ++i) {
            QCOMPARE(leidas[i].web, escritas[i].web);
            QCOMPARE(leidas[i].texto, escritas[i].texto);
        }
        QCOMPARE(leidas[4].web, QString());

        DatosConfiguracion c;
        leerConfiguracion(ini, RutasPrograma::para(d.filePath(QStringLiteral("p"))), c);
        const QList<PaginaIP> enOrden = c.paginasIP();
        QCOMPARE(enOrden.size(), 3);
        QCOMPARE(enOrden[0].web, QStringLiteral("http://127.0.0.1/a"));
        QCOMPARE(enOrden[0].texto, QStringLiteral("Su IP: "));
        QCOMPARE(enOrden[1].web, QStringLiteral("http://127.0.0.1/b"));
        QCOMPARE(enOrden[2].web, QStringLiteral("http://127.0.0.1/d"));
        QCOMPARE(enOrden[2].texto, QStringLiteral("IP "));
    }
};

QTEST_GUILESS_MAIN(PruebaPaginasIP)
#include "tst_paginas_ip.moc"
