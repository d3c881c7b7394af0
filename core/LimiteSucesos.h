#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Bounds the event-log lines that network peers can cause: at most `porOrigen` lines a minute
// from one origin (a peer's address) and `total` a minute from all of them together. A line
// left out is counted; when its minute ends, one summary line per origin tells how many were
// left out (" … 12 mensajes más de 192.0.2.1 no registrados"), and beyond maximoResumenes
// origins one line sums up the rest. A junk flood then costs a few hundred lines a minute
// instead of the user's whole log.
class LimiteSucesos : public QObject {
    Q_OBJECT
public:
    static constexpr int porOrigenPorDefecto = 30;
    static constexpr int totalPorDefecto = 300;
    static constexpr int maximoResumenes = 10;

    explicit LimiteSucesos(QObject* padre = nullptr, int porOrigen = porOrigenPorDefecto,
                           int total = totalPorDefecto, int periodoMs = 60000);

    // Whether a line caused by `origen` may be logged now; counts it either way.
    bool admitir(const QString& origen);
    // Emits the summaries of the running period now and starts a new one.
    void cerrarPeriodo();

    // " … N mensajes más de <origen> no registrados".
    static QString lineaResumen(qint64 omitidos, const QString& origen);

signals:
    // A summary line for the event log (it begins with a blank).
    void resumen(const QString& linea);

private:
    struct Cuenta {
        int admitidos = 0;
        qint64 omitidos = 0;
    };

    int porOrigen_;
    int total_;
    int periodoMs_;
    int admitidosTotal_ = 0;
    QHash<QString, Cuenta> cuentas_;
    qint64 omitidosSinCuenta_ = 0; // origins past the table's bound
    QElapsedTimer inicio_;
    QTimer fin_;
};
