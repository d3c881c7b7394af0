#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Bounds the event-log lines that network peers can cause, so that ordinary traffic and floods
// alike leave the log for the program's own history. One limiter is meant to be shared by every
// source of such lines (the IP server, the ping responder).
//
// Per period (a minute): at most `porOrigen` lines from one origin (a peer's address) and `total`
// from all of them together. A line left out is counted; when its period ends, one summary line
// per origin tells how many were left out (" … 12 mensajes más de 192.0.2.1 no registrados"), and
// beyond maximoResumenes origins one line sums up the rest; a period thus writes at most
// total + lineasResumen lines.
// Per stretch (`periodosTramo` periods, an hour): at most `totalTramo` lines, summaries included.
// Once a stretch's lines are spent, nothing more is admitted and the counts of what was left out
// are carried on and summed up when the stretch ends, so sustained traffic costs a few hundred
// lines an hour instead of the user's whole log.
class LimiteSucesos : public QObject {
    Q_OBJECT
public:
    static constexpr int maximoResumenes = 10;
    // Lines one set of summaries can take: the busiest origins by name, one line for the rest.
    static constexpr int lineasResumen = maximoResumenes + 1;
    static constexpr int porOrigenPorDefecto = 10;
    // 60 lines a minute with the summaries.
    static constexpr int totalPorDefecto = 60 - lineasResumen;
    static constexpr int totalTramoPorDefecto = 600;
    static constexpr int periodosTramoPorDefecto = 60;

    explicit LimiteSucesos(QObject* padre = nullptr, int porOrigen = porOrigenPorDefecto,
                           int total = totalPorDefecto, int periodoMs = 60000,
                           int totalTramo = totalTramoPorDefecto,
                           int periodosTramo = periodosTramoPorDefecto);

    // Whether a line caused by `origen` may be logged now; counts it either way.
    bool admitir(const QString& origen);
    // Ends the running period now: emits its summaries (unless the stretch has no room left for
    // them; they are then carried on) and starts a new one.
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
    // Counts a line left out; its period's end will sum it up.
    void omitir();

    int porOrigen_;
    int total_;
    int periodoMs_;
    int totalTramo_;
    int periodosTramo_;
    int admitidosTotal_ = 0;
    int lineasTramo_ = 0; // lines of this stretch, admitted and summaries
    QHash<QString, Cuenta> cuentas_;
    qint64 omitidosSinCuenta_ = 0; // origins past the table's bound
    QElapsedTimer inicio_;
    QElapsedTimer inicioTramo_;
    QTimer fin_;
};
