#pragma once

#include "UnidadModuloDatos.h"

#include <QString>
#include <cstdint>

// Storing this PC's IP in its row of the shared table: one blocking call that connects,
// looks the user up, updates the row (or inserts it the first time) and disconnects. It never
// throws: every failure becomes an outcome, with the texts the main window shows and logs.

struct DatosGuardadoBD {
    DatosConexionBD conexion;
    QString tabla;
    QString usuario;    // as typed; upper-cased for the table
    QString contrasena; // in clear
    std::uint32_t semilla = 0;
};

struct ResultadoGuardadoBD {
    enum class Tipo { Actualizado, Insertado, ContrasenaNoValida, Error };
    Tipo tipo = Tipo::Error;
    QString clase;   // Error: the error's class name
    QString mensaje; // Error: the error's message

    bool fallo() const { return tipo == Tipo::ContrasenaNoValida || tipo == Tipo::Error; }
    // The text of status panel 1.
    QString textoEstado() const;
    // The event-log message (beginning with a blank) for `usuario` (as typed) and `ip`.
    QString mensajeLog(const QString& usuario, const QString& ip) const;
};

// `bd` and `consulta` are the connection and the query to use (the data module's `bd` and
// `tcConsulta` in the program). After an outcome other than Error the query is closed and the
// connection disconnected; after an Error they are left as they are.
ResultadoGuardadoBD guardarIPEnBD(ConexionBD& bd, ConsultaBD& consulta, const DatosGuardadoBD& d,
                                  const QString& ip);
