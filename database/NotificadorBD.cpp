/*
 * Adapts the database store of the IP to the Notificador interface. tomarConfiguracion copies the
 * settings into datos_, usuario_ and guardarLog_; ejecutar later runs guardarIPEnBD on a
 * background worker from that copy and hands fin the outcome, turned into a ResultadoAviso by
 * aviso.
 */
#include "NotificadorBD.h"

#include "Configuracion.h"
#include "Errores.h"
#include "EsperaBD.h"
#include "FicheroIni.h"

NotificadorBD::NotificadorBD(QObject* padre)
    : Notificador(QStringLiteral("bd"), seccion::clienteBD, padre) {}

// The port is kept as text, and the scrambling seed comes from the settings file rather than from
// the record.
DatosGuardadoBD NotificadorBD::datosGuardado(const FicheroIni& ini, const DatosConfiguracion& c) {
    DatosGuardadoBD datos;
    datos.conexion =
        DatosConexionBD{c.bdProtocolo, c.bdServidor,        QString::number(c.bdPuerto),
                        c.bdNombre,    c.bdUsuarioConexion, c.bdContrasenaConexion,
                        c.bdSeguridad};
    datos.tabla = c.bdTabla;
    datos.usuario = c.bdUsuarioIP;
    datos.contrasena = c.bdContrasenaIP;
    datos.semilla = semillaBD(ini);
    return datos;
}

void NotificadorBD::tomarConfiguracion(const FicheroIni& ini, const DatosConfiguracion& c,
                                       const QString&, const OpcionesDescarga&) {
    datos_ = datosGuardado(ini, c);
    usuario_ = c.bdUsuarioIP;
    guardarLog_ = c.guardarLog;
}

ResultadoAviso NotificadorBD::aviso(const ResultadoGuardadoBD& r, const QString& usuario,
                                    const QString& ip, bool guardarLog) {
    ResultadoAviso a;
    // Both a wrong password and any other error ask for a retry; an updated or inserted row does
    // not.
    a.reintentar = r.fallo();
    a.estado = r.textoEstado();
    if (guardarLog) {
        a.lineas << r.mensajeLog(usuario, ip);
    }
    return a;
}

void NotificadorBD::ejecutar(const QString& ip, Fin fin) {
    emit estado(1, QStringLiteral("Guardando nueva IP en Base de Datos"));
    // Copied so the worker captures the data by value and never reads this object from its thread.
    const DatosGuardadoBD datos = datos_;
    const auto plazo = esperaBD::plazoTotal;
    segundoPlano::lanzarValor(
        [datos, ip, plazo] {
            try {
                const LimiteEsperaBD limite(plazo);
                ConexionBD conexion;
                ConsultaBD consulta(&conexion);
                return guardarIPEnBD(conexion, consulta, datos, ip);
            } catch (const ErrorPellumbra& e) {
                return ResultadoGuardadoBD{ResultadoGuardadoBD::Tipo::Error, e.clase(),
                                           e.mensaje()};
            }
        },
        plazo + esperaBD::margen, this,
        [usuario = usuario_, ip, guardarLog = guardarLog_,
         fin = std::move(fin)](segundoPlano::Resultado<ResultadoGuardadoBD> r) {
            // Cancelled means the owner closed or the program is closing: fin gets nothing and no
            // status or log line follows.
            if (r.fin == segundoPlano::Fin::Cancelado) {
                fin(std::nullopt);
                return;
            }
            ResultadoGuardadoBD g;
            // Any other end, a wait that ran out or a worker with no value, is reported as the
            // same time-out error lanzarAgotado throws.
            if (r.fin == segundoPlano::Fin::Terminado && r.valor) {
                g = *r.valor;
            } else {
                g = ResultadoGuardadoBD{ResultadoGuardadoBD::Tipo::Error,
                                        QStringLiteral("EErrorConexionBD"),
                                        QStringLiteral("Tiempo de espera agotado con el servidor "
                                                       "de BD")};
            }
            fin(aviso(g, usuario, ip, guardarLog));
        });
}
