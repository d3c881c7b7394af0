/*
 * Reads a provider's answer to an update. interpretarRespuestaDNS maps the HTTP status and the
 * body's non-empty lines, taken in order with one per name, to a code for each name. desenlace
 * maps a code to an outcome, and desenlaceConjunto keeps the worst of those. textoRespuestaDNS
 * gives the Spanish text shown for one answer.
 */
#include "RespuestaDNS.h"

#include "Texto.h"

namespace {

struct Palabra {
    const char* texto;
    CodigoDNS codigo;
};

// The protocol's words; compared exactly, as the protocol writes them.
constexpr Palabra palabras[] = {
    {"good", CodigoDNS::good},         {"nochg", CodigoDNS::nochg},
    {"badauth", CodigoDNS::badauth},   {"!donator", CodigoDNS::noDonator},
    {"notfqdn", CodigoDNS::notfqdn},   {"nohost", CodigoDNS::nohost},
    {"numhost", CodigoDNS::numhost},   {"abuse", CodigoDNS::abuse},
    {"badagent", CodigoDNS::badagent}, {"dnserr", CodigoDNS::dnserr},
    {"911", CodigoDNS::error911},
};

// Ranks outcomes so the worst can be kept: a definitive refusal outranks a timed wait, which
// outranks a plain retry, which outranks success.
int gravedad(DesenlaceDNS d) {
    switch (d) {
    case DesenlaceDNS::correcto:
        return 0;
    case DesenlaceDNS::reintentar:
        return 1;
    case DesenlaceDNS::reintentarTras:
        return 2;
    case DesenlaceDNS::definitivo:
        return 3;
    }
    return 1;
}

// Whether `ip` is a dotted-decimal IPv4 address.
bool esIPv4(const QString& ip) {
    const QStringList partes = ip.split(QLatin1Char('.'));
    if (partes.size() != 4) {
        return false;
    }
    for (const QString& p : partes) {
        bool ok = false;
        const int n = p.toInt(&ok);
        // Requiring a leading digit refuses a sign such as "+1", which toInt would take; a part of
        // up to three digits with leading zeros, such as "010", passes.
        if (p.isEmpty() || p.size() > 3 || !ok || n < 0 || n > 255 || !p.front().isDigit()) {
            return false;
        }
    }
    return true;
}

RespuestaNombreDNS interpretarLinea(const QString& nombre, const QByteArray& linea) {
    RespuestaNombreDNS r;
    r.nombre = nombre;
    r.linea = texto::desdeAnsi(linea);
    const QList<QByteArray> partes = linea.simplified().split(' ');
    const QByteArray& palabra = partes.value(0);
    for (const Palabra& p : palabras) {
        // Matching is case-sensitive, so "GOOD" stays desconocido.
        if (palabra == p.texto) {
            r.codigo = p.codigo;
            break;
        }
    }
    if (r.codigo == CodigoDNS::good || r.codigo == CodigoDNS::nochg) {
        // A success names the address the name now points at; without one it is no answer
        // the protocol gives.
        r.ip = QString::fromLatin1(partes.value(1));
        if (partes.size() != 2 || !esIPv4(r.ip)) {
            r.codigo = CodigoDNS::desconocido;
            r.ip.clear();
        }
    } else if (r.codigo != CodigoDNS::desconocido && partes.size() != 1) {
        r.codigo = CodigoDNS::desconocido;
    }
    return r;
}

} // namespace

DesenlaceDNS desenlace(CodigoDNS codigo) {
    switch (codigo) {
    case CodigoDNS::good:
    case CodigoDNS::nochg:
        return DesenlaceDNS::correcto;
    case CodigoDNS::badauth:
    case CodigoDNS::noDonator:
    case CodigoDNS::notfqdn:
    case CodigoDNS::nohost:
    case CodigoDNS::numhost:
    case CodigoDNS::abuse:
    case CodigoDNS::badagent:
        return DesenlaceDNS::definitivo;
    case CodigoDNS::dnserr:
    case CodigoDNS::error911:
        return DesenlaceDNS::reintentarTras;
    case CodigoDNS::errorHTTP:
    case CodigoDNS::sinConexion:
    case CodigoDNS::desconocido:
        return DesenlaceDNS::reintentar;
    }
    return DesenlaceDNS::reintentar;
}

