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

class Tarea;
thread_local QList<Tarea*> tareas;

// A step started by `lanzar`: its deadline and its continuation, on the caller's thread.
class Tarea : public QObject {
public:
    Tarea(QObject* contexto, std::shared_ptr<Estado> estado, std::function<void(Fin)> alTerminar,
          const void* dueno)
        : QObject(contexto), estado_(std::move(estado)), alTerminar_(std::move(alTerminar)),
          dueno_(dueno) {
        limite_.setSingleShot(true);
        limite_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limite_, &QTimer::timeout, this, [this] { acabar(Fin::Agotado); });
    }
    ~Tarea() override;

    void empezar(std::chrono::milliseconds plazo) { limite_.start(plazo); }
    const void* dueno() const { return dueno_; }

    // Runs the continuation once and goes; the worker, when still running, is abandoned.
    void acabar(Fin fin) {
        if (hecha_) {
            return;
        }
        hecha_ = true;
        tareas.removeOne(this);
        limite_.stop();
        {
            const std::lock_guard<std::mutex> cierre(estado_->m);
            estado_->aviso = nullptr;
            if (fin != Fin::Terminado) {
                estado_->abandono = true;
            }
        }
        auto alTerminar = std::move(alTerminar_);
        deleteLater();
        if (alTerminar) {
            alTerminar(fin);
        }
    }

private:
    std::shared_ptr<Estado> estado_;
    std::function<void(Fin)> alTerminar_;
    const void* dueno_;
    QTimer limite_;
    bool hecha_ = false;
};

Tarea::~Tarea() {
    tareas.removeOne(this);
    const std::lock_guard<std::mutex> cierre(estado_->m);
    estado_->aviso = nullptr;
    if (!estado_->hecho) {
        estado_->abandono = true;
    }
}

} // namespace

void lanzar(std::function<void()> trabajo, std::chrono::milliseconds plazo, QObject* contexto,
            std::function<void(Fin)> alTerminar, const void* dueno) {
    auto estado = std::make_shared<Estado>();
    auto* tarea = new Tarea(contexto, estado, std::move(alTerminar), dueno);
    estado->aviso = tarea;
    ++vivos;
    try {
        std::thread([estado, trabajo = std::move(trabajo), tarea]() mutable {
            estadoTrabajador = estado.get();
            try {
                trabajo();
            } catch (...) {
                // The work's own outcome says what failed; here it only ends.
            }
            trabajo = nullptr;
            const std::lock_guard<std::mutex> cierre(estado->m);
            estado->hecho = true;
            if (estado->aviso) {
                // Delivered on the caller's thread; dropped once the step has ended.
                QMetaObject::invokeMethod(
                    estado->aviso, [tarea] { tarea->acabar(Fin::Terminado); },
                    Qt::QueuedConnection);
            }
            --vivos;
        }).detach();
    } catch (...) {
        --vivos;
        delete tarea;
        throw;
    }
    tareas.append(tarea);
    tarea->empezar(plazo);
}

int tareasEnCurso() {
    return static_cast<int>(tareas.size());
}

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

namespace {
// Ends the steps started by `lanzar` (of `dueno`, or all when null); their continuations run
// with Fin::Cancelado, and may start nothing that this call would end as well.
void cancelarTareas(const void* dueno) {
    const QList<Tarea*> copia = tareas;
    for (Tarea* t : copia) {
        if (tareas.contains(t) && (!dueno || t->dueno() == dueno)) {
            tareas.removeOne(t);
            t->acabar(Fin::Cancelado);
        }
    }
}
} // namespace

void cancelarEsperas() {
    for (Espera* e : esperas) {
        cancelar(e);
    }
    cancelarTareas(nullptr);
}

void cancelarEsperas(const void* dueno) {
    for (Espera* e : esperas) {
        if (dueno && e->dueno == dueno) {
            cancelar(e);
        }
    }
    if (dueno) {
        cancelarTareas(dueno);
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
