#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// What the remote launch window asks of the database: one user's row of the IP table, read on
// the window's own connection.
struct PeticionIPBD {
    QString protocolo;
    QString servidor;
    QString puerto; // as typed; a text that is not a whole number is an error
    QString bd;
    QString usuarioBD;
    QString contrasenaBD;
    QString tabla;
    QString usuario;    // the row's user name as typed
    QString contrasena; // the row's password in clear
    std::uint32_t semillaBD = 0;
};

struct ResultadoIPBD {
    QString ip;
    QString fecha;
    QString otroDato;
};

namespace consultaIPBD {

// The row of that user name and password, or nothing when there is none. Connection, login,
// table and conversion errors throw ErrorPellumbra with the driver's message. The connection
// is closed again before returning.
std::optional<ResultadoIPBD> obtenerIP(const PeticionIPBD& peticion);

// Connects with the connection values of the request (the row's fields are not used) and
// leaves the connection open. Errors throw as above.
void probarConexion(const PeticionIPBD& peticion);

} // namespace consultaIPBD
