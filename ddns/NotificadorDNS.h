#pragma once

#include "ActualizacionDNS.h"
#include "ConfiguracionDNS.h"
#include "Notificador.h"
#include "ReglaReintentoDNS.h"

// The dynamic DNS update as a notifier of the check: the settings loaded last, taken when the
// check starts, the provider's retry rule (kept in the settings file, so that a refusal or the
// wait after "911" outlives a restart), and the request in the background.
class NotificadorDNS : public Notificador {
    Q_OBJECT
public:
    explicit NotificadorDNS(QObject* padre = nullptr);

    // The settings as last loaded (section "DNS dinámico").
    DatosDNSDinamico cargada;
    // When the provider may be asked again.
    ReglaReintentoDNS regla;

    void tomarConfiguracion(const FicheroIni& ini, const DatosConfiguracion& c,
                            const QString& carpetaPrograma,
                            const OpcionesDescarga& descarga) override;
    // Not while the provider must not be asked (a refusal, the wait after "911").
    bool permitido() const override;

    // An update's outcome as the window shows it; the rule takes note of it.
    ResultadoAviso anotarResultado(const ResultadoActualizacionDNS& r, const QByteArray& huella);

protected:
    void ejecutar(const QString& ip, Fin fin) override;

private:
    DatosDNSDinamico datos_;
    QString carpeta_;
    bool guardarLog_ = false;
    OpcionesDescarga descarga_;
};
