#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FicheroIni;
struct DatosConfiguracion;
struct OpcionesDescarga;

// What one notifier's step gave, in the shape the window shows it.
struct ResultadoAviso {
    std::optional<bool> reintentar; // the retry flag afterwards; nothing: as it was
    QString estado;                 // text of status panel 1 (empty: left as it is)
    QStringList lineas;             // event-log messages, in order
    QString aviso;                  // a box to show once the check has ended (empty: none)
};

// One way of telling a new address (e-mail, database, remote PC, dynamic DNS...): its retry
// flag and the address it still owes, its settings taken when a check starts, and one step
// that runs in the background and ends in a ResultadoAviso. Widget-free; the check cycle
// runs the notifiers of its list in turn.
class Notificador : public QObject {
    Q_OBJECT
public:
    // `nombre` names it in the list; `seccion` is its settings section, where the address it
    // still owes is kept (key "Pendiente").
    Notificador(QString nombre, QString seccion, QObject* padre = nullptr);

    const QString& nombre() const { return nombre_; }
    const QString& seccion() const { return seccion_; }

    // Set when its last notice failed or was abandoned; cleared when one succeeded.
    bool reintentar = false;
    // The address it owes while `reintentar` is set (kept in the settings file).
    QString pendiente;

    // Takes what its next step needs from the settings record and file (at a check's start;
    // what changes afterwards applies to the next check).
    virtual void tomarConfiguracion(const FicheroIni& ini, const DatosConfiguracion& c,
                                    const QString& carpetaPrograma,
                                    const OpcionesDescarga& descarga) = 0;
    // Whether its provider may be asked now (the dynamic DNS has a rule of its own).
    virtual bool permitido() const { return true; }

    using Fin = std::function<void(std::optional<ResultadoAviso>)>;
    // Starts its step for `ip` with the settings taken; `fin` runs later, once, on this thread,
    // with nothing when the step was abandoned (the program is closing).
    void iniciar(const QString& ip, Fin fin);

    // Takes note of an outcome: the retry flag and the owed address.
    void anotar(const ResultadoAviso& r, const QString& ip);
    // The step did not end (a close): the notice is owed, in the file.
    void anotarAbandono(const QString& ip);

    // The program is closing: a notice still on its way (not awaited by the check) is owed.
    virtual void alCerrar() {}

    // Owes nothing (its option was switched off).
    void olvidar();

    // The owed address from the settings file (a program restarted owes what it owed).
    void leerPendiente(const FicheroIni& ini);
    // Written only where it owes something or owed before; a flag set without a known address
    // owes `ipActual`.
    void escribirPendiente(FicheroIni& ini, const QString& ipActual) const;

    // Replaces the step (tests record the calls instead of sending); ejecutarPropio is the
    // notifier's own.
    using Paso = std::function<void(const QString& ip, Fin fin)>;
    void sustituirPaso(Paso paso) { paso_ = std::move(paso); }
    void ejecutarPropio(const QString& ip, Fin fin) { ejecutar(ip, std::move(fin)); }

signals:
    // Progress of the step for a status panel, and for the event log.
    void estado(int panel, const QString& texto);
    void suceso(const QString& mensaje);

protected:
    virtual void ejecutar(const QString& ip, Fin fin) = 0;

private:
    QString nombre_;
    QString seccion_;
    Paso paso_;
    bool abandonado_ = false;
};

namespace claveNotificador {
inline const QString pendiente = QStringLiteral("Pendiente");
}
