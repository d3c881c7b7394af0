#pragma once

#include "ConfiguracionDNS.h"
#include "ObtenerIPPublica.h"
#include "RespuestaDNS.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

// One update request to the provider: GET https://<servidor>/nic/update?hostname=<names>&myip=<ip>
// with HTTP basic authentication, over IPv4, bounded by the lookup's time-outs.
struct PeticionDNS {
    QString servidor; // host name or address, with an optional ":port"
    QStringList nombres;
    QString usuario;
    QString contrasena;
    QString ip;
    QString certificadoCA; // extra CA certificate file (absolute path), empty for none
};

struct ResultadoPeticionDNS {
    bool respondio = false; // an HTTP answer came back (any status)
    long estadoHTTP = 0;
    QByteArray cuerpo;    // the answer's body (cut at the options' maximoBytes)
    QString claseError;   // when !respondio
    QString mensajeError; // when !respondio: what went wrong
};

// The User-Agent of the requests: the program's name and version.
QString agenteUsuarioDNS();

// The request's address, or the empty text when `servidor` is not a host with an optional port
// (anything after it, a user name or a path, is refused rather than sent).
QString urlActualizacionDNS(const QString& servidor, const QStringList& nombres, const QString& ip);

// The blocking request; only https, no redirects, no proxy. Never throws.
ResultadoPeticionDNS pedirActualizacionDNS(const PeticionDNS& peticion,
                                           const OpcionesDescarga& opciones = {});

// An update from the settings to what the program shows of it.
struct ResultadoActualizacionDNS {
    enum class Tipo { faltanDatos, hecha };
    Tipo tipo = Tipo::faltanDatos;
    DesenlaceDNS desenlace = DesenlaceDNS::reintentar; // when hecha
    QList<RespuestaNombreDNS> respuestas;              // one per name, when hecha
    QString estado;                                    // status bar text
    QStringList lineas;                                // event-log messages in order
    QString aviso;       // for a refusal: the text of the box shown when the window is on screen
    QString textoPrueba; // the answer in a few lines, for the dialog's "Probar"
};

// Status text while the update runs.
QString textoActualizandoDNS(const QString& servidor);

// Sends `ip` for the names of the settings and interprets the answer. The request runs on a
// worker thread (EsperaSegundoPlano.h) while the calling thread's event loop goes on, and the
// wait never exceeds msTotal + msMargen. Nothing when the wait was cancelled (the program is
// closing). A relative "Certificado CA" is looked for in `carpetaPrograma`. The detail lines
// (libcurl's reason) are there only when `guardarLog` is on; the password is in none of them.
std::optional<ResultadoActualizacionDNS>
actualizarDNSDinamico(const DatosDNSDinamico& datos, const QString& ip,
                      const QString& carpetaPrograma, bool guardarLog,
                      const OpcionesDescarga& opciones = {});

// The same update as a background step, without waiting: `alTerminar` gets the outcome later
// on the calling thread (nothing when cancelled, segundoPlano::cancelarEsperas), or at once
// when there is nothing to send. Nothing runs when `contexto` goes first.
void actualizarDNSDinamicoEnPasos(
    const DatosDNSDinamico& datos, const QString& ip, const QString& carpetaPrograma,
    bool guardarLog, const OpcionesDescarga& opciones, QObject* contexto,
    std::function<void(std::optional<ResultadoActualizacionDNS>)> alTerminar);
