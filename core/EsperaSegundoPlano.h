#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QObject;

// Runs a blocking piece of work (an HTTP fetch, an SMTP exchange, a database statement) on a
// worker thread while the calling thread's event loop goes on, and waits for it with a hard
// deadline. The window keeps painting and answering, the timers and sockets keep working, and
// no wait lasts longer than its deadline, whatever the work does.
//
//   const auto r = segundoPlano::ejecutar([url, opciones] { return descargarPagina(url, opciones);
//   },
//                                         std::chrono::milliseconds(32000));
//   if (r.fin == segundoPlano::Fin::Terminado) { use *r.valor; }
//
// Rules for the work:
// - It runs on another thread: it must not touch widgets, QObjects of the caller's thread or
//   anything the caller may free. Capture what it needs BY VALUE.
// - When the deadline passes (or the wait is cancelled) the worker is abandoned, not stopped:
//   it runs to its end on its own and its result is thrown away. Give the work time-outs of its
//   own, shorter than the deadline, so that an abandoned worker ends soon as well. Work that
//   waits in slices can ask `abandonado()` and end at once.
// - An exception thrown by the work is rethrown to the caller when the wait ends in time.
//
// Meanwhile the caller's event loop runs other handlers: the caller guards against re-entry
// (a second click or a timer tick starting the same work again) and against its window closing
// during the wait. `cancelarEsperas` (called when the program closes) ends every wait in
// progress at once with Fin::Cancelado; so does QCoreApplication::exit. A window that starts
// waits names itself as their `dueno` and ends only its own when it closes.
namespace segundoPlano {

enum class Fin {
    Terminado, // the work ended within the deadline; its result is there
    Agotado,   // the deadline passed first; the worker was abandoned
    Cancelado, // the wait was cancelled (the program is closing); the worker was abandoned
};

// Runs `trabajo` on a new worker thread and waits for it on a local event loop for at most
// `plazo`. Returns how the wait ended. Call it from a thread with an event loop (the UI thread).
// `dueno` (any address, usually the window that waits) lets cancelarEsperas(dueno) end it.
Fin esperar(std::function<void()> trabajo, std::chrono::milliseconds plazo,
            const void* dueno = nullptr);

// Ends every wait in progress on the calling thread with Fin::Cancelado.
void cancelarEsperas();
// Ends, with Fin::Cancelado, the waits in progress on the calling thread started for `dueno`.
void cancelarEsperas(const void* dueno);

// On a worker thread: true once its wait has ended without it (deadline or cancel), so that
// the work may stop early. False on any other thread.
bool abandonado();

// Waits in progress on the calling thread (nested waits count one each).
int esperasEnCurso();

// Workers started and not yet ended, abandoned ones included (all threads).
int trabajadoresVivos();

// Without waiting: starts `trabajo` on a worker and returns at once. `alTerminar(Fin)` runs
// later, once, on the calling thread: Terminado when the work ended within `plazo`, Agotado
// once the deadline passed (the worker is abandoned), Cancelado when cancelarEsperas (for its
// `dueno`, or all) ends it. Nothing runs when `contexto` is destroyed first. The continuation
// of a sequence of steps goes in `alTerminar`: no event loop is nested.
void lanzar(std::function<void()> trabajo, std::chrono::milliseconds plazo, QObject* contexto,
            std::function<void(Fin)> alTerminar, const void* dueno = nullptr);

// Steps started with `lanzar` and not yet ended, on the calling thread.
int tareasEnCurso();

template <class R> struct Resultado {
    Fin fin = Fin::Cancelado;
    std::optional<R> valor; // set when fin is Fin::Terminado
};

// `esperar` for work that returns a value.
template <class F>
auto ejecutar(F trabajo, std::chrono::milliseconds plazo, const void* dueno = nullptr) {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    struct Caja {
        std::optional<R> valor;
        std::exception_ptr error;
    };
    // Shared with the worker, so that an abandoned worker writes into memory that still exists.
    auto caja = std::make_shared<Caja>();
    Resultado<R> r;
    r.fin = esperar(
        [caja, trabajo = std::move(trabajo)]() mutable {
            try {
                caja->valor.emplace(trabajo());
            } catch (...) {
                caja->error = std::current_exception();
            }
        },
        plazo, dueno);
    if (r.fin == Fin::Terminado) {
        if (caja->error) {
            std::rethrow_exception(caja->error);
        }
        r.valor = std::move(caja->valor);
    }
    return r;
}

// `lanzar` for work that returns a value: `alTerminar(Resultado<R>)`. Work that throws ends
// as Fin::Terminado without a value; give it work that turns its failures into outcomes.
template <class F, class G>
void lanzarValor(F trabajo, std::chrono::milliseconds plazo, QObject* contexto, G alTerminar,
                 const void* dueno = nullptr) {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    auto caja = std::make_shared<std::optional<R>>();
    lanzar(
        [caja, trabajo = std::move(trabajo)]() mutable {
            try {
                caja->emplace(trabajo());
            } catch (...) {
                // No value: the caller treats it as a failed step.
            }
        },
        plazo, contexto,
        [caja, alTerminar = std::move(alTerminar)](Fin fin) mutable {
            Resultado<R> r;
            r.fin = fin;
            if (fin == Fin::Terminado) {
                r.valor = std::move(*caja);
            }
            alTerminar(std::move(r));
        },
        dueno);
}

} // namespace segundoPlano
