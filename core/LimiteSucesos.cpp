#include "LimiteSucesos.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {
// Origins tracked in one period; a flood from more addresses is counted as one.
constexpr int maximoOrigenes = 4096;
} // namespace

LimiteSucesos::LimiteSucesos(QObject* padre, int porOrigen, int total, int periodoMs,
                             int totalTramo, int periodosTramo)
    : QObject(padre), porOrigen_(std::max(1, porOrigen)), total_(std::max(1, total)),
      periodoMs_(std::max(1, periodoMs)),
      // Room for at least one admitted line besides a period's and the stretch's summaries.
      totalTramo_(std::max(2 * lineasResumen + 1, totalTramo)),
      periodosTramo_(std::max(1, periodosTramo)) {
    inicio_.start();
    inicioTramo_.start();
    fin_.setSingleShot(true);
    connect(&fin_, &QTimer::timeout, this, &LimiteSucesos::cerrarPeriodo);
}

QString LimiteSucesos::lineaResumen(qint64 omitidos, const QString& origen) {
    return QStringLiteral(" … %1 mensajes más de %2 no registrados").arg(omitidos).arg(origen);
}

void LimiteSucesos::omitir() {
    if (!fin_.isActive()) {
        fin_.start(int(std::max<qint64>(0, periodoMs_ - inicio_.elapsed())));
    }
}

bool LimiteSucesos::admitir(const QString& origen) {
    if (inicio_.elapsed() >= periodoMs_ && !fin_.isActive()) {
        cerrarPeriodo(); // a period with nothing left out ends quietly
    }
    auto it = cuentas_.find(origen);
    if (it == cuentas_.end()) {
        if (cuentas_.size() >= maximoOrigenes) {
            ++omitidosSinCuenta_;
            omitir();
            return false;
        }
        it = cuentas_.insert(origen, Cuenta{});
    }
    // The stretch keeps room for this period's summaries and for its own last ones.
    if (it->admitidos < porOrigen_ && admitidosTotal_ < total_ &&
        lineasTramo_ < totalTramo_ - 2 * lineasResumen) {
        ++it->admitidos;
        ++admitidosTotal_;
        ++lineasTramo_;
        return true;
    }
    ++it->omitidos;
    omitir();
    return false;
}

void LimiteSucesos::cerrarPeriodo() {
    fin_.stop();
    const bool finTramo = inicioTramo_.elapsed() >= qint64(periodoMs_) * periodosTramo_;
    std::vector<std::pair<qint64, QString>> omitidos;
    for (auto it = cuentas_.cbegin(); it != cuentas_.cend(); ++it) {
        if (it->omitidos > 0) {
            omitidos.emplace_back(it->omitidos, it.key());
        }
    }
    // The busiest origins by name, the rest summed up.
    std::sort(omitidos.begin(), omitidos.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    qint64 resto = omitidosSinCuenta_;
    QStringList lineas;
    for (size_t i = 0; i < omitidos.size(); ++i) {
        if (int(i) < maximoResumenes) {
            lineas << lineaResumen(omitidos[i].first, omitidos[i].second);
        } else {
            resto += omitidos[i].first;
        }
    }
    if (resto > 0) {
        lineas << lineaResumen(resto, QStringLiteral("otras direcciones"));
    }
    const bool caben = finTramo || lineasTramo_ + int(lineas.size()) <= totalTramo_ - lineasResumen;
    admitidosTotal_ = 0;
    inicio_.restart();
    if (caben) {
        cuentas_.clear();
        omitidosSinCuenta_ = 0;
        lineasTramo_ += int(lineas.size());
    } else {
        // The stretch is spent: what was left out is summed up when it ends.
        for (auto it = cuentas_.begin(); it != cuentas_.end();) {
            if (it->omitidos == 0) {
                it = cuentas_.erase(it);
            } else {
                it->admitidos = 0;
                ++it;
            }
        }
        lineas.clear();
        fin_.start(periodoMs_);
    }
    if (finTramo) {
        lineasTramo_ = 0;
        inicioTramo_.restart();
    }
    for (const QString& l : lineas) {
        emit resumen(l);
    }
}
