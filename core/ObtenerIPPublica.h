#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QObject;

class RegistroSucesos;

// One HTTP GET of the page that shows the visitor's public address.
struct OpcionesDescarga {
    long msConexion = 10000;         // connect time-out
    long msTotal = 30000;            // whole-request time-out, name resolution included
    long msMargen = 2000;            // in the background: waited beyond msTotal at most
    qsizetype maximoBytes = 1 << 20; // longer bodies are cut here
    QString certificadosCA;          // https: a CA file trusted besides the system's; or empty
    long msConsulta = 45000;         // a lookup over a list of pages gives up after this
};

struct ResultadoDescarga {
    bool correcto = false;
    QByteArray cuerpo;    // body bytes (cut at maximoBytes)
    QString claseError;   // when !correcto: the error's class name
    QString mensajeError; // when !correcto: the error's message text
};

// Makes the transfer on the libcurl handle `curl` (a CURL*) stop at libcurl's next progress
// call, at most about a second later, once its background wait has given it up (the window
// closed, the deadline passed), instead of running to its own time-out.
void pararCuandoSeAbandone(void* curl);

// Sets on the libcurl handle `curl` (a CURL*) what every GET of the program shares: `url` and
// the `protocolos` allowed ("http,https"), one GET over HTTP/1.1 without redirects or proxy, no
// signals, no wait at its end for a resolver stuck on a silent name server, IPv4 only, the
// time-outs of `o`, a stop once abandoned, and `certificados` as the CA bundle when not empty (else
// the system's). `url`, `bufferError` (CURL_ERROR_SIZE bytes) and `certificados` must outlive the
// transfer.
void prepararGET(void* curl, const QByteArray& url, const char* protocolos,
                 const OpcionesDescarga& o, char* bufferError, QByteArray& certificados);

// GET over IPv4 without following redirects; a non-2xx status (a redirect included) is an
// error. A compressed body (gzip, deflate, whatever libcurl decodes) arrives decoded. Returns
// within the time-outs, a silent name server included.
ResultadoDescarga descargarPagina(const QString& url, const OpcionesDescarga& opciones = {});

// The digits and dots that follow the first occurrence of `textoBuscar` in the first line of
// the page that contains it; empty when there is none. Lines end at CR, LF or CRLF and a zero
// byte ends the page.
QString extraerIP(const QByteArray& pagina, const QString& textoBuscar);

// The longest text an IPv4 address in dotted decimal can be ("255.255.255.255").
inline constexpr int longitudMaximaIP = 15;

// Fetches the page and extracts the address. A failed fetch returns the empty text and, only
// when guardarLog is on, appends " Error al obtener IP de <url>: [<clase>] <mensaje>". So does
// an extracted text longer than longitudMaximaIP, which no address is (the log line shows its
// start).
QString obtenerIPPublica(const QString& url, const QString& textoBuscar, RegistroSucesos& registro,
                         bool guardarLog, const OpcionesDescarga& opciones = {});

// The same lookup with the fetch on a worker thread (EsperaSegundoPlano.h): the calling
// thread's event loop goes on meanwhile, and the wait never exceeds msTotal + msMargen (a fetch
// still running then is abandoned and logged as a time-out, under the same rule). Nothing when
// the wait was cancelled because the program is closing; nothing is logged then. The caller
// guards against re-entry during the wait.
std::optional<QString> obtenerIPPublicaEnSegundoPlano(const QString& url,
                                                      const QString& textoBuscar,
                                                      RegistroSucesos& registro, bool guardarLog,
                                                      const OpcionesDescarga& opciones = {});

// One page of the lookup list: its address and the text in front of the address.
struct PaginaIP {
    QString web;
    QString texto;
};

// The URL as it may be shown or logged: a password in it ("usuario:contraseña@") becomes
// "usuario:***@".
QString urlVisible(const QString& url);

// Like extraerIP, except that an empty search text means that the address begins at the first
// digit of the page.
QString extraerIPDePagina(const QByteArray& pagina, const QString& textoBuscar);

// Why the extracted text cannot be this PC's public address (a Spanish sentence ending in the
// text), or empty when it can: four decimal octets 0-255 outside the ranges that are never
// public (0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16, 224/4, 240/4).
QString motivoIPNoPublica(const QString& ip);

// What one page gave: a public address, or why it failed.
struct ResultadoPagina {
    QString ip;           // the public address; empty when the page failed
    QString textoPagina;  // the text extracted from the page, as it was
    QString claseError;   // when the page failed
    QString mensajeError; // when the page failed
    bool correcto() const { return !ip.isEmpty(); }
};

// The verdict on a fetched page.
ResultadoPagina evaluarPagina(const ResultadoDescarga& descarga, const QString& textoBuscar);

// The same for a page fetched in the background within `plazo` ms (msTotal is cut to fit);
// nothing when the wait was cancelled because the program is closing.
std::optional<ResultadoPagina>
consultarPaginaEnSegundoPlano(const PaginaIP& pagina, const OpcionesDescarga& opciones, long plazo);

struct ResultadoConsulta {
    QString ip;      // empty when every page failed
    QString web;     // the page that gave it
    int indice = -1; // its place in the list, from 0
};

// The lookup over a list of pages, each fetched in the background: the pages are tried in
// order until one gives a public address. Each page that fails appends, only when guardarLog
// is on, " Error al obtener IP de <url>: [<clase>] <mensaje>" (the URL without its password).
// The whole lookup ends within opciones.msConsulta: the page being fetched then fails with a
// time-out and the rest are not tried. Nothing when the wait was cancelled.
std::optional<ResultadoConsulta> obtenerIPPublicaDeLista(const QList<PaginaIP>& paginas,
                                                         RegistroSucesos& registro, bool guardarLog,
                                                         const OpcionesDescarga& opciones = {});

// The time a page of a lookup that has run `transcurrido` ms may take, or nothing when what
// is left of opciones.msConsulta is less than a useful minimum (the connect time-out, at most
// 10 s): a page given less cannot be reached in practice, and the rest are not tried.
std::optional<long> plazoPaginaConsulta(const OpcionesDescarga& opciones, long transcurrido);

// The log line once a lookup stops with pages left untried.
QString lineaConsultaAgotada();

// The same lookup as a sequence of background steps, without waiting: each page's fetch runs
// on a worker and the next page is asked in its continuation. `registrar` gets the log lines
// (only when guardarLog is on); `alTerminar` the outcome, or nothing when the steps were
// cancelled (segundoPlano::cancelarEsperas with `dueno`, or all), or `contexto` went first.
void consultarListaEnPasos(const QList<PaginaIP>& paginas, bool guardarLog,
                           const OpcionesDescarga& opciones, QObject* contexto,
                           std::function<void(const QString&)> registrar,
                           std::function<void(std::optional<ResultadoConsulta>)> alTerminar,
                           const void* dueno = nullptr);
