#pragma once

#include "ClienteSMTP.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

struct DatosConfiguracion;

// The notification e-mail with the current IP, from the settings to its outcome: the text
// for the status bar, the event-log lines and what becomes of the retry flag. Widget-free and
// blocking (bounded by the SMTP time-outs); the caller shows the outcome.
struct ResultadoEnvioEMail {
    enum class Tipo { faltanDatos, errorConexion, errorEnvio, correcto };
    Tipo tipo = Tipo::faltanDatos;
    QString estado;     // status bar text
    QStringList lineas; // event-log messages in order; a detail line precedes its summary
    ResultadoSMTP smtp; // what the exchange reported (when one was tried)

    // The retry flag afterwards: set after a failure, cleared after a send, left as it was
    // when nothing was tried.
    std::optional<bool> reintentar() const;
};

// Status text while the send runs.
QString textoEnviandoEMail(const QString& destinatario);

// Sends the message of the settings with `c.ipActual` in its subject and body. The body comes
// from "TextoMensaje.txt" in `carpetaPrograma` (or the built-in lines); an extra CA
// certificate named by the settings with a relative path is looked for in that folder too.
// Without a mail server nothing is tried. The detail lines (the kind and message of the
// failure) are there only when `c.guardarLog` is on.
ResultadoEnvioEMail enviarEMailConfigurado(const DatosConfiguracion& c,
                                           const QString& carpetaPrograma,
                                           const OpcionesSMTP& opciones = {});

// The same send on a worker thread, waited for while the event loop goes on (the window, the
// timers, the ping responder and the IP server keep answering). The whole exchange is bounded
// by `opciones.msTotal`; should the worker not end a little after it, the wait gives up with a
// time-out. Nothing (std::nullopt) when the wait was cancelled: the program is closing, or
// `dueno` ended its waits.
std::optional<ResultadoEnvioEMail> enviarEMailEnSegundoPlano(const DatosConfiguracion& c,
                                                             const QString& carpetaPrograma,
                                                             const OpcionesSMTP& opciones = {},
                                                             const void* dueno = nullptr);

// The same send as a background step, without waiting: `alTerminar` gets the outcome later on
// the calling thread (nothing when cancelled by segundoPlano::cancelarEsperas), or at once when
// there is no mail server. Nothing runs when `contexto` goes first.
void enviarEMailEnPasos(const DatosConfiguracion& c, const QString& carpetaPrograma,
                        const OpcionesSMTP& opciones, QObject* contexto,
                        std::function<void(std::optional<ResultadoEnvioEMail>)> alTerminar);
