/*
 * Fetches a web page with libcurl over IPv4 and picks the public address out of its text, either
 * as one blocking call, as a wait on a worker thread, or over a list of pages tried in order.
 * descargarPagina prepares the handle through prepararGET, collects body and status line through
 * the two callbacks into a Recepcion, and maps every outcome to a ResultadoDescarga. extraerIP,
 * extraerIPDePagina and motivoIPNoPublica then turn the body into an address or a reason it is
 * unusable, which evaluarPagina and resultadoConsulta wrap. The list lookups share one time
 * budget, msConsulta, that plazoPaginaConsulta splits into per-page waits, and ConsultaEnPasos
 * runs the same lookup as continuations instead of waiting.
 */
#include "ObtenerIPPublica.h"

#include "BibliotecaDiferida.h"
#include "CertificadoCA.h"
#include "EsperaSegundoPlano.h"
#include "MotivoSistema.h"
#include "RegistroSucesos.h"
#include "Texto.h"

#include <QElapsedTimer>
#include <QPointer>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace {

// Error class names written in brackets in the log lines and carried in claseError; claseConexion
// covers every failure before an HTTP status, claseProtocolo a non-2xx status.
const QString claseConexion = QStringLiteral("EErrorConexionHTTP");
const QString claseProtocolo = QStringLiteral("EErrorProtocoloHTTP");

