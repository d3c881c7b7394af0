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
    QObject* aviso = nullptr; // the waiter's receiver while it waits; null afterwards
};

// One wait in progress on this thread.
struct Espera {
    QEventLoop* bucle = nullptr;
    bool cancelada = false;
};

thread_local QList<Espera*> esperas;

} // namespace

Fin esperar(std::function<void()> trabajo, std::chrono::milliseconds plazo) {
    auto estado = std::make_shared<Estado>();
    QEventLoop bucle;
    Espera espera{&bucle, false};
    bool agotado = false;
    {
        // Declared after the loop, so it goes first: a late notice finds no receiver.
        QObject aviso;
        estado->aviso = &aviso;

        ++vivos;
        try {
            std::thread([estado, trabajo = std::move(trabajo), bucle = &bucle]() mutable {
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
    }
    // The loop ended without the work: the deadline, a cancel, or the application's exit.
    return agotado && !espera.cancelada ? Fin::Agotado : Fin::Cancelado;
}

void cancelarEsperas() {
    for (Espera* e : esperas) {
        e->cancelada = true;
        e->bucle->quit();
    }
}

int esperasEnCurso() {
    return static_cast<int>(esperas.size());
}

int trabajadoresVivos() {
    return vivos.load();
}

} // namespace segundoPlano
