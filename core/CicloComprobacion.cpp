#include "CicloComprobacion.h"

#include <limits>

DecisionComprobacion decidirComprobacion(const QString& ipNueva, const QString& ipActual,
                                         const Reintentos& reintentos,
                                         const NotificadoresActivos& activos) {
    DecisionComprobacion d;
    if (ipNueva.isEmpty()) {
        d.fallo = true;
        return d;
    }
    d.cambiado = ipNueva != ipActual;
    d.notificar = d.cambiado || reintentos.alguno();
    if (d.notificar) {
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
    const int n = texto.trimmed().toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return n;
}
} // namespace

std::optional<int> validarIntervalo(const QString& texto) {
    const auto n = entero(texto);
    if (!n || (*n != 0 && (*n < intervaloMinimo || *n > intervaloMaximo))) {
        return std::nullopt;
    }
    return n;
}

std::optional<int> periodoIntervalo(const QString& texto) {
    if (texto.isEmpty() || texto == QLatin1String("0")) {
        return 0;
    }
    const auto n = entero(texto);
    if (!n) {
        return std::nullopt;
    }
    // A stored value out of range still arms the timer; keep it within what a timer holds.
    return qBound(0, *n, std::numeric_limits<int>::max() / 1000) * 1000;
}

QString etiquetaIntervalo(int segundos) {
    if (segundos >= 3600) {
        return QString::number(segundos / 3600) + QStringLiteral(" Horas");
    }
    return QString::number(segundos / 60) + QStringLiteral(" Minutos");
}
