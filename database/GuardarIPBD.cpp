#include "GuardarIPBD.h"

#include "Errores.h"

#include <QDateTime>

QString ResultadoGuardadoBD::textoEstado() const {
    switch (tipo) {
    case Tipo::Actualizado:
        return QStringLiteral("IP guardada en Base de Datos correctamente");
    case Tipo::Insertado:
        return QStringLiteral("IP guardada en BD correctamente");
    case Tipo::ContrasenaNoValida:
        return QStringLiteral("Error al guardar IP en BD: contraseña no válida");
    case Tipo::Error:
        break;
    }
    return QStringLiteral("Error al guardar IP en Base de Datos");
}

QString ResultadoGuardadoBD::mensajeLog(const QString& usuario, const QString& ip) const {
    const QString en = servidor.isEmpty()
                           ? QString()
                           : QStringLiteral(" [servidor ") + servidor + QLatin1Char(']');
    switch (tipo) {
    case Tipo::Actualizado:
        return QStringLiteral(" IP guardada correctamente en Servidor Base de Datos") + en;
    case Tipo::Insertado:
        return QStringLiteral(" IP guardada correctamente en Servidor Base de Datos (el usuario ") +
               usuario + QStringLiteral(" se ha añadido correctamente") + en;
    case Tipo::ContrasenaNoValida:
        return QStringLiteral(" Error al conectar al Servidor de BD: la contraseña del usuario ") +
               usuario + QStringLiteral(" no es correcta");
    case Tipo::Error:
        break;
    }
    return QStringLiteral(" Error al conectar al Servidor de BD ") + ip + QStringLiteral(": [") +
           clase + QStringLiteral("] ") + mensaje;
}

namespace {

// A time-stamp parameter in the protocol's form, the clock read for each one.
void ponerMomento(ConsultaBD& q, const QString& nombre, const QString& protocolo,
                  bool soloFecha = false) {
    const QDateTime ahora = QDateTime::currentDateTime();
    if (protocoloConTexto(protocolo)) {
        q.ponerTexto(nombre, soloFecha ? textoFechaBD(ahora.date()) : textoMarcaTiempoBD(ahora));
    } else {
        q.ponerFechaHora(nombre, ahora);
    }
}

} // namespace

namespace {

// One pass: connect, look up, update or insert, disconnect.
ResultadoGuardadoBD::Tipo guardarUnaVez(ConexionBD& bd, ConsultaBD& consulta,
                                        const DatosGuardadoBD& d, const QString& ip) {
    ResultadoGuardadoBD::Tipo tipo;
    conectarBD(bd, {&consulta}, d.conexion);
    const QString protocolo = d.conexion.protocolo;
    const QString usuario = usuarioBD(d.usuario);

    consulta.ponerSQL(sentenciasBD::buscarUsuario(d.tabla));
    consulta.ponerTexto(QStringLiteral("pUsuario"), usuario);
    consulta.Open();
    if (consulta.numeroFilas() > 0) {
        const QByteArray guardada = consulta.valor(0, QStringLiteral("CONTRASENA")).bytes();
        if (guardada != contrasenaBD(d.contrasena, d.semilla)) {
            tipo = ResultadoGuardadoBD::Tipo::ContrasenaNoValida;
        } else {
            consulta.Close();
            consulta.ponerSQL(sentenciasBD::actualizarIP(d.tabla, protocolo));
            consulta.ponerTexto(QStringLiteral("pUsuario"), usuario);
            consulta.ponerTexto(QStringLiteral("pIP"), ip);
            ponerMomento(consulta, QStringLiteral("pFecha"), protocolo);
            consulta.ExecSQL();
            tipo = ResultadoGuardadoBD::Tipo::Actualizado;
        }
    } else {
        consulta.Close();
        consulta.ponerSQL(sentenciasBD::insertarIP(d.tabla, protocolo));
        consulta.ponerTexto(QStringLiteral("pUsuario"), usuario);
        consulta.ponerTexto(QStringLiteral("pIP"), ip);
        consulta.ponerBytes(QStringLiteral("pContrasena"), contrasenaBD(d.contrasena, d.semilla));
        // The creation date keeps only the date: its format has no time part, and a
        // strict server rejects a date text with trailing time.
        ponerMomento(consulta, QStringLiteral("pFechaAlta"), protocolo, true);
        ponerMomento(consulta, QStringLiteral("pFechaCambio"), protocolo);
        consulta.ExecSQL();
        tipo = ResultadoGuardadoBD::Tipo::Insertado;
    }
    consulta.Close();
    bd.desconectar();
    return tipo;
}

// Errors worth a new pass at once: a deadlock or a cluster's certification conflict (1213),
// a lock wait cut short (1205), a node that is not ready (1047) or that went away under the
// statement (2006, 2013; not when the overall limit cut it); both on the next host of a list.
// The pass is whole: the row is looked up again, so a row another PC inserted meanwhile (1062
// on the insert) is then updated.
bool repetible(unsigned numero, bool* otroServidor) {
    switch (numero) {
    case 1213:
    case 1205:
    case 1062:
        *otroServidor = false;
        return true;
    case 1047:
    case 2006:
    case 2013:
        *otroServidor = true;
        return !LimiteEsperaBD::agotado();
    default:
        return false;
    }
}

} // namespace

ResultadoGuardadoBD guardarIPEnBD(ConexionBD& bd, ConsultaBD& consulta, const DatosGuardadoBD& d,
                                  const QString& ip) {
    ResultadoGuardadoBD r;
    for (int pasada = 0;; ++pasada) {
        try {
            r.tipo = guardarUnaVez(bd, consulta, d, ip);
            if (servidoresBD(d.conexion.servidor, 0).size() > 1) {
                r.servidor = bd.servidorUsado();
            }
            return r;
        } catch (const ErrorSQLBD& e) {
            bool otroServidor = false;
            if (pasada < reintentosGuardado && repetible(e.numero(), &otroServidor)) {
                r.reintentos << e.mensaje();
                if (otroServidor) {
                    bd.descartarServidor();
                }
                consulta.Close();
                bd.desconectar();
                continue;
            }
            r.tipo = ResultadoGuardadoBD::Tipo::Error;
            r.clase = e.clase();
            r.mensaje = e.mensaje();
        } catch (const ErrorPellumbra& e) {
            r.tipo = ResultadoGuardadoBD::Tipo::Error;
            r.clase = e.clase();
            r.mensaje = e.mensaje();
        } catch (const std::exception& e) {
            r.tipo = ResultadoGuardadoBD::Tipo::Error;
            r.clase = QStringLiteral("Exception");
            r.mensaje = QString::fromLocal8Bit(e.what());
        }
        return r;
    }
}
