/*
 * Holds the IP check's decisions that need no network, meaning which notifiers run, the interval
 * box's range and timer period, and the slider label, along with the check cycle itself. iniciar
 * copies the start data, lets each notifier take its settings and launches the page lookup. Its
 * continuation alConsultar decides whether to notify and passes to siguienteNotificador, which
 * starts one entry at a time in list order. Each entry's continuation advances indice_ and calls
 * it again until terminar emits terminada. Every continuation carries its check's vuelta_ and a
 * QPointer to the cycle, so one arriving after abandonar, a newer start or destruction does
 * nothing.
 */
#include "CicloComprobacion.h"

#include "FicheroIni.h"
#include "Notificador.h"

#include <QPointer>
#include <limits>

DecisionComprobacion decidirComprobacion(const QString& ipNueva, const QString& ipActual,
                                         const Reintentos& reintentos,
                                         const NotificadoresActivos& activos) {
    DecisionComprobacion d;
    // An empty address means the lookup failed; every other flag stays false.
    if (ipNueva.isEmpty()) {
        d.fallo = true;
        return d;
    }
    d.cambiado = ipNueva != ipActual;
    // For example, an unchanged address with only reintentos.bd set gives notificar true and, if
    // the database is active, only d.bd true.
    d.notificar = d.cambiado || reintentos.alguno();
    if (d.notificar) {
        // Each notifier runs only when its option is on and either the address changed or its own
        // retry is pending.
        d.email = activos.email && (d.cambiado || reintentos.email);
        d.bd = activos.bd && (d.cambiado || reintentos.bd);
        d.pcRemoto = activos.pcRemoto && (d.cambiado || reintentos.pcRemoto);
        d.dns = activos.dns && (d.cambiado || reintentos.dns);
    }
    return d;
}

namespace {
std::optional<int> entero(const QString& texto) {
    bool ok = false;
    // Surrounding blanks are trimmed, so " 60 " gives 60; "12.5" or an empty text fails toInt and
    // gives nothing.
    const int n = texto.trimmed().toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return n;
}
} // namespace

std::optional<int> validarIntervalo(const QString& texto) {
    const auto n = entero(texto);
    // Zero is accepted as "off" although below the minimum: "0", "10" and "35000" pass, while "5"
    // and "35001" give nothing.
    if (!n || (*n != 0 && (*n < intervaloMinimo || *n > intervaloMaximo))) {
        return std::nullopt;
    }
    return n;
}

std::optional<int> periodoIntervalo(const QString& texto) {
    // Only the exact texts "" and "0" take this path; " 0" reaches entero and also ends as 0.
    if (texto.isEmpty() || texto == QLatin1String("0")) {
        return 0;
    }
    // For example, "60" gives 60000 ms and "-5" clamps to 0 (off). Anything above 2147483 seconds
    // is capped, so the product stays within int.
    const auto n = entero(texto);
    if (!n) {
        return std::nullopt;
    }
    // A stored value out of range still arms the timer; keep it within what a timer holds.
    return qBound(0, *n, std::numeric_limits<int>::max() / 1000) * 1000;
}

QString etiquetaIntervalo(int segundos) {
    // Integer division truncates, so 5400 gives "1 Horas", 90 gives "1 Minutos" and 30 gives "0
    // Minutos".
    if (segundos >= 3600) {
        return QString::number(segundos / 3600) + QStringLiteral(" Horas");
    }
    return QString::number(segundos / 60) + QStringLiteral(" Minutos");
}

CicloComprobacion::CicloComprobacion(QObject* padre) : QObject(padre) {}

void CicloComprobacion::agregar(Notificador* notificador, std::function<bool()> activo) {
    lista_.append(Entrada{notificador, std::move(activo)});
    // The notifier's signals are forwarded as the cycle's own, so a listener connects to the cycle
    // alone.
    connect(notificador, &Notificador::estado, this, &CicloComprobacion::estado);
    connect(notificador, &Notificador::suceso, this, &CicloComprobacion::suceso);
}

QList<Notificador*> CicloComprobacion::notificadores() const {
    QList<Notificador*> r;
    for (const Entrada& e : lista_) {
        r << e.notificador;
    }
    return r;
}

bool CicloComprobacion::iniciar(const Inicio& inicio, const FicheroIni& ini,
                                const DatosConfiguracion& c, const QString& carpetaPrograma) {
    // A second start while one runs leaves the running check's state untouched.
    if (enCurso_) {
        return false;
    }
    enCurso_ = true;
    inicio_ = inicio;
    ipNueva_.clear();
    avisos_.clear();
    indice_ = 0;
    // The new round number is captured by the lookup's continuation and checked when it arrives.
    const quint64 vuelta = ++vuelta_;
    for (Entrada& e : lista_) {
        // An empty function counts as off. The flag is narrowed again once the lookup shows
        // whether the address changed.
        e.toca = e.activo && e.activo();
        // Settings are taken now, so edits made during the check only reach the next one.
        e.notificador->tomarConfiguracion(ini, c, carpetaPrograma, inicio.opciones);
    }
    QPointer<CicloComprobacion> yo(this);
    // Both callbacks are bound to this object as context, and each still checks the QPointer
    // before touching it.
    consultarListaEnPasos(
        inicio_.paginas, inicio_.guardarLog, inicio_.opciones, this,
        [yo](const QString& linea) {
            if (yo) {
                emit yo->suceso(linea);
            }
        },
        [yo, vuelta](std::optional<ResultadoConsulta> r) {
            // The result is dropped if the cycle is gone, no longer running, or a later check has
            // started.
            if (yo && yo->enCurso_ && yo->vuelta_ == vuelta) {
                yo->alConsultar(std::move(r));
            }
        },
        this);
    return true;
}

