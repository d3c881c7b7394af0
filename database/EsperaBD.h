#pragma once

#include "ConexionBD.h"
#include "EsperaSegundoPlano.h"

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

// Database calls that wait in the background while the window, the timers and the sockets go
// on. Each call runs on a worker with a connection and a query of its own, so that a call that
// was given up never shares a Connector/C handle with the next one, and within one overall
// deadline that the worker itself keeps (LimiteEsperaBD), even against a server that sends one
// byte at a time.
namespace esperaBD {

// Connecting, the handshake and the statements of one call: the connect time-out plus the
// read/write time-out.
inline constexpr std::chrono::milliseconds plazoTotal{
    (ConexionBD::plazoConexion + ConexionBD::plazoLectura) * 1000};
// The wait's own deadline comes this much later: the worker normally ends first, with the
// library's error.
inline constexpr std::chrono::milliseconds margen{2000};

// The error when the wait itself ran out ("EErrorConexionBD").
[[noreturn]] void lanzarAgotado();

// Runs `trabajo(ConexionBD&, ConsultaBD&)` on a worker and waits for it. Returns its value, or
// nothing when the wait was cancelled (its `dueno` closed, or the program is closing): the
// result is then thrown away. The work's errors are rethrown here. `trabajo` runs on another
// thread: it captures by value and touches no widget.
template <class F>
auto ejecutar(F trabajo, const void* dueno = nullptr, std::chrono::milliseconds plazo = plazoTotal)
    -> std::optional<std::decay_t<std::invoke_result_t<F&, ConexionBD&, ConsultaBD&>>> {
    auto r = segundoPlano::ejecutar(
        [trabajo = std::move(trabajo), plazo]() mutable {
            const LimiteEsperaBD limite(plazo);
            ConexionBD conexion;
            ConsultaBD consulta(&conexion);
            return trabajo(conexion, consulta);
        },
        plazo + margen, dueno);
    if (r.fin == segundoPlano::Fin::Agotado) {
        lanzarAgotado();
    }
    return std::move(r.valor);
}

} // namespace esperaBD
