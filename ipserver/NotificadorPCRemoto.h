#pragma once

#include "ClienteIPs.h"
#include "Configuracion.h"
#include "Notificador.h"

#include <optional>

// The push of the address to the remote PC's IP server as a notifier of the check: the
// remote PC's settings taken when the check starts; its step starts the conversation on
// `cliente`, whose events (handled by the window) settle the retry flag.
class NotificadorPCRemoto : public Notificador {
    Q_OBJECT
public:
    explicit NotificadorPCRemoto(QObject* padre = nullptr);
    // The client its pushes go through (the window's, whose events settle the flag).
    void ponerCliente(ClienteIPs* cliente);
    // A push of `ip` has started; until the server answers or the conversation fails, a close
    // leaves it owed.
    void marcarEnVuelo(const QString& ip) { enVuelo_ = ip; }
    void alCerrar() override;

    void tomarConfiguracion(const FicheroIni& ini, const DatosConfiguracion& c,
                            const QString& carpetaPrograma,
                            const OpcionesDescarga& descarga) override;

    // The conversation that pushes `ip`, or nothing when the settings miss a part of it.
    static std::optional<ClienteIPs::Conversacion> conversacion(const DatosConfiguracion& c,
                                                                const QString& ip);
    // Starts the push of `ip` with the settings of `c`; the outcome when it cannot start.
    static ResultadoAviso empezar(ClienteIPs& cliente, const DatosConfiguracion& c,
                                  const QString& ip);
    static QString lineaInicio();
    static QString estadoInicio();

protected:
    void ejecutar(const QString& ip, Fin fin) override;

private:
    ClienteIPs* cliente_ = nullptr;
    QString enVuelo_;
    DatosConfiguracion datos_;
};
