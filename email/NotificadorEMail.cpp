/*
 * Adapts the e-mail send to the notifier interface: tomarConfiguracion keeps a copy of the
 * settings and the program folder, and ejecutar later sends with that copy in the background and
 * turns the outcome into a ResultadoAviso.
 */
#include "NotificadorEMail.h"

NotificadorEMail::NotificadorEMail(QObject* padre)
    : Notificador(QStringLiteral("email"), seccion::email, padre) {}

void NotificadorEMail::tomarConfiguracion(const FicheroIni&, const DatosConfiguracion& c,
                                          const QString& carpetaPrograma, const OpcionesDescarga&) {
    datos_ = c;
    carpeta_ = carpetaPrograma;
}

ResultadoAviso NotificadorEMail::aviso(const ResultadoEnvioEMail& r) {
    ResultadoAviso a;
    a.reintentar = r.reintentar();
    a.estado = r.estado;
    a.lineas = r.lineas;
    return a;
}

void NotificadorEMail::ejecutar(const QString& ip, Fin fin) {
    DatosConfiguracion c = datos_;
    c.ipActual = ip; // the message tells the check's address, whatever the record holds now
    emit estado(1, textoEnviandoEMail(c.emailDestinatario));
    enviarEMailEnPasos(c, carpeta_, opciones, this,
                       [fin = std::move(fin)](std::optional<ResultadoEnvioEMail> r) {
                           // A cancelled send yields no outcome, so fin is handed std::nullopt
                           // instead of an aviso.
                           fin(r ? std::optional<ResultadoAviso>(aviso(*r)) : std::nullopt);
                       });
}
