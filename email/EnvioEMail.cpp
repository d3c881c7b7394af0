#include "EnvioEMail.h"

#include "Configuracion.h"
#include "EsperaSegundoPlano.h"
#include "MensajeEMail.h"
#include "MotivoSistema.h"
#include "Plantilla.h"

#include <QDateTime>
#include <QDir>

namespace {

const QString estadoError = QStringLiteral("Error en el envío del email");

// The exchange's failure in the log: its kind, then the Spanish reason of libcurl's code with
// libcurl's own text (and the server's answer) in parentheses.
QString detalle(const ResultadoSMTP& smtp) {
    const QString motivo = smtp.codigoCurl != 0 ? motivoCurl(smtp.codigoCurl) : QString();
    return QStringLiteral(": [") + smtp.clase + QStringLiteral("] ") +
           conMotivo(motivo, smtp.mensaje);
}

// What the wait waits for at most: the whole exchange, then a margin for the worker's own end.
constexpr long msMargen = 5000;

// The connect step of the exchange: false when the server could not be reached, did not
// greet, or the secure link could not be set up. Adds its detail line when logging.
bool conectarSMTP(const ResultadoSMTP& smtp, const QString& servidor, bool guardarLog,
                  QStringList& lineas) {
    if (smtp.fase != ResultadoSMTP::Fase::conexion) {
        return true;
    }
    if (guardarLog) {
        lineas << QStringLiteral(" Error en la conexión con ") + servidor + detalle(smtp);
    }
    return false;
}

// The send step: false when the login, the sender or a recipient was refused or the link
// failed during the session. Adds its detail line when logging.
bool enviarEMail(const ResultadoSMTP& smtp, const QString& destinatario, bool guardarLog,
                 QStringList& lineas) {
    if (smtp.correcto()) {
        return true;
    }
    if (guardarLog) {
        lineas << QStringLiteral(" Error al enviar email a ") + destinatario + detalle(smtp);
    }
    return false;
}

} // namespace

std::optional<bool> ResultadoEnvioEMail::reintentar() const {
    if (tipo == Tipo::faltanDatos) {
        return std::nullopt;
    }
    return tipo != Tipo::correcto;
}

QString textoEnviandoEMail(const QString& destinatario) {
    return QStringLiteral("Enviando email a ") + destinatario;
}

ResultadoEnvioEMail enviarEMailConfigurado(const DatosConfiguracion& c,
                                           const QString& carpetaPrograma,
                                           const OpcionesSMTP& opciones) {
    ResultadoEnvioEMail r;
    if (c.emailServidor.isEmpty()) {
        r.tipo = ResultadoEnvioEMail::Tipo::faltanDatos;
        r.estado = QStringLiteral("Faltan datos para el envío de email");
        r.lineas << QStringLiteral(" Faltan datos para enviar el E-Mail (servidor de email)");
        return r;
    }

    auto falloEnvio = [&] {
        r.tipo = ResultadoEnvioEMail::Tipo::errorEnvio;
        r.estado = estadoError;
        r.lineas << QStringLiteral(" Error al enviar el email");
        return r;
    };

    // The body and the subject, each with its first placeholder replaced.
    QStringList cuerpo;
    QString errorCuerpo;
    if (!leerCuerpo(rutaFicheroCuerpo(carpetaPrograma), c.ipActual, &cuerpo, &errorCuerpo)) {
        // An unreadable template is a failed send: the flag makes the next check try again.
        r.smtp.fase = ResultadoSMTP::Fase::envio;
        r.smtp.clase = QStringLiteral("EErrorFicheroCuerpo");
        r.smtp.mensaje =
            QStringLiteral("No se puede leer \"%1\": %2")
                .arg(QDir::toNativeSeparators(rutaFicheroCuerpo(carpetaPrograma)), errorCuerpo);
        enviarEMail(r.smtp, c.emailDestinatario, c.guardarLog, r.lineas);
        return falloEnvio();
    }

    MensajeEMail m;
    m.origen = c.emailOrigen;
    m.nombreEmisor = c.emailNombreEmisor;
    m.destinatario = c.emailDestinatario;
    m.cc = c.emailCC;
    m.asunto = sustituirIP(c.emailAsunto, c.ipActual);
    m.cuerpo = cuerpo;

    PeticionSMTP p;
    p.servidor = c.emailServidor;
    p.puerto = c.emailPuerto;
    p.tlsImplicito = c.emailTLSImplicito;
    p.autenticacion = c.emailAutenticacion;
    p.usuario = c.emailUsuario;
    p.contrasena = c.emailContrasena;
    p.remitente = c.emailOrigen;
    p.destinatarios << c.emailDestinatario;
    if (!c.emailCC.trimmed().isEmpty()) {
        p.destinatarios << c.emailCC;
    }
    p.mensaje = componerMensaje(m, QDateTime::currentDateTime(), nuevoIdMensaje(c.emailOrigen));
    if (!c.emailCertificadoCA.isEmpty()) {
        p.certificadoCA = QDir(carpetaPrograma).absoluteFilePath(c.emailCertificadoCA);
    }

    r.smtp = intercambiarSMTP(p, opciones);

    if (!conectarSMTP(r.smtp, c.emailServidor, c.guardarLog, r.lineas)) {
        r.tipo = ResultadoEnvioEMail::Tipo::errorConexion;
        r.estado = estadoError;
        r.lineas << QStringLiteral(" Error al conectar al servidor de email: ") + c.emailServidor;
        return r;
    }
    if (!enviarEMail(r.smtp, c.emailDestinatario, c.guardarLog, r.lineas)) {
        return falloEnvio();
    }
    r.tipo = ResultadoEnvioEMail::Tipo::correcto;
    r.estado = QStringLiteral("Envío de email correcto");
    r.lineas << QStringLiteral(" Envío de email correcto a: ") + c.emailDestinatario;
    return r;
}

