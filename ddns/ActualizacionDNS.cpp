/*
 * Sends the dynamic DNS update over HTTPS with libcurl and turns the result into the status text,
 * log lines, per-name answers and notice the caller shows. prepararActualizacion checks the
 * settings and the URL before any network use. pedirActualizacionDNS then makes the request under
 * a segundoPlano wait, and resultadoEspera with interpretar maps the way the wait ended, plus any
 * reply, onto a ResultadoActualizacionDNS. actualizarDNSDinamico returns that outcome after the
 * wait, while actualizarDNSDinamicoEnPasos hands it to a callback tied to a context object. A
 * cancelled wait gives no outcome in either case.
 */
#include "ActualizacionDNS.h"

#include "BibliotecaDiferida.h"
#include "CertificadoCA.h"
#include "EsperaSegundoPlano.h"
#include "MotivoSistema.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <variant>

namespace {

// Failures to reach the server or to set up the client use the first class; an unusable server
// text uses the second.
const QString claseConexion = QStringLiteral("EErrorConexionDNS");
const QString claseDatos = QStringLiteral("EDatosDNS");

void iniciarCurl() {
    // call_once makes the first request, from whichever thread runs it, initialise libcurl exactly
    // once.
    static std::once_flag hecho;
    std::call_once(hecho, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleter for the unique_ptr below, so every return after curl_easy_init frees the handle.
struct LiberarCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Target buffer, byte limit, and a flag set when the limit cut the body short.
struct Recepcion {
    QByteArray* cuerpo = nullptr;
    qsizetype maximo = 0;
    bool cortado = false;
};

// libcurl always passes a size of 1 to a write callback, so `n` is the byte count. Returning fewer
// bytes than offered makes libcurl stop with CURLE_WRITE_ERROR, and `cortado` marks that stop as
// intended. For example, with a limit of 4096, 4000 bytes held and a 200-byte chunk, 96 bytes are
// kept and 0 is returned. qMax keeps the room at 0 when the buffer already exceeds the limit. The
// catch stops an exception from an append from crossing libcurl's C code.
size_t recibirCuerpo(char* datos, size_t, size_t n, void* usuario) {
    auto* r = static_cast<Recepcion*>(usuario);
    try {
        const qsizetype cabe = qMax<qsizetype>(0, r->maximo - r->cuerpo->size());
        if (static_cast<qsizetype>(n) > cabe) {
            r->cuerpo->append(datos, cabe);
            r->cortado = true;
            return 0;
        }
        r->cuerpo->append(datos, static_cast<qsizetype>(n));
        return n;
    } catch (...) {
        return 0;
    }
}

ResultadoPeticionDNS fallo(const QString& clase, const QString& mensaje) {
    ResultadoPeticionDNS r;
    r.claseError = clase;
    r.mensajeError = mensaje;
    return r;
}

// A blank setting gives an empty path, meaning no certificate file of its own. A relative name is
// resolved against the program folder.
QString rutaCertificado(const QString& certificado, const QString& carpetaPrograma) {
    if (certificado.trimmed().isEmpty()) {
        return {};
    }
    return QDir(carpetaPrograma).absoluteFilePath(certificado.trimmed());
}

} // namespace

QString agenteUsuarioDNS() {
    // The version comes from the PELLUMBRA_VERSION macro set at build time.
    return QStringLiteral("Pellumbra-publica/") + QStringLiteral(PELLUMBRA_VERSION);
}

QString urlActualizacionDNS(const QString& servidor, const QStringList& nombres,
                            const QString& ip) {
    const QUrl u(QStringLiteral("https://") + servidor.trimmed(), QUrl::StrictMode);
    const QString host = u.host(QUrl::FullyEncoded);
    if (!u.isValid() || host.isEmpty() || !u.userInfo().isEmpty() || !u.path().isEmpty() ||
        u.hasQuery() || u.hasFragment() || nombres.isEmpty()) {
        return {};
    }
    QString r = QStringLiteral("https://");
    // An IPv6 host contains colons, so it is put back in brackets, as a URL requires.
    r += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (u.port() != -1) {
        r += QLatin1Char(':') + QString::number(u.port());
    }
    QStringList codificados;
    for (const QString& n : nombres) {
        codificados << QString::fromLatin1(QUrl::toPercentEncoding(n));
    }
    r += QStringLiteral("/nic/update?hostname=") + codificados.join(QLatin1Char(',')) +
         QStringLiteral("&myip=") + QString::fromLatin1(QUrl::toPercentEncoding(ip));
    return r;
}

ResultadoPeticionDNS pedirActualizacionDNS(const PeticionDNS& p, const OpcionesDescarga& o) {
    iniciarCurl();
    // Declared before the handle, so that they outlive it.
    ResultadoPeticionDNS resultado;
    Recepcion recepcion;
    recepcion.cuerpo = &resultado.cuerpo;
    recepcion.maximo = o.maximoBytes;
    char bufferError[CURL_ERROR_SIZE] = {};
    QByteArray certificados;

    const QString url = urlActualizacionDNS(p.servidor, p.nombres, p.ip);
    if (url.isEmpty()) {
        return fallo(claseDatos,
                     QStringLiteral("Servidor no válido: \"%1\"").arg(p.servidor.trimmed()));
    }
    QString sinBiblioteca;
    // The libcurl library is opened here, so a missing library is reported as a connection error
    // rather than stopping the program.
    if (!bibliotecaCurl().abrir(&sinBiblioteca)) {
        return fallo(claseConexion, sinBiblioteca);
    }
    std::unique_ptr<CURL, LiberarCurl> curl(curl_easy_init());
    if (!curl) {
        return fallo(claseConexion, QStringLiteral("No se pudo crear el cliente HTTPS"));
    }
    CURL* c = curl.get();
    QString errorCertificado;
    // Certificates of the request's own file are read into `certificados`. When that buffer is
    // filled, the general CA file below is not set.
    if (!p.certificadoCA.isEmpty() &&
        !leerCertificadosCA(c, p.certificadoCA, &certificados, &errorCertificado)) {
        return fallo(claseConexion, errorCertificado);
    }

    const QByteArray direccion = url.toUtf8();
    const QByteArray usuario = p.usuario.toUtf8();
    const QByteArray contrasena = p.contrasena.toUtf8();
    const QByteArray agente = agenteUsuarioDNS().toUtf8();
    const QByteArray ca = QFile::encodeName(o.certificadosCA);

    // The password goes only over HTTPS, and only to this server: no redirects, no proxy. The
    // update is for the IPv4 address; a provider reached over IPv6 could take that one.
    prepararGET(c, direccion, "https", o, bufferError, certificados);
    // The server's certificate chain must verify, and the certificate must name the host that was
    // connected to.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (certificados.isEmpty() && !ca.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    }
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, usuario.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, contrasena.constData());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agente.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibirCuerpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recepcion);

