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
    switch (tipo) {
    case Tipo::Actualizado:
        return QStringLiteral(" IP guardada correctamente en Servidor Base de Datos");
    case Tipo::Insertado:
        return QStringLiteral(" IP guardada correctamente en Servidor Base de Datos (el usuario ") +
               usuario + QStringLiteral(" se ha añadido correctamente");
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

ResultadoGuardadoBD guardarIPEnBD(ConexionBD& bd, ConsultaBD& consulta, const DatosGuardadoBD& d,
                                  const QString& ip) {
    ResultadoGuardadoBD r;
    try {
        conectarBD(bd, {&consulta}, d.conexion);
        const QString protocolo = d.conexion.protocolo;
        const QString usuario = usuarioBD(d.usuario);

        consulta.ponerSQL(sentenciasBD::buscarUsuario(d.tabla));
        consulta.ponerTexto(QStringLiteral("pUsuario"), usuario);
        consulta.Open();
        if (consulta.numeroFilas() > 0) {
            const QByteArray guardada = consulta.valor(0, QStringLiteral("CONTRASENA")).bytes();
            if (guardada != contrasenaBD(d.contrasena, d.semilla)) {
                r.tipo = ResultadoGuardadoBD::Tipo::ContrasenaNoValida;
            } else {
                consulta.Close();
                consulta.ponerSQL(sentenciasBD::actualizarIP(d.tabla, protocolo));
                consulta.ponerTexto(QStringLiteral("pUsuario"), usuario);
                consulta.ponerTexto(QStringLiteral("pIP"), ip);
                ponerMomento(consulta, QStringLiteral("pFecha"), protocolo);
                consulta.ExecSQL();
                r.tipo = ResultadoGuardadoBD::Tipo::Actualizado;
            }
        } else {
            consulta.Close();
            consulta.ponerSQL(sentenciasBD::insertarIP(d.tabla, protocolo));
            consulta.ponerTexto(QStringLiteral("pUsuario"), usuario);
            consulta.ponerTexto(QStringLiteral("pIP"), ip);
            consulta.ponerBytes(QStringLiteral("pContrasena"),
                                contrasenaBD(d.contrasena, d.semilla));
            // The creation date keeps only the date: its format has no time part, and a
            // strict server rejects a date text with trailing time.
            ponerMomento(consulta, QStringLiteral("pFechaAlta"), protocolo, true);
            ponerMomento(consulta, QStringLiteral("pFechaCambio"), protocolo);
            consulta.ExecSQL();
            r.tipo = ResultadoGuardadoBD::Tipo::Insertado;
        }
        consulta.Close();
        bd.desconectar();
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
