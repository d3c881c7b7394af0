#include "ObtenerIPPublica.h"

#include "BibliotecaDiferida.h"
#include "EsperaSegundoPlano.h"
#include "RegistroSucesos.h"
#include "Texto.h"

#include <QFile>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace {

const QString claseConexion = QStringLiteral("EErrorConexionHTTP");
const QString claseProtocolo = QStringLiteral("EErrorProtocoloHTTP");

void iniciarCurl() {
    static std::once_flag hecho;
    std::call_once(hecho, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct LiberarCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, LiberarCurl>;

// What the callbacks collect during one transfer.
struct Recepcion {
    QByteArray* cuerpo = nullptr;
    qsizetype maximo = 0;
    bool cortado = false;
    QByteArray lineaEstado; // the last "HTTP/..." status line received
};

size_t recibirCuerpo(char* datos, size_t, size_t n, void* usuario) {
    auto* r = static_cast<Recepcion*>(usuario);
    try {
        const qsizetype cabe = qMax<qsizetype>(0, r->maximo - r->cuerpo->size());
        if (static_cast<qsizetype>(n) > cabe) {
            // The page is long enough: keep what fits and end the transfer here.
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

size_t recibirCabecera(char* datos, size_t, size_t n, void* usuario) {
    auto* r = static_cast<Recepcion*>(usuario);
    try {
        const std::string_view linea(datos, n);
        if (linea.starts_with("HTTP/")) {
            r->lineaEstado = QByteArray(datos, static_cast<qsizetype>(n)).trimmed();
        }
        return n;
    } catch (...) {
        return 0;
    }
}

// The reason of a failed transfer in Spanish, for the errors a lookup meets; libcurl's own
// detail follows in parentheses.
QString motivoCurl(CURLcode codigo) {
    switch (codigo) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("No se pudo resolver el nombre del servidor");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("No se pudo resolver el nombre del proxy");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("No se pudo conectar con el servidor");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Tiempo de espera agotado");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("Protocolo no admitido");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("Dirección mal formada");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("El certificado del servidor no es válido");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Error al establecer la conexión segura");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("El servidor no respondió nada");
    case CURLE_SEND_ERROR:
        return QStringLiteral("Error al enviar la petición");
    case CURLE_RECV_ERROR:
        return QStringLiteral("Error al recibir la respuesta");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("Respuesta del servidor no válida");
    default:
        return QStringLiteral("Error de la conexión HTTP");
    }
}

ResultadoDescarga fallo(const QString& clase, const QString& mensaje) {
    ResultadoDescarga r;
    r.claseError = clase;
    r.mensajeError = mensaje;
    return r;
}

} // namespace

ResultadoDescarga descargarPagina(const QString& url, const OpcionesDescarga& opciones) {
    iniciarCurl();
    // Declared before the handle, so that they outlive it.
    ResultadoDescarga resultado;
    Recepcion recepcion;
    recepcion.cuerpo = &resultado.cuerpo;
    recepcion.maximo = opciones.maximoBytes;
    char bufferError[CURL_ERROR_SIZE] = {};

    QString sinBiblioteca;
    if (!bibliotecaCurl().abrir(&sinBiblioteca)) {
        return fallo(claseConexion, sinBiblioteca);
    }
    Curl curl(curl_easy_init());
    if (!curl) {
        return fallo(claseConexion, QStringLiteral("No se pudo crear el cliente HTTP"));
    }
    CURL* c = curl.get();
    const QByteArray direccion = url.toUtf8();
    const QByteArray ca = QFile::encodeName(opciones.certificadosCA);

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, bufferError);
    curl_easy_setopt(c, CURLOPT_URL, direccion.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A name server that does not answer leaves libcurl's resolver thread in the system's
    // resolver for far longer than our time-out; by default the transfer waits for that thread
    // when it ends. This lets it go instead: the thread frees its own data when it is done.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    // The program tracks the public IPv4 address: a page reached over IPv6 would show the
    // IPv6 one.
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, opciones.msConexion);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, opciones.msTotal);
    if (!ca.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibirCuerpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recepcion);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recibirCabecera);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &recepcion);

    const CURLcode codigo = curl_easy_perform(c);
    if (codigo != CURLE_OK && !(codigo == CURLE_WRITE_ERROR && recepcion.cortado)) {
        const QString detalle = bufferError[0] != '\0'
                                    ? QString::fromLocal8Bit(bufferError)
                                    : QString::fromUtf8(curl_easy_strerror(codigo));
        return fallo(claseConexion,
                     motivoCurl(codigo) + QStringLiteral(" (") + detalle + QStringLiteral(")"));
    }

    long estado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    if (estado < 200 || estado > 299) {
        const QString mensaje = recepcion.lineaEstado.isEmpty()
                                    ? QStringLiteral("HTTP %1").arg(estado)
                                    : texto::desdeAnsi(recepcion.lineaEstado);
        return fallo(claseProtocolo, mensaje);
    }
    resultado.correcto = true;
    return resultado;
}

