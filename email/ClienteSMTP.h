#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One SMTP exchange on libcurl: connect, greeting, TLS, optional login, envelope, data, QUIT.
// It is one plain blocking call bounded by its time-outs, uses no window, no event loop and no
// shared state, so it may run on any thread.

// How long the exchange may take.
struct OpcionesSMTP {
    long msConexion = 15000; // TCP connect, TLS set-up and the server's greeting
    long msTotal = 60000;    // the whole exchange
};

struct PeticionSMTP {
    QString servidor; // host name or address (an IPv6 address with or without brackets)
    int puerto = 25;
    bool tlsImplicito = false;  // TLS from the first byte (SMTPS) instead of STARTTLS
    bool autenticacion = false; // AUTH with usuario and contrasena before sending
    QString usuario;
    QString contrasena;
    QString remitente;         // envelope sender
    QStringList destinatarios; // one RCPT TO each; all must be accepted
    QByteArray mensaje;        // headers and body, CRLF line ends
    QString certificadoCA;     // extra CA certificate file (PEM or DER) trusted besides the
                               // system's
};

struct ResultadoSMTP {
    // Where it ended: before the link was ready (no connection, no greeting, no TLS), during
    // the session (login, envelope, data, a link that broke), or with the message accepted.
    enum class Fase { conexion, envio, correcto };
    Fase fase = Fase::conexion;
    QString clase;    // kind of failure: one of the clases below
    QString mensaje;  // what went wrong, with the server's answer when it gave one
    bool tls = false; // the session ran over TLS (STARTTLS or SMTPS)
    // libcurl's code for the failure (0: none, or not one of libcurl's).
    int codigoCurl = 0;

    bool correcto() const { return fase == Fase::correcto; }
};

// The kinds of failure the exchange reports.
namespace claseSMTP {
inline const QString conexion = QStringLiteral("EErrorConexionSMTP"); // unreachable, no greeting
inline const QString tiempo = QStringLiteral("ETiempoAgotadoSMTP");   // a time-out expired
inline const QString tls = QStringLiteral("EErrorTLSSMTP");           // TLS or certificate
inline const QString autenticacion = QStringLiteral("EAutenticacionSMTP"); // login refused
inline const QString rechazo = QStringLiteral("ERechazoSMTP");             // a command refused
inline const QString envio = QStringLiteral("EErrorEnvioSMTP");            // link failed meanwhile
} // namespace claseSMTP

// Runs the exchange. TLS: STARTTLS whenever the server offers it, before any login, with the
// certificate and host name verified; with tlsImplicito, TLS from the start; plain SMTP only
// when the server offers no STARTTLS. Login: LOGIN when the server offers it, else PLAIN (a
// second connection, since the mechanism is fixed when one starts); when it offers neither,
// the failure names what it offers. Never throws.
ResultadoSMTP intercambiarSMTP(const PeticionSMTP& peticion, const OpcionesSMTP& opciones = {});
