/*
 * Fits the dynamic DNS update into the Notificador base class. tomarConfiguracion copies the
 * loaded settings when a check starts, and permitido asks the retry rule using their digest.
 * ejecutar sends the update in the background and hands the outcome, once the rule has noted it,
 * to the finishing callback.
 */
#include "NotificadorDNS.h"

#include "Configuracion.h"

#include <QPointer>

NotificadorDNS::NotificadorDNS(QObject* padre)
    : Notificador(QStringLiteral("dns"), seccion::dnsDinamico, padre) {}

void NotificadorDNS::tomarConfiguracion(const FicheroIni&, const DatosConfiguracion& c,
                                        const QString& carpetaPrograma,
                                        const OpcionesDescarga& descarga) {
    // Later changes to `cargada` reach the request only at the next check.
    datos_ = cargada;
    carpeta_ = carpetaPrograma;
    guardarLog_ = c.guardarLog;
    descarga_ = descarga;
}

bool NotificadorDNS::permitido() const {
    return regla.permitido(datos_.huella());
}

ResultadoAviso NotificadorDNS::anotarResultado(const ResultadoActualizacionDNS& r,
                                               const QByteArray& huella) {
    ResultadoAviso a;
    if (r.tipo == ResultadoActualizacionDNS::Tipo::hecha) {
        a.reintentar = regla.anotar(r.desenlace, huella);
    }
    a.estado = r.estado;
    a.lineas = r.lineas;
    a.aviso = r.aviso;
    return a;
}

void NotificadorDNS::ejecutar(const QString& ip, Fin fin) {
    const DatosDNSDinamico d = datos_;
    // The digest is taken before sending, so the rule notes the outcome against the settings that
    // were actually sent.
    const QByteArray huella = d.huella();
    emit estado(1, textoActualizandoDNS(d.servidor));
    QPointer<NotificadorDNS> yo(this);
    actualizarDNSDinamicoEnPasos(
        d, ip, carpeta_, guardarLog_, descarga_, this,
        [yo, huella, fin = std::move(fin)](std::optional<ResultadoActualizacionDNS> r) {
            // A cancelled wait and a notifier destroyed before the answer end the same way: `fin`
            // gets nothing and the rule notes nothing.
            if (!r || !yo) {
                fin(std::nullopt);
                return;
            }
            fin(yo->anotarResultado(*r, huella));
        });
}