void CicloComprobacion::alConsultar(std::optional<ResultadoConsulta> r) {
    if (!r) {
        abandonar(); // cancelled: the program is closing
        return;
    }
    const QString ip = r->ip;
    if (ip.isEmpty()) {
        emit suceso(QStringLiteral(" Error en la obtención de la IP pública"));
        emit estado(0, QStringLiteral("Error en la obtención de la IP"));
        terminar();
        return;
    }
    // The comparison uses the address copied at start, not whatever the record holds now.
    const bool cambiado = ip != inicio_.ipConocida;
    bool notificar = cambiado;
    for (Entrada& e : lista_) {
        // A retry counts only when the notifier's flag is set and it is allowed now; any one retry
        // is enough to notify.
        const bool reintento = e.notificador->reintentar && e.notificador->permitido();
        notificar = notificar || reintento;
        // An entry stays due only if it was switched on at start and the address changed or its
        // own retry is pending.
        e.toca = e.toca && (cambiado || reintento);
    }
    if (cambiado) {
        // A page further down the list is named; the first one is the configured page.
        const QString origen =
            r->indice > 0 ? QStringLiteral(" (de ") + urlVisible(r->web) + QStringLiteral(")")
                          : QString();
        emit suceso(QStringLiteral(" La IP pública ha cambiado, la nueva es: ") + ip + origen);
        emit estado(0, QStringLiteral("La nueva IP es: ") + ip);
        emit cambiada(ip);
    }
    if (!notificar) {
        emit suceso(QStringLiteral(" IP Pública actual (no ha cambiado): ") + inicio_.ipConocida);
        emit estado(0, QStringLiteral("La IP pública NO ha cambiado"));
        emit estado(1, QString());
        terminar();
        return;
    }
    // ipNueva_ is set only on the notifying branch, so abandonar finds notices owed only after
    // this point.
    ipNueva_ = ip;
    emit asumida(ip);
    siguienteNotificador();
}

void CicloComprobacion::siguienteNotificador() {
    // Skipped entries advance the index in the loop. Starting one returns at once, and running out
    // of entries ends the check.
    while (indice_ < lista_.size()) {
        Entrada& e = lista_[indice_];
        // Checked again when its turn comes: the dynamic DNS may not be asked while stopped.
        if (!e.toca || !e.notificador->permitido()) {
            ++indice_;
            continue;
        }
        Notificador* n = e.notificador;
        const quint64 vuelta = vuelta_;
        QPointer<CicloComprobacion> yo(this);
        enPaso_ = true;
        n->iniciar(ipNueva_, [yo, n, vuelta](std::optional<ResultadoAviso> r) {
            if (!yo || !yo->enCurso_ || yo->vuelta_ != vuelta) {
                return;
            }
            yo->enPaso_ = false;
            // A missing result means the step was cancelled; indice_ is not advanced, so abandonar
            // marks this entry as owed too.
            if (!r) {
                yo->abandonar();
                return;
            }
            // The notifier records its own outcome against the new address before the results are
            // reported.
            n->anotar(*r, yo->ipNueva_);
            if (!r->estado.isEmpty()) {
                emit yo->estado(1, r->estado);
            }
            for (const QString& linea : r->lineas) {
                emit yo->suceso(linea);
            }
            if (!r->aviso.isEmpty()) {
                yo->avisos_ << r->aviso;
            }
            // The index advances only after the result has been handled, then the next due entry
            // is looked for.
            ++yo->indice_;
            yo->siguienteNotificador();
        });
        return;
    }
    terminar();
}

void CicloComprobacion::terminar() {
    // The flag drops before the emit, so a slot of terminada may start the next check. The list is
    // copied first because iniciar clears avisos_ while a slot may still hold the argument.
    enCurso_ = false;
    const QStringList avisos = avisos_;
    avisos_.clear();
    emit terminada(avisos);
}

void CicloComprobacion::abandonar() {
    // It does nothing when no check runs, so calling it twice is harmless and emits nothing.
    if (!enCurso_) {
        return;
    }
    enCurso_ = false;
    ++vuelta_; // late continuations of this check find nothing to go on with
    // Before the lookup ended no address was taken, so no notice is owed.
    if (!ipNueva_.isEmpty()) {
        // The loop starts at the entry under way, whose index was not yet advanced, and covers
        // those after it; finished entries are not marked.
        for (int i = indice_; i < lista_.size(); ++i) {
            const Entrada& e = lista_[i];
            if (e.toca && e.notificador->permitido()) {
                e.notificador->anotarAbandono(ipNueva_);
            }
        }
    }
    enPaso_ = false;
}
