#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The provider's answer to an update: one line per name, in the order the names were sent.

// What a line (or the whole exchange) says.
enum class CodigoDNS {
    good,        // "good <ip>": updated
    nochg,       // "nochg <ip>": already pointing at that address
    badauth,     // user name or password refused
    noDonator,   // "!donator": a feature of paid accounts was asked for
    notfqdn,     // not a fully qualified domain name
    nohost,      // no such name in this account
    numhost,     // too many names in one update
    abuse,       // the name is blocked for abuse
    badagent,    // this client is blocked (User-Agent)
    dnserr,      // the provider's DNS failed
    error911,    // "911": the provider is in trouble or under maintenance
    errorHTTP,   // an HTTP 5xx status
    sinConexion, // no answer: connection error or a time-out
    desconocido, // anything else (a missing line included)
};

// What the program does after an outcome.
enum class DesenlaceDNS {
    correcto,       // done; nothing to retry
    definitivo,     // retrying cannot mend it: no update until the section's settings change
    reintentarTras, // retried at a check, not sooner than `esperaReintentoDNS` later
    reintentar,     // retried at the next check
};

// How long after a "911" or "dnserr" the provider may be asked again.
inline constexpr int segundosEsperaReintentoDNS = 30 * 60;

struct RespuestaNombreDNS {
    QString nombre;
    CodigoDNS codigo = CodigoDNS::desconocido;
    QString ip;    // the address after "good" or "nochg"
    QString linea; // the answer's line, as received (empty when there was none)
};

DesenlaceDNS desenlace(CodigoDNS codigo);

// The answer body for the names sent, one outcome per name in order. Lines end at LF or CRLF;
// blank lines are skipped; a name without a line of its own is `desconocido`. An HTTP 5xx status
// makes every name `errorHTTP`; a 401 (the account refused before any answer) `badauth`.
QList<RespuestaNombreDNS> interpretarRespuestaDNS(long estadoHTTP, const QByteArray& cuerpo,
                                                  const QStringList& nombres);

// The outcome of the whole update: the worst of the names' (definitivo, then reintentarTras,
// reintentar, correcto). An empty list is `reintentar`.
DesenlaceDNS desenlaceConjunto(const QList<RespuestaNombreDNS>& respuestas);

// The line's meaning in Spanish, for the log and the dialog.
QString textoRespuestaDNS(const RespuestaNombreDNS& r);
