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
