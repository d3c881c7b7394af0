#pragma once

#include "ClienteSMTP.h"
#include "Configuracion.h"
#include "EnvioEMail.h"
#include "Notificador.h"

// The notification e-mail as a notifier of the check: the e-mail settings of the record taken
// when the check starts, the send in the background.
class NotificadorEMail : public Notificador {
    Q_OBJECT
public:
    explicit NotificadorEMail(QObject* padre = nullptr);

    // Time-outs of the exchange (tests shorten them).
    OpcionesSMTP opciones;

    void tomarConfiguracion(const FicheroIni& ini, const DatosConfiguracion& c,
                            const QString& carpetaPrograma,
                            const OpcionesDescarga& descarga) override;

    // A send's outcome as the window shows it.
    static ResultadoAviso aviso(const ResultadoEnvioEMail& r);

protected:
    void ejecutar(const QString& ip, Fin fin) override;

private:
    DatosConfiguracion datos_;
    QString carpeta_;
};
