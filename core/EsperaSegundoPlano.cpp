#include "EsperaSegundoPlano.h"

#include <QEventLoop>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

namespace segundoPlano {

namespace {

std::atomic<int> vivos{0};

// What the waiter and its worker share. The worker outlives the wait when abandoned, so it
// holds its own reference and touches nothing else of the waiter's.
struct Estado {
    std::mutex m;
    bool hecho = false;
    QObject* aviso = nullptr;          // the waiter's receiver while it waits; null afterwards
    std::atomic<bool> abandono{false}; // the wait ended without the work
};

// One wait in progress on this thread.
struct Espera {
    QEventLoop* bucle = nullptr;
    bool cancelada = false;
    const void* dueno = nullptr;
};

thread_local QList<Espera*> esperas;

// On a worker: its own shared state, for abandonado().
thread_local const Estado* estadoTrabajador = nullptr;

void cancelar(Espera* e) {
    e->cancelada = true;
    e->bucle->quit();
}

} // namespace

Fin esperar(std::function<void()> trabajo, std::chrono::milliseconds plazo, const void* dueno) {
    auto estado = std::make_shared<Estado>();
    QEventLoop bucle;
    Espera espera{&bucle, false, dueno};
    bool agotado = false;
    {
        // Declared after the loop, so it goes first: a late notice finds no receiver.
        QObject aviso;
        estado->aviso = &aviso;

        ++vivos;
        try {
            std::thread([estado, trabajo = std::move(trabajo), bucle = &bucle]() mutable {
                estadoTrabajador = estado.get();
                try {
                    trabajo();
                } catch (...) {
                    // `ejecutar` hands the work's errors to the caller; here they end the work.
                }
                trabajo = nullptr; // release the work's captures on this thread
                const std::lock_guard<std::mutex> cierre(estado->m);
                estado->hecho = true;
                if (estado->aviso) {
                    // Delivered on the waiter's thread; dropped if the receiver is gone.
                    QMetaObject::invokeMethod(
                        estado->aviso, [bucle] { bucle->quit(); }, Qt::QueuedConnection);
                }
                --vivos;
            }).detach();
        } catch (...) {
            --vivos;
            throw;
        }

        QTimer limite;
        limite.setSingleShot(true);
        limite.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limite, &QTimer::timeout, &bucle, [&] {
            agotado = true;
            bucle.quit();
        });
        limite.start(plazo);

        esperas.append(&espera);
        bucle.exec(QEventLoop::AllEvents);
        esperas.removeOne(&espera);

        const std::lock_guard<std::mutex> cierre(estado->m);
        estado->aviso = nullptr;
        if (estado->hecho) {
            return Fin::Terminado;
        }
        estado->abandono = true;
    }
    // The loop ended without the work: the deadline, a cancel, or the application's exit.
    return agotado && !espera.cancelada ? Fin::Agotado : Fin::Cancelado;
}

void cancelarEsperas() {
    for (Espera* e : esperas) {
        cancelar(e);
    }
}

void cancelarEsperas(const void* dueno) {
    for (Espera* e : esperas) {
        if (dueno && e->dueno == dueno) {
            cancelar(e);
        }
    }
}

bool abandonado() {
    return estadoTrabajador && estadoTrabajador->abandono.load();
}

int esperasEnCurso() {
    return static_cast<int>(esperas.size());
}

int trabajadoresVivos() {
    return vivos.load();
}

} // namespace segundoPlano