namespace {
std::optional<ResultadoEnvioEMail> resultadoEspera(const DatosConfiguracion& c,
                                                   segundoPlano::Fin fin,
                                                   std::optional<ResultadoEnvioEMail> valor);
} // namespace

std::optional<ResultadoEnvioEMail> enviarEMailEnSegundoPlano(const DatosConfiguracion& c,
                                                             const QString& carpetaPrograma,
                                                             const OpcionesSMTP& opciones,
                                                             const void* dueno) {
    if (c.emailServidor.isEmpty()) {
        return enviarEMailConfigurado(c, carpetaPrograma, opciones); // nothing to wait for
    }
    auto r = segundoPlano::ejecutar(
        [c, carpetaPrograma, opciones] {
            return enviarEMailConfigurado(c, carpetaPrograma, opciones);
        },
        std::chrono::milliseconds(opciones.msTotal + msMargen), dueno);
    return resultadoEspera(c, r.fin, std::move(r.valor));
}

void enviarEMailEnPasos(const DatosConfiguracion& c, const QString& carpetaPrograma,
                        const OpcionesSMTP& opciones, QObject* contexto,
                        std::function<void(std::optional<ResultadoEnvioEMail>)> alTerminar) {
    if (c.emailServidor.isEmpty()) {
        alTerminar(enviarEMailConfigurado(c, carpetaPrograma, opciones)); // nothing to wait for
        return;
    }
    segundoPlano::lanzarValor(
        [c, carpetaPrograma, opciones] {
            return enviarEMailConfigurado(c, carpetaPrograma, opciones);
        },
        std::chrono::milliseconds(opciones.msTotal + msMargen), contexto,
        [c, alTerminar = std::move(alTerminar)](segundoPlano::Resultado<ResultadoEnvioEMail> r) {
            alTerminar(resultadoEspera(c, r.fin, std::move(r.valor)));
        });
}

namespace {
std::optional<ResultadoEnvioEMail> resultadoEspera(const DatosConfiguracion& c,
                                                   segundoPlano::Fin fin,
                                                   std::optional<ResultadoEnvioEMail> valor) {
    switch (fin) {
    case segundoPlano::Fin::Terminado:
        if (valor) {
            return valor;
        }
        break;
    case segundoPlano::Fin::Cancelado:
        return std::nullopt;
    case segundoPlano::Fin::Agotado:
        break;
    }
    // The worker outlived the exchange's own bound: a failed send, as a time-out in the session.
    ResultadoEnvioEMail fallo;
    fallo.tipo = ResultadoEnvioEMail::Tipo::errorEnvio;
    fallo.estado = estadoError;
    fallo.smtp.fase = ResultadoSMTP::Fase::envio;
    fallo.smtp.clase = claseSMTP::tiempo;
    fallo.smtp.mensaje = QStringLiteral("Tiempo de espera agotado");
    enviarEMail(fallo.smtp, c.emailDestinatario, c.guardarLog, fallo.lineas);
    fallo.lineas << QStringLiteral(" Error al enviar el email");
    return fallo;
}
} // namespace
