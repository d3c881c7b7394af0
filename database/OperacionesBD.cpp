/*
 * Database steps of the dialogs, each run on a connection and query the caller passes in.
 * obtenerIPDeBD and registrarUsuarioBD connect first through conectarBD; versionServidorBD,
 * claveHashBD and corregirClaveHashBD expect that connection already open and start by closing the
 * query's earlier statement.
 */
#include "OperacionesBD.h"

#include "Errores.h"

#include <QDateTime>

// The row is matched on the key from usuarioBD and the scrambled password together, so an unknown
// user and a wrong password both give nullopt; on a match the query stays open on that row.
std::optional<FilaIPBD> obtenerIPDeBD(ConexionBD& conexion, ConsultaBD& consulta,
                                      const DatosConexionBD& datos, const QString& tabla,
                                      const QString& usuario, const QString& contrasena,
                                      std::uint32_t semilla) {
    conectarBD(conexion, {&consulta}, datos);
    consulta.Connection = &conexion;
    consulta.ponerSQL(sentenciasBD::obtenerIP(tabla));
    consulta.ponerTexto(QStringLiteral("pUsuario"), usuarioBD(usuario));
    consulta.ponerBytes(QStringLiteral("pContrasena"), contrasenaBD(contrasena, semilla));
    consulta.Open();
    if (consulta.numeroFilas() == 0) {
        return std::nullopt;
    }
    return FilaIPBD{consulta.valor(0, QStringLiteral("USUARIO")).texto(),
                    consulta.valor(0, QStringLiteral("IPACTUAL")).texto(),
                    consulta.valor(0, QStringLiteral("FECHACAMBIO")).texto(),
                    consulta.valor(0, QStringLiteral("NOMBRECOMPLETO")).texto()};
}

// With no row for the user, inserts one with the password and name; with a row whose stored
// password differs, changes nothing; otherwise rewrites only the name, leaving the stored password
// as it was.
RegistroUsuarioBD registrarUsuarioBD(ConexionBD& conexion, ConsultaBD& consulta,
                                     const DatosConexionBD& datos, const QString& tabla,
                                     const QString& usuario, const QString& contrasena,
                                     const QString& nombre, std::uint32_t semilla) {
    conectarBD(conexion, {&consulta}, datos);
    consulta.Connection = &conexion;
    const QString clave = usuarioBD(usuario);
    consulta.ponerSQL(sentenciasBD::buscarUsuario(tabla));
    consulta.ponerTexto(QStringLiteral("pUsuario"), clave);
    consulta.Open();
    if (consulta.numeroFilas() == 0) {
        consulta.Close();
        consulta.ponerSQL(sentenciasBD::insertarUsuario(tabla, datos.protocolo));
        consulta.ponerTexto(QStringLiteral("pUsuario"), clave);
        consulta.ponerBytes(QStringLiteral("pContrasena"), contrasenaBD(contrasena, semilla));
        const QDateTime ahora = QDateTime::currentDateTime();
        // The time-stamp goes in as text or as a date-time value, as the protocol needs.
        if (protocoloConTexto(datos.protocolo)) {
            consulta.ponerTexto(QStringLiteral("pFechaAlta"), textoMarcaTiempoBD(ahora));
        } else {
            consulta.ponerFechaHora(QStringLiteral("pFechaAlta"), ahora);
        }
        consulta.ponerTexto(QStringLiteral("pNombre"), nombre);
        consulta.ExecSQL();
        return RegistroUsuarioBD::Insertado;
    }
    if (consulta.valor(0, QStringLiteral("CONTRASENA")).bytes() !=
        contrasenaBD(contrasena, semilla)) {
        consulta.Close();
        return RegistroUsuarioBD::ContrasenaDistinta;
    }
    consulta.Close();
    consulta.ponerSQL(sentenciasBD::actualizarNombre(tabla));
    consulta.ponerTexto(QStringLiteral("pUsuario"), clave);
    consulta.ponerTexto(QStringLiteral("pNombre"), nombre);
    consulta.ExecSQL();
    return RegistroUsuarioBD::Actualizado;
}

// SHOW VARIABLES returns name and value columns, so the version is column 1 of the first row; no
// row or a narrower result gives "Desconocida".
QString versionServidorBD(ConsultaBD& consulta) {
    consulta.Close();
    consulta.ponerSQL(QStringLiteral("SHOW VARIABLES LIKE \"version\""));
    consulta.Open();
    if (consulta.numeroFilas() == 0 || consulta.columnas().size() < 2) {
        return QStringLiteral("Desconocida");
    }
    return consulta.valor(0, 1).texto();
}

// True when the lookup returns at least one row.
bool claveHashBD(ConsultaBD& consulta, const QString& tabla) {
    consulta.Close();
    consulta.ponerSQL(sentenciasBD::buscarClaveHash(tabla));
    try {
        consulta.Open();
    } catch (const ErrorPellumbra&) {
        return false; // no such table yet, or an old server without the WHERE form
    }
    const bool hay = consulta.numeroFilas() > 0;
    consulta.Close();
    return hay;
}

// Runs the correction statement; its errors reach the caller.
void corregirClaveHashBD(ConsultaBD& consulta, const QString& tabla) {
    consulta.Close();
    consulta.ponerSQL(sentenciasBD::corregirClaveHash(tabla));
    consulta.ExecSQL();
}
