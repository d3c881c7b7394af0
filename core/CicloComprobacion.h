#pragma once

#include "ObtenerIPPublica.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class FicheroIni;
class Notificador;
struct DatosConfiguracion;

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

// One check from start to end: the lookup over the list of pages, then each notifier of the
// list in turn, each step in the background and chained by continuation. Everything it needs
// is taken when it starts (the last known address, the pages, the options, each notifier's
// settings): what the window loads or clears meanwhile applies to the next check. Its steps
// reach the window through signals; widget-free.
class CicloComprobacion : public QObject {
    Q_OBJECT
public:
    explicit CicloComprobacion(QObject* padre = nullptr);

    // Adds a notifier at the end of the list; `activo` says whether its option is on.
    void agregar(Notificador* notificador, std::function<bool()> activo);
    QList<Notificador*> notificadores() const;

    // What a check starts from.
    struct Inicio {
        QString ipConocida; // the last known address
        QList<PaginaIP> paginas;
        bool guardarLog = false;
        OpcionesDescarga opciones;
    };
    // Starts a check; false (and nothing done) while one runs. The notifiers take their
    // settings from `ini` and `c` now.
    bool iniciar(const Inicio& inicio, const FicheroIni& ini, const DatosConfiguracion& c,
                 const QString& carpetaPrograma);
    bool enCurso() const { return enCurso_; }
    // The address the running check found (empty before the lookup ends).
    const QString& ipNueva() const { return ipNueva_; }

    // Ends the running check at once (the program is closing): the notice of the notifier
    // under way, and of those still to come, is owed.
    void abandonar();

signals:
    void suceso(const QString& mensaje);
    void estado(int panel, const QString& texto);
    // The lookup found an address other than the known one.
    void cambiada(const QString& ip);
    // The check takes `ip` as the current address (its notifiers are about to run).
    void asumida(const QString& ip);
    // The check ended (not when abandoned); `avisos` are the boxes its notifiers asked for.
    void terminada(const QStringList& avisos);

private:
    struct Entrada {
        Notificador* notificador;
        std::function<bool()> activo;
        bool toca = false; // runs in this check
    };
    void alConsultar(std::optional<ResultadoConsulta> r);
    void siguienteNotificador();
    void terminar();

    QList<Entrada> lista_;
    bool enCurso_ = false;
    Inicio inicio_;
    QString ipNueva_;
    int indice_ = 0;
    bool enPaso_ = false; // a notifier's step is under way
    QStringList avisos_;
    quint64 vuelta_ = 0; // tells the continuations of an abandoned check from the current one
};