// curl_global_init is not meant to run concurrently, and lookups start on several worker threads;
// call_once makes the first caller do it and the others wait for it.
void iniciarCurl() {
    static std::once_flag hecho;
    std::call_once(hecho, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleter for the unique_ptr, so every early return in descargarPagina frees the easy handle.
struct LiberarCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, LiberarCurl>;

// What the callbacks collect during one transfer.
struct Recepcion {
    // Points into the ResultadoDescarga being filled; maximo is its byte cap and cortado records
    // that the cap, not a fault, ended the transfer.
    QByteArray* cuerpo = nullptr;
    qsizetype maximo = 0;
    bool cortado = false;
    QByteArray lineaEstado; // the last "HTTP/..." status line received
};

// libcurl documents the size argument of a write callback as always 1, so n is the byte count.
// Example: maximo 1048576, 1048000 kept, a chunk of 1000 arrives: cabe is 576, those 576 bytes are
// kept and returning 0 makes libcurl stop with CURLE_WRITE_ERROR, which descargarPagina accepts
// because cortado is set.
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

// Every header line passes here; only status lines are kept, and a later one (after an interim
// "100 Continue") replaces the earlier, so the line reported belongs to the final response.
size_t recibirCabecera(char* datos, size_t, size_t n, void* usuario) {
    auto* r = static_cast<Recepcion*>(usuario);
    try {
        const std::string_view linea(datos, n);
        if (linea.starts_with("HTTP/")) {
            r->lineaEstado = QByteArray(datos, static_cast<qsizetype>(n)).trimmed();
        }
        // Any return other than n would abort the transfer.
        return n;
    } catch (...) {
        return 0;
    }
}

ResultadoDescarga fallo(const QString& clase, const QString& mensaje) {
    ResultadoDescarga r;
    r.claseError = clase;
    r.mensajeError = mensaje;
    return r;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int pararSiAbandonado(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return segundoPlano::abandonado() ? 1 : 0;
}

} // namespace

void pararCuandoSeAbandone(void* curl) {
    CURL* c = static_cast<CURL*>(curl);
    // libcurl calls the progress callback only while NOPROGRESS is off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &pararSiAbandonado);
}

void prepararGET(void* curl, const QByteArray& url, const char* protocolos,
                 const OpcionesDescarga& o, char* bufferError, QByteArray& certificados) {
    CURL* c = static_cast<CURL*>(curl);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, bufferError);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocolos);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy string turns off any proxy, the one from environment variables included.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Without signals libcurl can run on worker threads; its time-outs then rely on the resolver
    // thread instead of an alarm.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A name server that does not answer leaves libcurl's resolver thread in the system's
    // resolver for far longer than our time-out; by default the transfer waits for that thread
    // when it ends. This lets it go instead: the thread frees its own data when it is done.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    // The program tracks the public IPv4 address: a page reached over IPv6 would show the
    // IPv6 one.
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o.msConexion);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.msTotal);
    pararCuandoSeAbandone(c);
    // With an empty buffer no CAINFO_BLOB is set and the system's store is used.
    if (!certificados.isEmpty()) {
        curl_blob blob{certificados.data(), static_cast<size_t>(certificados.size()),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
}

// Whatever fails returns correcto false with a class and a message; only a 2xx answer, whole or
// cut at maximoBytes, returns correcto true.
ResultadoDescarga descargarPagina(const QString& url, const OpcionesDescarga& opciones) {
    iniciarCurl();
    // Declared before the handle, so that they outlive it.
    ResultadoDescarga resultado;
    Recepcion recepcion;
    recepcion.cuerpo = &resultado.cuerpo;
    recepcion.maximo = opciones.maximoBytes;
    // Zeroed so that an empty first byte after the transfer means libcurl left no detail and
    // curl_easy_strerror is used instead.
    char bufferError[CURL_ERROR_SIZE] = {};
    QByteArray certificados;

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
    if (!opciones.certificadosCA.isEmpty()) {
        QString errorCertificado;
        if (!leerCertificadosCA(c, opciones.certificadosCA, &certificados, &errorCertificado)) {
            return fallo(claseConexion, errorCertificado);
        }
    }

    // direccion and certificados are locals declared before the handle's use, so the pointers
    // libcurl keeps stay valid until curl_easy_perform returns.
    prepararGET(c, direccion, "http,https", opciones, bufferError, certificados);
    // Every coding libcurl can decode is offered and decoded; a server that compresses
    // without being asked is decoded as well.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibirCuerpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recepcion);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recibirCabecera);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &recepcion);

    const CURLcode codigo = curl_easy_perform(c);
    // A write error caused by the cap is the normal end of a long page, not a failure.
    if (codigo != CURLE_OK && !(codigo == CURLE_WRITE_ERROR && recepcion.cortado)) {
        const QString detalle = bufferError[0] != '\0'
                                    ? QString::fromLocal8Bit(bufferError)
                                    : QString::fromUtf8(curl_easy_strerror(codigo));
        return fallo(claseConexion,
                     motivoCurl(codigo) + QStringLiteral(" (") + detalle + QStringLiteral(")"));
    }

    long estado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    // Redirects are not followed, so a 3xx answer lands here as an error, as does a 1xx or
    // 4xx/5xx. The status line from the server is shown when one arrived, else "HTTP <code>".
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
    // An empty search text would match at the start of every line; it gives the empty text
    // instead.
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
        // A lone CR or LF is one byte; CRLF is skipped as two so it is not read as an extra empty
        // line.
        const bool crlf =
            resto[finLinea] == '\r' && finLinea + 1 < resto.size() && resto[finLinea + 1] == '\n';
        resto.remove_prefix(finLinea + (crlf ? 2 : 1));
    }
}

