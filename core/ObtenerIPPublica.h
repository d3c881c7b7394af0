#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class RegistroSucesos;

// One HTTP GET of the page that shows the visitor's public address.
struct OpcionesDescarga {
    long msConexion = 10000;         // connect time-out
    long msTotal = 30000;            // whole-request time-out, name resolution included
    long msMargen = 2000;            // in the background: waited beyond msTotal at most
    qsizetype maximoBytes = 1 << 20; // longer bodies are cut here
    QString certificadosCA;          // https: CA bundle file; empty for the system's
};

struct ResultadoDescarga {
    bool correcto = false;
    QByteArray cuerpo;    // body bytes (cut at maximoBytes)
    QString claseError;   // when !correcto: the error's class name
    QString mensajeError; // when !correcto: the error's message text
};

// GET over IPv4 without following redirects; a non-2xx status (a redirect included) is an
// error. Returns within the time-outs, a silent name server included.
ResultadoDescarga descargarPagina(const QString& url, const OpcionesDescarga& opciones = {});

// The digits and dots that follow the first occurrence of `textoBuscar` in the first line of
// the page that contains it; empty when there is none. Lines end at CR, LF or CRLF and a zero
// byte ends the page.
QString extraerIP(const QByteArray& pagina, const QString& textoBuscar);

// Fetches the page and extracts the address. A failed fetch returns the empty text and, only
// when guardarLog is on, appends " Error al obtener IP de <url>: [<clase>] <mensaje>".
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