QString extraerIP(const QByteArray& pagina, const QString& textoBuscar) {
    const QByteArray buscado = texto::aAnsi(textoBuscar);
    if (buscado.isEmpty()) {
        return {};
    }
    const std::string_view aguja(buscado.constData(), static_cast<size_t>(buscado.size()));
    std::string_view resto(pagina.constData(), static_cast<size_t>(pagina.size()));
    resto = resto.substr(0, resto.find('\0')); // a zero byte ends the page

    while (true) {
        const size_t finLinea = resto.find_first_of("\r\n");
        const std::string_view linea = resto.substr(0, finLinea);
        const size_t pos = linea.find(aguja);
        if (pos != std::string_view::npos) {
            const std::string_view tras = linea.substr(pos + aguja.size());
            size_t n = 0;
            while (n < tras.size() && ((tras[n] >= '0' && tras[n] <= '9') || tras[n] == '.')) {
                ++n;
            }
            return QString::fromLatin1(tras.data(), static_cast<qsizetype>(n));
        }
        if (finLinea == std::string_view::npos) {
            return {};
        }
        const bool crlf =
            resto[finLinea] == '\r' && finLinea + 1 < resto.size() && resto[finLinea + 1] == '\n';
        resto.remove_prefix(finLinea + (crlf ? 2 : 1));
    }
}

namespace {

QString resultadoConsulta(const ResultadoDescarga& descarga, const QString& url,
                          const QString& textoBuscar, RegistroSucesos& registro, bool guardarLog) {
    if (!descarga.correcto) {
        if (guardarLog) {
            registro.registrarSuceso(QStringLiteral(" Error al obtener IP de ") + url +
                                     QStringLiteral(": [") + descarga.claseError +
                                     QStringLiteral("] ") + descarga.mensajeError);
        }
        return {};
    }
    const QString ip = extraerIP(descarga.cuerpo, textoBuscar);
    if (ip.size() > longitudMaximaIP) {
        // No IPv4 address is that long: a failed lookup, logged with the text cut.
        if (guardarLog) {
            registro.registrarSuceso(
                QStringLiteral(" Error al obtener IP de ") + url +
                QStringLiteral(": [EIPNoValida] La página no da una dirección IPv4: ") +
                ip.left(longitudMaximaIP + 1) + QStringLiteral("…"));
        }
        return {};
    }
    return ip;
}

} // namespace

QString obtenerIPPublica(const QString& url, const QString& textoBuscar, RegistroSucesos& registro,
                         bool guardarLog, const OpcionesDescarga& opciones) {
    return resultadoConsulta(descargarPagina(url, opciones), url, textoBuscar, registro,
                             guardarLog);
}

std::optional<QString> obtenerIPPublicaEnSegundoPlano(const QString& url,
                                                      const QString& textoBuscar,
                                                      RegistroSucesos& registro, bool guardarLog,
                                                      const OpcionesDescarga& opciones) {
    const long plazo = opciones.msTotal + opciones.msMargen;
    const auto r =
        segundoPlano::ejecutar([url, opciones] { return descargarPagina(url, opciones); },
                               std::chrono::milliseconds(plazo));
    switch (r.fin) {
    case segundoPlano::Fin::Terminado:
        return resultadoConsulta(*r.valor, url, textoBuscar, registro, guardarLog);
    case segundoPlano::Fin::Agotado:
        return resultadoConsulta(
            fallo(claseConexion,
                  QStringLiteral("Tiempo de espera agotado: sin respuesta en %1 ms").arg(plazo)),
            url, textoBuscar, registro, guardarLog);
    case segundoPlano::Fin::Cancelado:
        break;
    }
    return std::nullopt;
}
