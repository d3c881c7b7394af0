// The public-IP lookup: the extraction from the page and the GET against local HTTP servers.
#include "Configuracion.h"
#include "EspacioPropio.h"
#include "ObtenerIPPublica.h"
#include "RegistroSucesos.h"
#include "ServidorPrueba.h"
#include "Soporte.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

namespace {

// Bytes of a literal, embedded zero bytes included.
template <qsizetype N> QByteArray bytes(const char (&s)[N]) {
    return QByteArray(s, N - 1);
}

// A loopback port on which nothing listens.
quint16 puertoCerrado() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

// The body of the server's /grande route: numbered lines of ten bytes, cut at n bytes.
QByteArray lineasGrandes(qsizetype n) {
    QByteArray r;
    r.reserve(n + 10);
    for (int i = 0; r.size() < n; ++i) {
        r += QByteArray::number(i).rightJustified(9, '0') + '\n';
    }
    r.truncate(n);
    return r;
}

// Sets an environment variable for the life of the object.
class VariableEntorno {
public:
    VariableEntorno(const char* nombre, const QByteArray& valor)
        : nombre_(nombre), habia_(qEnvironmentVariableIsSet(nombre)), antes_(qgetenv(nombre)) {
        qputenv(nombre, valor);
    }
    ~VariableEntorno() {
        if (habia_) {
            qputenv(nombre_, antes_);
        } else {
            qunsetenv(nombre_);
        }
    }

private:
    const char* nombre_;
    bool habia_;
    QByteArray antes_;
};

// Answers every request with a page whose line "ip=" gives the address the request came from.
class ServidorEco : public QTcpServer {
public:
    ServidorEco() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    QString cliente = s->peerAddress().toString();
                    if (s->peerAddress().protocol() == QAbstractSocket::IPv6Protocol &&
                        s->peerAddress().toIPv4Address() == 0) {
                        cliente = QStringLiteral("[") + cliente + QStringLiteral("]");
                    }
                    const QByteArray cuerpo = "fl=1\nip=" + cliente.toLatin1() + "\nts=0\n";
                    s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(cuerpo.size()) + "\r\n\r\n" + cuerpo);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

class PruebaObtenerIP : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void extraccion_data();
    void extraccion();

    void paginaConDireccion_data();
    void paginaConDireccion();
    void estadosHTTP_data();
    void estadosHTTP();
    void errorRegistrado_data();
    void errorRegistrado();
    void estadoConControles();
    void errorTransporte_data();
    void errorTransporte();
    void servidorMudo();
    void direccionDemasiadoLarga_data();
    void direccionDemasiadoLarga();
    void cuerpoGrande_data();
    void cuerpoGrande();
    void httpsVerificado();
    void soloIPv4();
    void servidorDeNombresMudo();
    void sinLibcurl();
    void enSegundoPlanoElBucleSigue();

private:
    QTemporaryDir carpeta_;
    std::unique_ptr<ServidorPrueba> servidor_;
};

void PruebaObtenerIP::initTestCase() {
    QVERIFY(carpeta_.isValid());
    QFile pagina(carpeta_.filePath(QStringLiteral("ip.html")));
    QVERIFY(pagina.open(QIODevice::WriteOnly));
    pagina.write("<html><body>\r\n<p>Conexi\xf3n desde: 198.51.100.7</p>\r\n"
                 "<p>Hola. Su IP: 203.0.113.45 (conexi\xf3n)</p>\r\n</body></html>\r\n");
    pagina.close();

    servidor_ =
        std::make_unique<ServidorPrueba>(QStringList{QStringLiteral("--carpeta"), carpeta_.path()});
    QVERIFY2(servidor_->enMarcha(), qPrintable(servidor_->error()));
}