namespace {

// An extracted text of 0 to 15 characters is returned unchecked and without a log line, the empty
// one included; only a fetch failure or a longer text is logged.
QString resultadoConsulta(const ResultadoDescarga& descarga, const QString& url,
                          const QString& textoBuscar, RegistroSucesos& registro, bool guardarLog) {
    if (!descarga.correcto) {
        if (guardarLog) {
            registro.registrarSuceso(QStringLiteral(" Error al obtener IP de ") + urlVisible(url) +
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
                QStringLiteral(" Error al obtener IP de ") + urlVisible(url) +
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
    // With the defaults the wait is 30000 + 2000 = 32000 ms.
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
    // A cancelled wait gives nothing and logs nothing, unlike a time-out.
    case segundoPlano::Fin::Cancelado:
        break;
    }
    return std::nullopt;
}

QString urlVisible(const QString& url) {
    // The user part ends at the last "@" before the query: a password holding "@" or "/"
    // unencoded is hidden whole (at worst a path with "@" is shortened in the text shown).
    const qsizetype esquema = url.indexOf(QStringLiteral("://"));
    const qsizetype inicio = esquema < 0 ? 0 : esquema + 3;
    qsizetype fin = url.size();
    for (const QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = url.indexOf(c, inicio);
        if (i >= 0 && i < fin) {
            fin = i;
        }
    }
    // Searching back from fin - 1 keeps an "@" inside the query or fragment from being taken as
    // the end of the user part.
    const qsizetype arroba = fin > inicio ? url.lastIndexOf(QLatin1Char('@'), fin - 1) : -1;
    if (arroba < inicio) {
        return url;
    }
    const qsizetype dosPuntos = url.indexOf(QLatin1Char(':'), inicio);
    if (dosPuntos < 0 || dosPuntos > arroba) {
        return url; // a user without a password
    }
    return url.left(dosPuntos + 1) + QStringLiteral("***") + url.mid(arroba);
}

QString extraerIPDePagina(const QByteArray& pagina, const QString& textoBuscar) {
    if (!textoBuscar.isEmpty()) {
        return extraerIP(pagina, textoBuscar);
    }
    const qsizetype cero = pagina.indexOf('\0');
    const qsizetype fin = cero < 0 ? pagina.size() : cero;
    qsizetype i = 0;
    while (i < fin && (pagina[i] < '0' || pagina[i] > '9')) {
        ++i;
    }
    qsizetype n = i;
    while (n < fin && ((pagina[n] >= '0' && pagina[n] <= '9') || pagina[n] == '.')) {
        ++n;
    }
    return QString::fromLatin1(pagina.constData() + i, n - i);
}

QString motivoIPNoPublica(const QString& ip) {
    const QString noIPv4 = QStringLiteral("La página no da una dirección IPv4: ");
    if (ip.isEmpty()) {
        return QStringLiteral("La página no da ninguna dirección tras el texto a buscar");
    }
    if (ip.size() > longitudMaximaIP) {
        return noIPv4 + ip.left(longitudMaximaIP + 1) + QStringLiteral("…");
    }
    // "1.2.3" or "1.2.3.4.5" does not split into four groups and fails here.
    const QStringList partes = ip.split(QLatin1Char('.'));
    if (partes.size() != 4) {
        return noIPv4 + ip;
    }
    quint32 a[4] = {};
    for (int i = 0; i < 4; ++i) {
        // Decimal octets only: no empty group, no more than three digits, none above 255.
        bool ok = false;
        const uint v = partes[i].toUInt(&ok, 10);
        // The size test rejects groups such as "0001" that toUInt would still read as a value up
        // to 255.
        if (partes[i].isEmpty() || partes[i].size() > 3 || !ok || v > 255) {
            return noIPv4 + ip;
        }
        a[i] = v;
    }
    // The four octets packed big-end first, so a range test is one mask and compare.
    const quint32 n = (a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
    struct Red {
        quint32 base;
        int prefijo;
    };
    static constexpr Red nuncaPublicas[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8}, {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const Red& r : nuncaPublicas) {
        // For a prefix of 12 the mask keeps the top 12 bits, 0xFFF00000; prefijo is never 0 in
        // this table, so the shift stays below 32.
        const quint32 mascara = ~quint32(0) << (32 - r.prefijo);
        if ((n & mascara) == r.base) {
            return QStringLiteral("La página da una dirección que no es pública: ") + ip;
        }
    }
    return {};
}

ResultadoPagina evaluarPagina(const ResultadoDescarga& descarga, const QString& textoBuscar) {
    ResultadoPagina r;
    if (!descarga.correcto) {
        r.claseError = descarga.claseError;
        r.mensajeError = descarga.mensajeError;
        return r;
    }
    // textoPagina keeps the extracted text even when it is rejected, so the caller can show what
    // the page gave.
    r.textoPagina = extraerIPDePagina(descarga.cuerpo, textoBuscar);
    const QString motivo = motivoIPNoPublica(r.textoPagina);
    if (!motivo.isEmpty()) {
        r.claseError = QStringLiteral("EIPNoValida");
        r.mensajeError = motivo;
        return r;
    }
    r.ip = r.textoPagina;
    return r;
}

std::optional<ResultadoPagina> consultarPaginaEnSegundoPlano(const PaginaIP& pagina,
                                                             const OpcionesDescarga& opciones,
                                                             long plazo) {
    // Example with the defaults and plazo 32000: the margin is min(2000, 8000), so msTotal stays
    // 30000; with plazo 4000 the margin becomes 1000 and msTotal 3000. The connect time-out is
    // never allowed above msTotal.
    OpcionesDescarga o = opciones;
    // The fetch's own time-outs end it before the wait does, so that an abandoned worker is rare.
    o.msTotal = qMax(1L, qMin(o.msTotal, plazo - qMin(o.msMargen, plazo / 4)));
    o.msConexion = qMin(o.msConexion, o.msTotal);
    const QString url = pagina.web;
    const auto r = segundoPlano::ejecutar([url, o] { return descargarPagina(url, o); },
                                          std::chrono::milliseconds(qMax(1L, plazo)));
    switch (r.fin) {
    case segundoPlano::Fin::Terminado:
        return evaluarPagina(*r.valor, pagina.texto);
    case segundoPlano::Fin::Agotado:
        return evaluarPagina(
            fallo(claseConexion,
                  QStringLiteral("Tiempo de espera agotado: sin respuesta en %1 ms").arg(plazo)),
            pagina.texto);
    case segundoPlano::Fin::Cancelado:
        break;
    }
    return std::nullopt;
}

std::optional<ResultadoConsulta> obtenerIPPublicaDeLista(const QList<PaginaIP>& paginas,
                                                         RegistroSucesos& registro, bool guardarLog,
                                                         const OpcionesDescarga& opciones) {
    QElapsedTimer reloj;
    reloj.start();
    ResultadoConsulta resultado;
    for (int i = 0; i < paginas.size(); ++i) {
        // The clock covers the whole list, so each page only gets what the pages before it left.
        const auto plazo = plazoPaginaConsulta(opciones, static_cast<long>(reloj.elapsed()));
        if (!plazo) {
            // The lookup's time is up: the remaining pages are not tried.
            if (guardarLog) {
                registro.registrarSuceso(lineaConsultaAgotada());
            }
            break;
        }
        const auto r = consultarPaginaEnSegundoPlano(paginas[i], opciones, *plazo);
        // A cancelled wait stops the whole lookup at once; no further page is tried or logged.
        if (!r) {
            return std::nullopt;
        }
        if (r->correcto()) {
            resultado.ip = r->ip;
            resultado.web = paginas[i].web;
            resultado.indice = i;
            return resultado;
        }
        if (guardarLog) {
            registro.registrarSuceso(QStringLiteral(" Error al obtener IP de ") +
                                     urlVisible(paginas[i].web) + QStringLiteral(": [") +
                                     r->claseError + QStringLiteral("] ") + r->mensajeError);
        }
    }
    // Reached when every page failed or time ran out: ip is empty and indice stays -1.
    return resultado;
}

std::optional<long> plazoPaginaConsulta(const OpcionesDescarga& opciones, long transcurrido) {
    const long quedan = opciones.msConsulta - transcurrido;
    // Example with the defaults: msConsulta 45000 and 40000 ms spent leave 5000, below the minimum
    // of 10000, so nothing; after 10000 ms, 35000 remain and the page gets min(32000, 35000) =
    // 32000.
    const long minimo = qMax(1L, qMin(opciones.msConexion, 10000L));
    if (quedan < minimo) {
        return std::nullopt;
    }
    return qMin(opciones.msTotal + opciones.msMargen, quedan);
}

QString lineaConsultaAgotada() {
    return QStringLiteral(" Se agotó el tiempo de la consulta de la IP: no se prueban las "
                          "páginas restantes");
}

namespace {

// One lookup in steps: what the continuation of each page needs.
struct ConsultaEnPasos : std::enable_shared_from_this<ConsultaEnPasos> {
    // The list is a copy, so the caller's list may change while the steps run.
    QList<PaginaIP> paginas;
    bool guardarLog = false;
    OpcionesDescarga opciones;
    QPointer<QObject> contexto;
    std::function<void(const QString&)> registrar;
    std::function<void(std::optional<ResultadoConsulta>)> alTerminar;
    const void* dueno = nullptr;
    QElapsedTimer reloj;
    int indice = 0;

    // Each call either ends the lookup through alTerminar or launches one fetch; the next step
    // happens only in that fetch's continuation, so the steps never overlap and indice is read by
    // one step at a time.
    void siguiente() {
        if (indice >= paginas.size()) {
            alTerminar(ResultadoConsulta{});
            return;
        }
        const auto plazo = plazoPaginaConsulta(opciones, static_cast<long>(reloj.elapsed()));
        if (!plazo) {
            if (guardarLog) {
                registrar(lineaConsultaAgotada());
            }
            alTerminar(ResultadoConsulta{});
            return;
        }
        OpcionesDescarga o = opciones;
        // Same cut of msTotal as consultarPaginaEnSegundoPlano, so both forms give a page the same
        // time-outs.
        o.msTotal = qMax(1L, qMin(o.msTotal, *plazo - qMin(o.msMargen, *plazo / 4)));
        o.msConexion = qMin(o.msConexion, o.msTotal);
        const QString url = paginas[indice].web;
        // The continuation holds this shared pointer; after consultarListaEnPasos returns it is
        // what keeps the lookup alive between steps.
        auto yo = shared_from_this();
        segundoPlano::lanzarValor(
            [url, o] { return descargarPagina(url, o); }, std::chrono::milliseconds(*plazo),
            contexto.data(),
            [yo, plazo = *plazo](segundoPlano::Resultado<ResultadoDescarga> r) {
                yo->alDescargar(std::move(r), plazo);
            },
            dueno);
    }

    void alDescargar(segundoPlano::Resultado<ResultadoDescarga> r, long plazo) {
        const PaginaIP& p = paginas[indice];
        ResultadoPagina pagina;
        switch (r.fin) {
        case segundoPlano::Fin::Terminado:
            // A finished worker without a value is treated as a connection failure of this page,
            // and the next page is tried.
            pagina = evaluarPagina(r.valor ? *r.valor
                                           : fallo(claseConexion, QStringLiteral("Error interno")),
                                   p.texto);
            break;
        case segundoPlano::Fin::Agotado:
            pagina = evaluarPagina(
                fallo(
                    claseConexion,
                    QStringLiteral("Tiempo de espera agotado: sin respuesta en %1 ms").arg(plazo)),
                p.texto);
            break;
        case segundoPlano::Fin::Cancelado:
            // Cancellation ends the lookup with nothing and no log line, whatever pages remain.
            alTerminar(std::nullopt);
            return;
        }
        if (pagina.correcto()) {
            alTerminar(ResultadoConsulta{pagina.ip, p.web, indice});
            return;
        }
        if (guardarLog) {
            registrar(QStringLiteral(" Error al obtener IP de ") + urlVisible(p.web) +
                      QStringLiteral(": [") + pagina.claseError + QStringLiteral("] ") +
                      pagina.mensajeError);
        }
        // The recursion is shallow: siguiente only launches the next fetch or ends, and the next
        // alDescargar comes from a later continuation.
        ++indice;
        siguiente();
    }
};

} // namespace

void consultarListaEnPasos(const QList<PaginaIP>& paginas, bool guardarLog,
                           const OpcionesDescarga& opciones, QObject* contexto,
                           std::function<void(const QString&)> registrar,
                           std::function<void(std::optional<ResultadoConsulta>)> alTerminar,
                           const void* dueno) {
    // Created shared because shared_from_this in siguiente needs an owning shared_ptr; this local
    // one is released on return, leaving the continuation as owner.
    auto c = std::make_shared<ConsultaEnPasos>();
    c->paginas = paginas;
    c->guardarLog = guardarLog;
    c->opciones = opciones;
    c->contexto = contexto;
    c->registrar = std::move(registrar);
    c->alTerminar = std::move(alTerminar);
    c->dueno = dueno;
    // Started before the first step, so msConsulta covers the whole lookup from this call.
    c->reloj.start();
    c->siguiente();
}