QList<RespuestaNombreDNS> interpretarRespuestaDNS(long estadoHTTP, const QByteArray& cuerpo,
                                                  const QStringList& nombres) {
    QList<RespuestaNombreDNS> r;
    // A 401 gives badauth for every name, which is definitive; any status from 500 up gives
    // errorHTTP, which is retried. Other statuses, 200 or 404 say, go on to the body.
    if (estadoHTTP >= 500 || estadoHTTP == 401) {
        for (const QString& n : nombres) {
            RespuestaNombreDNS x;
            x.nombre = n;
            x.codigo = estadoHTTP == 401 ? CodigoDNS::badauth : CodigoDNS::errorHTTP;
            x.linea = QStringLiteral("HTTP %1").arg(estadoHTTP);
            r << x;
        }
        return r;
    }
    QList<QByteArray> lineas;
    // Blank lines are dropped first, so the i-th remaining line answers the i-th name.
    for (const QByteArray& l : cuerpo.split('\n')) {
        const QByteArray limpia = l.trimmed();
        if (!limpia.isEmpty()) {
            lineas << limpia;
        }
    }
    for (qsizetype i = 0; i < nombres.size(); ++i) {
        if (i < lineas.size()) {
            r << interpretarLinea(nombres.at(i), lineas.at(i));
        } else {
            // A name beyond the last line gets an answer with only its name set.
            RespuestaNombreDNS x;
            x.nombre = nombres.at(i);
            r << x;
        }
    }
    return r;
}

DesenlaceDNS desenlaceConjunto(const QList<RespuestaNombreDNS>& respuestas) {
    // No names means nothing was confirmed, so the update is retried rather than counted as done.
    if (respuestas.isEmpty()) {
        return DesenlaceDNS::reintentar;
    }
    // Starting from correcto, {good, 911, nochg} gives reintentarTras and {911, badauth} gives
    // definitivo.
    DesenlaceDNS peor = DesenlaceDNS::correcto;
    for (const RespuestaNombreDNS& r : respuestas) {
        const DesenlaceDNS d = desenlace(r.codigo);
        if (gravedad(d) > gravedad(peor)) {
            peor = d;
        }
    }
    return peor;
}

QString textoRespuestaDNS(const RespuestaNombreDNS& r) {
    switch (r.codigo) {
    case CodigoDNS::good:
        return QStringLiteral("actualizado a ") + r.ip;
    case CodigoDNS::nochg:
        return QStringLiteral("sin cambios (nochg), ya apuntaba a ") + r.ip;
    case CodigoDNS::badauth:
        return QStringLiteral("usuario o contraseña no válidos (badauth)");
    case CodigoDNS::noDonator:
        return QStringLiteral("función reservada a cuentas de pago (!donator)");
    case CodigoDNS::notfqdn:
        return QStringLiteral("no es un nombre de dominio completo (notfqdn)");
    case CodigoDNS::nohost:
        return QStringLiteral("el nombre no existe en esta cuenta (nohost)");
    case CodigoDNS::numhost:
        return QStringLiteral("demasiados nombres en una actualización (numhost)");
    case CodigoDNS::abuse:
        return QStringLiteral("nombre bloqueado por abuso (abuse)");
    case CodigoDNS::badagent:
        return QStringLiteral("el proveedor no admite este programa (badagent)");
    case CodigoDNS::dnserr:
        return QStringLiteral("error en el DNS del proveedor (dnserr)");
    case CodigoDNS::error911:
        return QStringLiteral("el proveedor tiene problemas o está en mantenimiento (911)");
    case CodigoDNS::errorHTTP:
        // For errorHTTP, `linea` holds text such as "HTTP 503", set in interpretarRespuestaDNS.
        return QStringLiteral("error del servidor (") + r.linea + QLatin1Char(')');
    case CodigoDNS::sinConexion:
        return r.linea;
    case CodigoDNS::desconocido:
        if (r.linea.isEmpty()) {
            return QStringLiteral("sin respuesta para este nombre");
        }
        // An unrecognised answer is shown cut to its first 80 characters.
        return QStringLiteral("respuesta no reconocida: \"") + r.linea.left(80) + QLatin1Char('"');
    }
    return r.linea;
}