void PruebaObtenerIP::extraccion_data() {
    QTest::addColumn<QByteArray>("pagina");
    QTest::addColumn<QString>("textoBuscar");
    QTest::addColumn<QString>("esperado");

    const QString suIP = QStringLiteral("Su IP: ");
    const QString ip = QStringLiteral("203.0.113.45");

    QTest::newRow("ejemplo con acento cp1252")
        << bytes("Hola. Su IP: 203.0.113.45 (conexi\xf3n)") << suIP << ip;
    QTest::newRow("seguida de etiqueta HTML") << bytes("<b>Su IP: 203.0.113.45</b>") << suIP << ip;
    QTest::newRow("la primera línea que coincide decide")
        << bytes("x\nSu IP: desconocida\nSu IP: 10.0.0.1\n") << suIP << QString();
    QTest::newRow("cuenta la primera aparición en la línea")
        << bytes("Su IP: Su IP: 10.0.0.1") << suIP << QString();
    QTest::newRow("dos apariciones con cifras")
        << bytes("Su IP: 1.1.1.1 y Su IP: 2.2.2.2") << suIP << QStringLiteral("1.1.1.1");
    QTest::newRow("sin blanco tras los dos puntos")
        << bytes("Su IP:203.0.113.45") << suIP << QString();
    QTest::newRow("texto que perdió su blanco final")
        << bytes("Su IP: 203.0.113.45") << QStringLiteral("Su IP:") << QString();
    QTest::newRow("distingue mayúsculas") << bytes("su ip: 203.0.113.45") << suIP << QString();
    QTest::newRow("cinco grupos") << bytes("Su IP: 1.2.3.4.5") << suIP
                                  << QStringLiteral("1.2.3.4.5");
    QTest::newRow("grupo de más de 255")
        << bytes("Su IP: 999.1.1.1") << suIP << QStringLiteral("999.1.1.1");
    QTest::newRow("solo puntos") << bytes("Su IP: ....") << suIP << QStringLiteral("....");
    QTest::newRow("página vacía") << QByteArray() << suIP << QString();
    QTest::newRow("texto a buscar vacío") << bytes("Su IP: 203.0.113.45") << QString() << QString();
    QTest::newRow("texto al final de la línea")
        << bytes("Su IP: \r\n203.0.113.45\r\n") << suIP << QString();
    QTest::newRow("texto al final de la página") << bytes("x\nSu IP: ") << suIP << QString();
    QTest::newRow("cero antes de la coincidencia")
        << bytes("hola\0Su IP: 203.0.113.45") << suIP << QString();
    QTest::newRow("cero dentro de la dirección")
        << bytes("Su IP: 203.0\0.113.45") << suIP << QStringLiteral("203.0");
    QTest::newRow("cero tras la dirección") << bytes("Su IP: 203.0.113.45\0 9") << suIP << ip;
    QTest::newRow("líneas acabadas en CR") << bytes("a\rb\rSu IP: 203.0.113.45\r7\r") << suIP << ip;
    QTest::newRow("líneas acabadas en LF") << bytes("a\nb\nSu IP: 203.0.113.45\n7\n") << suIP << ip;
    QTest::newRow("líneas acabadas en CRLF")
        << bytes("a\r\nb\r\nSu IP: 203.0.113.45\r\n7\r\n") << suIP << ip;
    QTest::newRow("última línea sin fin") << bytes("a\r\nb\r\nSu IP: 203.0.113.45") << suIP << ip;
    QTest::newRow("la búsqueda no cruza un fin de línea")
        << bytes("Su IP:\n 203.0.113.45") << QStringLiteral("Su IP:\n ") << QString();
    QTest::newRow("texto con acento en cp1252")
        << bytes("Direcci\xf3n: 198.51.100.7") << QStringLiteral("Dirección: ")
        << QStringLiteral("198.51.100.7");
    QTest::newRow("acento en UTF-8 no coincide")
        << bytes("Direcci\xc3\xb3n: 198.51.100.7") << QStringLiteral("Dirección: ") << QString();
    QTest::newRow("página por defecto, texto por defecto")
        << bytes("fl=27f\nh=www.cloudflare.com\nip=203.0.113.45\nts=1765800000.1\n")
        << DatosConfiguracion().obtenerIPTexto << ip;
    QTest::newRow("euro en cp1252") << bytes("IP \x80: 198.51.100.7") << QStringLiteral("IP €: ")
                                    << QStringLiteral("198.51.100.7");
}

void PruebaObtenerIP::extraccion() {
    QFETCH(QByteArray, pagina);
    QFETCH(QString, textoBuscar);
    QFETCH(QString, esperado);
    QCOMPARE(extraerIP(pagina, textoBuscar), esperado);
}