    const CURLcode codigo = curl_easy_perform(c);
    // A write error caused by the size limit counts as a completed transfer, kept with its cut
    // body. Any other failure is reported with libcurl's error buffer when it was filled, or with
    // the generic text of the code otherwise.
    if (codigo != CURLE_OK && !(codigo == CURLE_WRITE_ERROR && recepcion.cortado)) {
        const QString detalle = bufferError[0] != '\0'
                                    ? QString::fromLocal8Bit(bufferError).trimmed()
                                    : QString::fromUtf8(curl_easy_strerror(codigo));
        return fallo(claseConexion,
                     motivoCurl(codigo) + QStringLiteral(" (") + detalle + QStringLiteral(")"));
    }
    // The HTTP status is read only after the server answered. Judging the status and the body is
    // left to interpretarRespuestaDNS.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resultado.estadoHTTP);
    resultado.respondio = true;
    return resultado;
}

QString textoActualizandoDNS(const QString& servidor) {
    return QStringLiteral("Actualizando DNS dinámico en ") + servidor.trimmed();
}

namespace {

const QString estadoError = QStringLiteral("Error en la actualización del DNS dinámico");

void interpretar(const DatosDNSDinamico& d, const QString& servidor, const ResultadoPeticionDNS& p,
                 bool guardarLog, ResultadoActualizacionDNS& r) {
    // Every outcome that reaches this function is marked as a finished update, whether or not the
    // server answered.
    const QStringList nombres = d.listaNombres();
    r.tipo = ResultadoActualizacionDNS::Tipo::hecha;
    QStringList prueba;
    if (p.respondio) {
        r.respuestas = interpretarRespuestaDNS(p.estadoHTTP, p.cuerpo, nombres);
        for (const RespuestaNombreDNS& n : r.respuestas) {
            r.lineas << QStringLiteral(" DNS dinámico ") + n.nombre + QStringLiteral(": ") +
                            textoRespuestaDNS(n);
            prueba << n.nombre + QStringLiteral(": ") + textoRespuestaDNS(n);
        }
    } else {
        // Without a reply, each name gets a sinConexion answer carrying the error, so
        // desenlaceConjunto always sees one answer per name.
        for (const QString& n : nombres) {
            RespuestaNombreDNS x;
            x.nombre = n;
            x.codigo = CodigoDNS::sinConexion;
            x.linea = p.mensajeError;
            r.respuestas << x;
        }
        // The detailed line with the error class is logged only when guardarLog is set; the short
        // line after it is always added.
        if (guardarLog) {
            r.lineas << QStringLiteral(" Error en la conexión con ") + servidor +
                            QStringLiteral(": [") + p.claseError + QStringLiteral("] ") +
                            p.mensajeError;
        }
        r.lineas << QStringLiteral(" Error al conectar al servidor de DNS dinámico: ") + servidor;
        prueba << QStringLiteral("Sin respuesta de ") + servidor + QStringLiteral(": ") +
                      p.mensajeError;
    }
    r.desenlace = desenlaceConjunto(r.respuestas);
    switch (r.desenlace) {
    case DesenlaceDNS::correcto:
        r.estado = QStringLiteral("Actualización de DNS dinámico correcta");
        break;
    case DesenlaceDNS::definitivo: {
        r.estado = QStringLiteral("DNS dinámico detenido: revise su configuración");
        r.lineas << QStringLiteral(" El proveedor rechazó la actualización de DNS dinámico: no se "
                                   "enviarán más hasta que cambie su configuración");
        QStringList rechazos;
        // The notice lists only the names whose own outcome is definitive, not every name sent.
        for (const RespuestaNombreDNS& n : r.respuestas) {
            if (desenlace(n.codigo) == DesenlaceDNS::definitivo) {
                rechazos << n.nombre + QStringLiteral(": ") + textoRespuestaDNS(n);
            }
        }
        r.aviso = QStringLiteral("El proveedor de DNS dinámico rechazó la actualización.\n\n") +
                  rechazos.join(QLatin1Char('\n')) +
                  QStringLiteral("\n\nNo se enviarán más actualizaciones hasta que cambie la "
                                 "configuración de DNS dinámico.");
        break;
    }
    case DesenlaceDNS::reintentarTras:
        r.estado = estadoError;
        r.lineas << QStringLiteral(" La actualización de DNS dinámico se reintentará pasados %1 "
                                   "minutos")
                        .arg(segundosEsperaReintentoDNS / 60);
        break;
    case DesenlaceDNS::reintentar:
        r.estado = estadoError;
        r.lineas << QStringLiteral(
            " La actualización de DNS dinámico se reintentará en la próxima comprobación");
        break;
    }
    r.textoPrueba = prueba.join(QLatin1Char('\n'));
}

} // namespace

