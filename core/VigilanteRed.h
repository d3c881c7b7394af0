#pragma once

#include <QElapsedTimer>
#include <QNetworkInformation>
#include <QObject>
#include <QString>

class CambiosNucleo;
class QTimer;

// Turns the system's reports that the network came back or changed into one check a few
// seconds later: a connection coming up sends its reports in a burst, and the page is reached
// only once the route is there. On Linux the kernel itself reports every change of address or
// route, whatever manages the network; the system's network information (NetworkManager's,
// where it runs) adds its reports to the same wait, so that the two never make two checks.
class VigilanteRed : public QObject {
    Q_OBJECT
public:
    explicit VigilanteRed(QObject* padre = nullptr);

    // Follows the kernel's reports (Linux) and the system's network information when a back
    // end of it loads. False, and nothing is followed, when neither is available; a kernel that
    // refuses is told by suceso().
    bool seguirSistema();
    // The back end of the system's network information followed, or empty.
    QString backend() const { return backend_; }
    // The kernel's reports followed (Linux), or null.
    CambiosNucleo* nucleo() const { return nucleo_; }

    // Follows any source with the signals of QNetworkInformation (the system's, or a test's).
    template <class Fuente> void seguir(Fuente* fuente) {
        connect(fuente, &Fuente::reachabilityChanged, this, &VigilanteRed::alcanceCambiado);
        connect(fuente, &Fuente::transportMediumChanged, this, &VigilanteRed::medioCambiado);
    }

    // Wait after the last report before the check.
    void ponerEspera(int ms);
    int espera() const;
    // Least time from one check to the next: a link that keeps going and coming back (a bad
    // cable, a flapping tunnel) makes one check per this time, not one every few seconds.
    void ponerSeparacion(int ms) { separacion_ = ms; }
    // A check is due once the wait ends.
    bool pendiente() const;

public slots:
    void alcanceCambiado(QNetworkInformation::Reachability alcance);
    void medioCambiado(QNetworkInformation::TransportMedium medio);

signals:
    // The network came back or changed: check the address (once per burst of reports).
    void comprobar();
    // A line for the event log: the kernel's reports could not be followed.
    void suceso(const QString& texto);

private:
    void programar();

    void seguirNucleo();

    QTimer* espera_;
    int esperaBase_ = 3000;
    int separacion_ = 30000;
    QElapsedTimer ultima_; // since the last check
    CambiosNucleo* nucleo_ = nullptr;
    QString backend_;
    QNetworkInformation::Reachability alcance_ = QNetworkInformation::Reachability::Unknown;
};