void PruebaObtenerIP::paginaConDireccion_data() {
    QTest::addColumn<QString>("textoBuscar");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("Su IP") << QStringLiteral("Su IP: ") << QStringLiteral("203.0.113.45");
    QTest::newRow("texto con acento")
        << QStringLiteral("Conexión desde: ") << QStringLiteral("198.51.100.7");
}

void PruebaObtenerIP::paginaConDireccion() {
    QFETCH(QString, textoBuscar);
    QFETCH(QString, esperado);
    // A proxy from the environment would make the GET fail: the lookup must not use one.
    const QByteArray proxy =
        QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(puertoCerrado());
    VariableEntorno http("http_proxy", proxy);
    VariableEntorno todos("all_proxy", proxy);

    RegistroSucesos registro;
    const QString ip = obtenerIPPublica(servidor_->url(QStringLiteral("/pagina?f=ip.html")),
                                        textoBuscar, registro, true);
    QCOMPARE(ip, esperado);
    QCOMPARE(registro.lineas(), QStringList());
}

// A run of digits and dots longer than any IPv4 address is a failed lookup; with the log on, one
// line says so and shows only its start.
void PruebaObtenerIP::direccionDemasiadoLarga_data() {
    QTest::addColumn<QByteArray>("valor");
    QTest::addColumn<bool>("guardarLog");
    QTest::addColumn<bool>("valida");
    QTest::newRow("15 caracteres") << QByteArray("255.255.255.255") << true << true;
    QTest::newRow("16 caracteres") << QByteArray("1234567890123456") << true << false;
    QTest::newRow("5000 cifras") << QByteArray(5000, '7') << true << false;
    QTest::newRow("1 MB de cifras y puntos")
        << QByteArray(1 << 20, '.').replace("..", "1.") << true << false;
    QTest::newRow("5000 cifras sin log") << QByteArray(5000, '7') << false << false;
}

void PruebaObtenerIP::direccionDemasiadoLarga() {
    QFETCH(QByteArray, valor);
    QFETCH(bool, guardarLog);
    QFETCH(bool, valida);
    QFile pagina(carpeta_.filePath(QStringLiteral("larga.html")));
    QVERIFY(pagina.open(QIODevice::WriteOnly | QIODevice::Truncate));
    pagina.write("<p>Su IP: " + valor + "</p>\r\n");
    pagina.close();
    const QString url = servidor_->url(QStringLiteral("/pagina?f=larga.html"));
    RegistroSucesos registro;
    const QString ip = obtenerIPPublica(url, QStringLiteral("Su IP: "), registro, guardarLog);
    QCOMPARE(ip, valida ? QString::fromLatin1(valor) : QString());
    const QStringList lineas = registro.lineas();
    if (valida || !guardarLog) {
        QCOMPARE(lineas, QStringList());
        return;
    }
    QCOMPARE(lineas.size(), 1);
    const QString& l = lineas.first();
    QVERIFY2(l.contains(QStringLiteral(" Error al obtener IP de ") + url), qPrintable(l));
    QVERIFY2(l.contains(QStringLiteral("[EIPNoValida]")), qPrintable(l));
    QVERIFY2(l.contains(QString::fromLatin1(valor.left(16))), qPrintable(l));
    QVERIFY2(l.size() < RegistroSucesos::maximoMensaje + 40, qPrintable(QString::number(l.size())));
}

void PruebaObtenerIP::estadosHTTP_data() {
    QTest::addColumn<QString>("ruta");
    QTest::addColumn<bool>("correcto");
    QTest::addColumn<QByteArray>("cuerpo");
    QTest::addColumn<QString>("mensaje");

    QTest::newRow("200") << QStringLiteral("/texto?b=Su%20IP%3A%201.2.3.4%0D%0A") << true
                         << bytes("Su IP: 1.2.3.4\r\n") << QString();
    QTest::newRow("204 sin cuerpo")
        << QStringLiteral("/texto?c=204") << true << QByteArray() << QString();
    QTest::newRow("302") << QStringLiteral("/302") << false << QByteArray()
                         << QStringLiteral("HTTP/1.1 302 Found");
    QTest::newRow("301") << QStringLiteral("/texto?c=301&b=Su%20IP%3A%201.2.3.4") << false
                         << QByteArray() << QStringLiteral("HTTP/1.1 301 Moved Permanently");
    QTest::newRow("404") << QStringLiteral("/404") << false << QByteArray()
                         << QStringLiteral("HTTP/1.1 404 Not Found");
    QTest::newRow("500") << QStringLiteral("/texto?c=500&b=Su%20IP%3A%201.2.3.4") << false
                         << QByteArray() << QStringLiteral("HTTP/1.1 500 Internal Server Error");
}

