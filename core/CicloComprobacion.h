#pragma once

#include <QString>
#include <optional>

// Decisions of the IP check that need no network or window.

// The notifiers' retry flags: set when the last attempt failed, cleared when it succeeded.
struct Reintentos {
    bool email = false;
    bool bd = false;
    bool pcRemoto = false;
    bool dns = false; // pending and allowed now (the dynamic DNS has its own retry rule)
    bool alguno() const { return email || bd || pcRemoto || dns; }
};

// Which notifiers the user has switched on.
struct NotificadoresActivos {
    bool email = false;
    bool bd = false;
    bool pcRemoto = false;
    bool dns = false;
};

struct DecisionComprobacion {
    bool fallo = false;     // the lookup gave no address
    bool cambiado = false;  // the address differs from the last known one
    bool notificar = false; // take the notifying branch (changed, or a retry pending)
    bool email = false;     // run the e-mail send
    bool bd = false;        // run the database store
    bool pcRemoto = false;  // start the push to the remote PC
    bool dns = false;       // update the dynamic DNS names
};

DecisionComprobacion decidirComprobacion(const QString& ipNueva, const QString& ipActual,
                                         const Reintentos& reintentos,
                                         const NotificadoresActivos& activos);

// The check interval box: 0 (off) or 10 to 35000 seconds.
inline constexpr int intervaloMinimo = 10;
inline constexpr int intervaloMaximo = 35000;
// The accepted whole number of the box's text, or nothing (the range message applies).
std::optional<int> validarIntervalo(const QString& texto);

// The timer period in milliseconds for the box's text; 0 when the automatic check is off
// (text empty or "0"). A text that is not a whole number gives nothing.
std::optional<int> periodoIntervalo(const QString& texto);

// The label under the slider: whole hours from 3600 on, else whole minutes.
QString etiquetaIntervalo(int segundos);
