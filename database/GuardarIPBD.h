#pragma once

#include "UnidadModuloDatos.h"

#include <QString>
#include <QStringList>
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
    ResultadoGuardadoBD() = default;
    ResultadoGuardadoBD(Tipo t, QString c = {}, QString m = {})
        : tipo(t), clase(std::move(c)), mensaje(std::move(m)) {}

    Tipo tipo = Tipo::Error;
    QString clase;          // Error: the error's class name
    QString mensaje;        // Error: the error's message
    QString servidor;       // with a list of hosts in "Servidor", the one that took the store
    QStringList reintentos; // the transient errors the store got past (or not) by a new pass

    bool fallo() const { return tipo == Tipo::ContrasenaNoValida || tipo == Tipo::Error; }
    // The text of status panel 1.
    QString textoEstado() const;
    // The event-log message (beginning with a blank) for `usuario` (as typed) and `ip`; with
    // a list of hosts, a stored IP's message names the host that took it.
    QString mensajeLog(const QString& usuario, const QString& ip) const;
};

// A deadlock, a cluster's conflict or a node lost or not ready is retried at once, this many
// more passes at most (the next host of a list for the node errors).
inline constexpr int reintentosGuardado = 2;

// `bd` and `consulta` are the connection and the query to use (the data module's `bd` and
// `tcConsulta` in the program). After an outcome other than Error the query is closed and the
// connection disconnected; after an Error they are left as they are.
ResultadoGuardadoBD guardarIPEnBD(ConexionBD& bd, ConsultaBD& consulta, const DatosGuardadoBD& d,
                                  const QString& ip);