void PruebaObtenerIP::estadosHTTP() {
    QFETCH(QString, ruta);
    QFETCH(bool, correcto);
    QFETCH(QByteArray, cuerpo);
    QFETCH(QString, mensaje);

    const ResultadoDescarga r = descargarPagina(servidor_->url(ruta));
    QCOMPARE(r.correcto, correcto);
    if (correcto) {
        QCOMPARE(r.cuerpo, cuerpo);
        QVERIFY(r.claseError.isEmpty());
    } else {
        QCOMPARE(r.claseError, QStringLiteral("EErrorProtocoloHTTP"));
        QCOMPARE(r.mensajeError, mensaje);
    }
}

void PruebaObtenerIP::errorRegistrado_data() {
    QTest::addColumn<QString>("ruta");
    QTest::addColumn<bool>("guardarLog");
    QTest::addColumn<QString>("estado");
    QTest::newRow("404 con log") << QStringLiteral("/404") << true
                                 << QStringLiteral("HTTP/1.1 404 Not Found");
    QTest::newRow("404 sin log") << QStringLiteral("/404") << false << QString();
    QTest::newRow("302 con log") << QStringLiteral("/302") << true
                                 << QStringLiteral("HTTP/1.1 302 Found");
    QTest::newRow("302 sin log") << QStringLiteral("/302") << false << QString();
}

void PruebaObtenerIP::errorRegistrado() {
    QFETCH(QString, ruta);
    QFETCH(bool, guardarLog);
    QFETCH(QString, estado);

    // Both bodies, and the redirect's target, hold "Su IP: <address>": none may be read.
    RegistroSucesos registro;
    const QString url = servidor_->url(ruta);
    QCOMPARE(obtenerIPPublica(url, QStringLiteral("Su IP: "), registro, guardarLog), QString());
    const QStringList lineas = registro.lineas();
    if (!guardarLog) {
        QCOMPARE(lineas, QStringList());
        return;
    }
    QCOMPARE(lineas.size(), 1);
    const QString mensaje = QStringLiteral(" Error al obtener IP de ") + url +
                            QStringLiteral(": [EErrorProtocoloHTTP] ") + estado;
    QVERIFY2(lineas.first().endsWith(mensaje), qPrintable(lineas.first()));
    QVERIFY(lineas.first().size() > mensaje.size()); // time stamp in front
}

// A hostile page's status line carries a terminal's escape sequences (a window title ended by
// BEL, a screen clear): they reach "log.txt" as \xNN text, never as the raw bytes.
void PruebaObtenerIP::estadoConControles() {
    RegistroSucesos registro;
    const QString url =
        servidor_->url(QStringLiteral("/texto?b=x&c=500&m=%1B%5D0%3Bvictima%07Fallo%1B%5B2J%7F"));
    QCOMPARE(obtenerIPPublica(url, QStringLiteral("Su IP: "), registro, true), QString());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ruta = dir.filePath(QStringLiteral("log.txt"));
    registro.escribirFichero(ruta);
    const QByteArray fichero = soporte::leerBytes(ruta);
    QVERIFY2(fichero.contains("[EErrorProtocoloHTTP] HTTP/1.1 500 \\x1B]0;victima\\x07Fallo"
                              "\\x1B[2J\\x7F\r\n"),
             fichero.constData());
    for (const char c : fichero) {
        const auto u = static_cast<unsigned char>(c);
        QVERIFY2((u >= 0x20 && u != 0x7F) || c == '\r' || c == '\n',
                 qPrintable(QString::number(u)));
    }
}

