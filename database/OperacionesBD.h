#pragma once

#include "UnidadModuloDatos.h"

#include <QString>
#include <cstdint>
#include <optional>

// The database operations behind the dialogs and the remote launch window, free of widgets:
// each one is a single blocking call, bounded by the connection's time limits, that throws
// ErrorPellumbra on a connection or SQL error.

// A user's row as the look-up reads it; NULL columns read as empty text, the date of change
// as the PC's date-time text.
struct FilaIPBD {
    QString usuario;
    QString ip;
    QString fechaCambio;
    QString otroDato;
};

// Connects `conexion` (closing `consulta` first), points `consulta` at it and selects the row
// of `usuario` (upper-cased) whose password column holds `contrasena` scrambled under
// `semilla`, compared byte for byte. No row: nullopt. The connection stays open.
std::optional<FilaIPBD> obtenerIPDeBD(ConexionBD& conexion, ConsultaBD& consulta,
                                      const DatosConexionBD& datos, const QString& tabla,
                                      const QString& usuario, const QString& contrasena,
                                      std::uint32_t semilla);

// Registers this PC's user row: inserted when the user is not in the table; when it is and
// the password matches, only its "Otro dato" is replaced; when the password differs, nothing
// is written. The protocol of `datos` decides the time-stamp form. The connection stays open.
enum class RegistroUsuarioBD { Insertado, Actualizado, ContrasenaDistinta };
RegistroUsuarioBD registrarUsuarioBD(ConexionBD& conexion, ConsultaBD& consulta,
                                     const DatosConexionBD& datos, const QString& tabla,
                                     const QString& usuario, const QString& contrasena,
                                     const QString& nombre, std::uint32_t semilla);

// The server's version text ("SHOW VARIABLES LIKE \"version\"", second column of the first
// row; "Desconocida" without a row), on the connection `consulta` runs on.
QString versionServidorBD(ConsultaBD& consulta);

// True when `tabla` has the old hash user key (sentenciasBD::buscarClaveHash). A table that
// does not exist, or a server that cannot say, has none.
bool claveHashBD(ConsultaBD& consulta, const QString& tabla);
// Replaces that key with the ordinary one (sentenciasBD::corregirClaveHash).
void corregirClaveHashBD(ConsultaBD& consulta, const QString& tabla);