namespace {

// The request for `ip`, or the outcome when there is nothing to send.
std::variant<PeticionDNS, ResultadoActualizacionDNS>
prepararActualizacion(const DatosDNSDinamico& datos, const QString& ip,
                      const QString& carpetaPrograma) {
    ResultadoActualizacionDNS r;
    const QString servidor = datos.servidor.trimmed();
    // An incomplete setup returns a ready outcome, so no request is built and nothing goes to the
    // network.
    if (!datos.completo()) {
        r.estado = QStringLiteral("Faltan datos para actualizar el DNS dinámico");
        r.lineas << QStringLiteral(" Faltan datos para actualizar el DNS dinámico (servidor, "
                                   "nombres o usuario)");
        r.textoPrueba = r.estado;
        return r;
    }
    PeticionDNS p;
    p.servidor = servidor;
    p.nombres = datos.listaNombres();
    p.usuario = datos.usuario;
    p.contrasena = datos.contrasena;
    p.ip = ip;
    p.certificadoCA = rutaCertificado(datos.certificadoCA, carpetaPrograma);
    if (urlActualizacionDNS(p.servidor, p.nombres, p.ip).isEmpty()) {
        r.estado = QStringLiteral("Servidor de DNS dinámico no válido");
        r.lineas << QStringLiteral(" Servidor de DNS dinámico no válido: \"") + servidor +
                        QLatin1Char('"');
        // The test text is the log line without its leading blank.
        r.textoPrueba = r.lineas.last().trimmed();
        return r;
    }
    return p;
}

// The outcome of a request's wait; nothing when it was cancelled.
std::optional<ResultadoActualizacionDNS>
resultadoEspera(const DatosDNSDinamico& datos, segundoPlano::Fin fin,
                const std::optional<ResultadoPeticionDNS>& peticion, long plazo, bool guardarLog) {
    const QString servidor = datos.servidor.trimmed();
    ResultadoActualizacionDNS r;
    switch (fin) {
    case segundoPlano::Fin::Terminado:
        // A finished wait that still carries no value is reported as an internal connection error.
        interpretar(datos, servidor,
                    peticion ? *peticion : fallo(claseConexion, QStringLiteral("Error interno")),
                    guardarLog, r);
        return r;
    case segundoPlano::Fin::Agotado:
        interpretar(
            datos, servidor,
            fallo(claseConexion,
                  QStringLiteral("Tiempo de espera agotado: sin respuesta en %1 ms").arg(plazo)),
            guardarLog, r);
        return r;
    case segundoPlano::Fin::Cancelado:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<ResultadoActualizacionDNS> actualizarDNSDinamico(const DatosDNSDinamico& datos,
                                                               const QString& ip,
                                                               const QString& carpetaPrograma,
                                                               bool guardarLog,
                                                               const OpcionesDescarga& opciones) {
    auto preparada = prepararActualizacion(datos, ip, carpetaPrograma);
    if (auto* r = std::get_if<ResultadoActualizacionDNS>(&preparada)) {
        return std::move(*r);
    }
    const PeticionDNS p = std::get<PeticionDNS>(preparada);
    // The wait's limit is the sum of msTotal and msMargen; an expired wait is reported with that
    // figure.
    const long plazo = opciones.msTotal + opciones.msMargen;
    // The request and the options are captured by value, so the task does not refer to the
    // caller's data.
    auto espera =
        segundoPlano::ejecutar([p, opciones] { return pedirActualizacionDNS(p, opciones); },
                               std::chrono::milliseconds(plazo));
    return resultadoEspera(datos, espera.fin, espera.valor, plazo, guardarLog);
}

void actualizarDNSDinamicoEnPasos(
    const DatosDNSDinamico& datos, const QString& ip, const QString& carpetaPrograma,
    bool guardarLog, const OpcionesDescarga& opciones, QObject* contexto,
    std::function<void(std::optional<ResultadoActualizacionDNS>)> alTerminar) {
    auto preparada = prepararActualizacion(datos, ip, carpetaPrograma);
    // With nothing to send, the callback runs at once, before this function returns.
    if (auto* r = std::get_if<ResultadoActualizacionDNS>(&preparada)) {
        alTerminar(std::move(*r));
        return;
    }
    const PeticionDNS p = std::get<PeticionDNS>(preparada);
    const long plazo = opciones.msTotal + opciones.msMargen;
    segundoPlano::lanzarValor(
        [p, opciones] { return pedirActualizacionDNS(p, opciones); },
        std::chrono::milliseconds(plazo), contexto,
        [datos, plazo, guardarLog,
         alTerminar = std::move(alTerminar)](segundoPlano::Resultado<ResultadoPeticionDNS> r) {
            alTerminar(resultadoEspera(datos, r.fin, r.valor, plazo, guardarLog));
        });
}