void PruebaObtenerIP::errorTransporte_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("motivo"); // Spanish, libcurl's detail after it
    const quint16 cerrado = puertoCerrado();
    QVERIFY(cerrado != 0);
    QTest::newRow("puerto cerrado") << QStringLiteral("http://127.0.0.1:%1/ip.php").arg(cerrado)
                                    << QStringLiteral("No se pudo conectar con el servidor (");
    QTest::newRow("esquema que no es HTTP")
        << QStringLiteral("file:///etc/hostname") << QStringLiteral("Protocolo no admitido (");
    QTest::newRow("dirección mal formada")
        << QStringLiteral("http://[127.0.0.1/ip.php") << QStringLiteral("Dirección mal formada (");
}

void PruebaObtenerIP::errorTransporte() {
    QFETCH(QString, url);
    QFETCH(QString, motivo);
    RegistroSucesos registro;
    QElapsedTimer reloj;
    reloj.start();
    QCOMPARE(obtenerIPPublica(url, QStringLiteral("Su IP: "), registro, true), QString());
    QVERIFY2(reloj.elapsed() < 3000, qPrintable(QString::number(reloj.elapsed())));

    QCOMPARE(registro.lineas().size(), 1);
    const QString prefijo = QStringLiteral(" Error al obtener IP de ") + url +
                            QStringLiteral(": [EErrorConexionHTTP] ");
    const QString linea = registro.lineas().first();
    QVERIFY2(linea.contains(prefijo), qPrintable(linea));
    QVERIFY2(linea.contains(prefijo + motivo), qPrintable(linea));
    QVERIFY2(!linea.endsWith(prefijo + motivo), "sin el detalle de libcurl");
}

void PruebaObtenerIP::servidorMudo() {
    OpcionesDescarga opciones;
    opciones.msConexion = 1000;
    opciones.msTotal = 1500;
    RegistroSucesos registro;
    QElapsedTimer reloj;
    reloj.start();
    const QString url = servidor_->url(QStringLiteral("/silencio"));
    QCOMPARE(obtenerIPPublica(url, QStringLiteral("Su IP: "), registro, true, opciones), QString());
    const qint64 ms = reloj.elapsed();
    QVERIFY2(ms >= opciones.msTotal - 100 && ms < opciones.msTotal + 2000,
             qPrintable(QString::number(ms)));
    QCOMPARE(registro.lineas().size(), 1);
    const QString linea = registro.lineas().first();
    QVERIFY2(linea.contains(QStringLiteral("[EErrorConexionHTTP] ")), qPrintable(linea));
    QVERIFY2(linea.contains(QStringLiteral("[EErrorConexionHTTP] Tiempo de espera agotado (")),
             qPrintable(linea));
    QVERIFY2(linea.contains(QStringLiteral("timed out")), qPrintable(linea));
}

void PruebaObtenerIP::cuerpoGrande_data() {
    QTest::addColumn<qsizetype>("tamano");
    QTest::addColumn<qsizetype>("maximo");
    QTest::newRow("cortado") << qsizetype(8 << 20) << qsizetype(100000);
    QTest::newRow("cortado a mitad de un bloque") << qsizetype(8 << 20) << qsizetype(12345);
    QTest::newRow("justo el máximo") << qsizetype(65536) << qsizetype(65536);
    QTest::newRow("cabe entero") << qsizetype(300000) << qsizetype(1 << 20);
    QTest::newRow("máximo cero") << qsizetype(1000) << qsizetype(0);
}

void PruebaObtenerIP::cuerpoGrande() {
    QFETCH(qsizetype, tamano);
    QFETCH(qsizetype, maximo);
    OpcionesDescarga opciones;
    opciones.maximoBytes = maximo;
    const ResultadoDescarga r =
        descargarPagina(servidor_->url(QStringLiteral("/grande?n=%1").arg(tamano)), opciones);
    QVERIFY2(r.correcto, qPrintable(r.claseError + QLatin1Char(' ') + r.mensajeError));
    QCOMPARE(r.cuerpo.size(), qMin(tamano, maximo));
    QVERIFY(r.cuerpo == lineasGrandes(qMin(tamano, maximo)));
}

