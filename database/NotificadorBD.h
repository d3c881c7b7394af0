#pragma once

#include "GuardarIPBD.h"
#include "Notificador.h"

// The store of the address in the shared table as a notifier of the check: the connection
// data of the record taken when the check starts, the store on a worker with a connection of
// its own, bounded like every database call.
class NotificadorBD : public Notificador {
    Q_OBJECT
public:
    explicit NotificadorBD(QObject* padre = nullptr);

    void tomarConfiguracion(const FicheroIni& ini, const DatosConfiguracion& c,
                            const QString& carpetaPrograma,
                            const OpcionesDescarga& descarga) override;

    // The settings of a store, from the record and the file (its seed).
    static DatosGuardadoBD datosGuardado(const FicheroIni& ini, const DatosConfiguracion& c);
    // A store's outcome as the window shows it, for the user `usuario` (as typed).
    static ResultadoAviso aviso(const ResultadoGuardadoBD& r, const QString& usuario,
                                const QString& ip, bool guardarLog);

protected:
    void ejecutar(const QString& ip, Fin fin) override;

private:
    DatosGuardadoBD datos_;
    QString usuario_;
    bool guardarLog_ = false;
};