void PruebaObtenerIP::httpsVerificado() {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        QSKIP("openssl no está instalado");
    }
    QTemporaryDir carpeta;
    QVERIFY(carpeta.isValid());
    const QString certificado = carpeta.filePath(QStringLiteral("cert.pem"));
    const QString clave = carpeta.filePath(QStringLiteral("clave.pem"));
    QProcess generar;
    generar.start(openssl,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), clave,
                   QStringLiteral("-out"), certificado});
    QVERIFY(generar.waitForFinished(30000));
    QVERIFY2(generar.exitCode() == 0, generar.readAllStandardError().constData());

    ServidorPrueba seguro(
        {QStringLiteral("--certificado"), certificado, QStringLiteral("--clave"), clave});
    QVERIFY2(seguro.enMarcha(), qPrintable(seguro.error()));
    const QString url = seguro.urlSegura(QStringLiteral("/texto?b=Su%20IP%3A%20192.0.2.8"));

    // Trusted through the given CA file: the page arrives.
    OpcionesDescarga confiando;
    confiando.certificadosCA = certificado;
    RegistroSucesos registro;
    QCOMPARE(obtenerIPPublica(url, QStringLiteral("Su IP: "), registro, true, confiando),
             QStringLiteral("192.0.2.8"));
    QCOMPARE(registro.lineas(), QStringList());

    // With the system's CA bundle the self-signed certificate is refused.
    const ResultadoDescarga r = descargarPagina(url);
    QVERIFY(!r.correcto);
    QCOMPARE(r.claseError, QStringLiteral("EErrorConexionHTTP"));
    QVERIFY2(r.mensajeError.contains(QStringLiteral("certificate")), qPrintable(r.mensajeError));
}

// A name with an address of each family, served on both: the lookup reaches the IPv4 one.
void PruebaObtenerIP::soloIPv4() {
    if (!soporte::enEspacioPropio()) {
        const auto r = soporte::ejecutarEnEspacioPropio(
            {{QStringLiteral("/etc/hosts"), QByteArray("127.0.0.1 localhost\n"
                                                       "::1 pellumbra-doble\n"
                                                       "127.0.0.1 pellumbra-doble\n")}});
        if (r.rechazado) {
            QSKIP(qPrintable(r.motivo));
        }
        QVERIFY2(r.codigo == 0, r.salida.constData());
        return;
    }
    ServidorEco v6;
    if (!v6.listen(QHostAddress::LocalHostIPv6, 0)) {
        QSKIP("::1 no está disponible");
    }
    ServidorEco v4;
    QVERIFY2(v4.listen(QHostAddress::LocalHost, v6.serverPort()), "puerto ocupado en 127.0.0.1");
    const QString url = QStringLiteral("http://pellumbra-doble:%1/").arg(v4.serverPort());
    RegistroSucesos registro;
    // The servers answer from this thread's event loop, which the background lookup keeps going.
    const auto ip = obtenerIPPublicaEnSegundoPlano(url, QStringLiteral("ip="), registro, true);
    QCOMPARE(ip, std::optional<QString>(QStringLiteral("127.0.0.1")));
    QCOMPARE(registro.lineas(), QStringList());
}

// A name server that never answers: the lookup ends within its time-out all the same, both
// directly and in the background, and the background one leaves the event loop running.
void PruebaObtenerIP::servidorDeNombresMudo() {
    if (!soporte::enEspacioPropio()) {
        const auto r = soporte::ejecutarEnEspacioPropio(
            {{QStringLiteral("/etc/resolv.conf"),
              QByteArray("nameserver 127.0.0.2\noptions timeout:5 attempts:3\n")}});
        if (r.rechazado) {
            QSKIP(qPrintable(r.motivo));
        }
        QVERIFY2(r.codigo == 0, r.salida.constData());
        return;
    }
    QUdpSocket mudo; // reads nothing, answers nothing
    QVERIFY(mudo.bind(QHostAddress(QStringLiteral("127.0.0.2")), 53));
    OpcionesDescarga opciones;
    opciones.msConexion = 1000;
    opciones.msTotal = 1500;
    opciones.msMargen = 1000;
    const QString url = QStringLiteral("http://ip.pellumbra.invalid/");

    QElapsedTimer reloj;
    reloj.start();
    RegistroSucesos directo;
    QCOMPARE(obtenerIPPublica(url, QStringLiteral("ip="), directo, true, opciones), QString());
    qint64 ms = reloj.elapsed();
    QVERIFY2(ms < opciones.msTotal + 1000, qPrintable(QString::number(ms)));
    QCOMPARE(directo.lineas().size(), 1);
    QVERIFY2(directo.lineas().first().contains(QStringLiteral("[EErrorConexionHTTP] ")),
             qPrintable(directo.lineas().first()));
    // The query did reach the silent server.
    QVERIFY(mudo.hasPendingDatagrams());

    int tics = 0;
    QTimer latido;
    connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
    latido.start(50);
    reloj.restart();
    RegistroSucesos enFondo;
    const auto ip =
        obtenerIPPublicaEnSegundoPlano(url, QStringLiteral("ip="), enFondo, true, opciones);
    ms = reloj.elapsed();
    QCOMPARE(ip, std::optional<QString>(QString()));
    QVERIFY2(ms < opciones.msTotal + opciones.msMargen + 500, qPrintable(QString::number(ms)));
    QVERIFY2(tics >= 10, qPrintable(QString::number(tics)));
    QCOMPARE(enFondo.lineas().size(), 1);
}

// A server that never answers: the background lookup keeps the event loop going and ends at
// its time-out with the error logged as the direct one logs it.
void PruebaObtenerIP::enSegundoPlanoElBucleSigue() {
    OpcionesDescarga opciones;
    opciones.msConexion = 1000;
    opciones.msTotal = 1500;
    int tics = 0;
    QTimer latido;
    connect(&latido, &QTimer::timeout, this, [&] { ++tics; });
    latido.start(50);
    RegistroSucesos registro;
    QElapsedTimer reloj;
    reloj.start();
    const auto ip =
        obtenerIPPublicaEnSegundoPlano(servidor_->url(QStringLiteral("/silencio")),
                                       QStringLiteral("Su IP: "), registro, true, opciones);
    const qint64 ms = reloj.elapsed();
    QCOMPARE(ip, std::optional<QString>(QString()));
    QVERIFY2(ms >= opciones.msTotal - 100 && ms < opciones.msTotal + opciones.msMargen + 500,
             qPrintable(QString::number(ms)));
    QVERIFY2(tics >= 15, qPrintable(QString::number(tics)));
    QCOMPARE(registro.lineas().size(), 1);
    QVERIFY2(registro.lineas().first().contains(QStringLiteral("timed out")),
             qPrintable(registro.lineas().first()));

    // The page of a server that answers arrives the same way.
    const auto bien =
        obtenerIPPublicaEnSegundoPlano(servidor_->url(QStringLiteral("/pagina?f=ip.html")),
                                       QStringLiteral("Su IP: "), registro, true);
    QCOMPARE(bien, std::optional<QString>(QStringLiteral("203.0.113.45")));
}

QTEST_GUILESS_MAIN(PruebaObtenerIP)
#include "tst_obtenerip.moc"

// libcurl is opened at the first lookup: when it cannot be loaded, the lookup fails with the
// library's name and the loader's reason in its log line, and nothing crashes.
void PruebaObtenerIP::sinLibcurl() {
    if (!soporte::enEspacioPropio()) {
        const QString curl = soporte::rutaBiblioteca("libcurl.so.4");
        QVERIFY2(!curl.isEmpty(), "libcurl.so.4 no está instalada");
        const auto r =
            soporte::ejecutarEnEspacioPropio({{curl, QByteArray("no es una biblioteca")}});
        if (r.rechazado) {
            QSKIP(qPrintable(r.motivo));
        }
        QVERIFY2(r.codigo == 0, r.salida.constData());
        return;
    }
    ServidorEco eco;
    QVERIFY(eco.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(eco.serverPort());
    const ResultadoDescarga r = descargarPagina(url);
    QVERIFY(!r.correcto);
    QCOMPARE(r.claseError, QStringLiteral("EErrorConexionHTTP"));
    QVERIFY2(r.mensajeError.startsWith(
                 QStringLiteral("No se puede cargar la biblioteca libcurl.so.4: ")),
             qPrintable(r.mensajeError));
    RegistroSucesos registro;
    QCOMPARE(obtenerIPPublicaEnSegundoPlano(url, QStringLiteral("ip="), registro, true),
             std::optional<QString>(QString()));
    QCOMPARE(registro.lineas().size(), 1);
    QVERIFY2(registro.lineas().first().contains(QStringLiteral(
                 "[EErrorConexionHTTP] No se puede cargar la biblioteca libcurl.so.4")),
             qPrintable(registro.lineas().first()));
}
