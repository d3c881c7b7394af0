#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <QString>

class QTimer;

// Turns the system's reports that the network came back or changed into one check a few
// seconds later: a connection coming up sends its reports in a burst, and the page is reached
// only once the route is there.
class VigilanteRed : public QObject {
    Q_OBJECT
public:
    explicit VigilanteRed(QObject* padre = nullptr);

    // Follows the system's network information when a back end of it loads (on Linux the one
    // that follows NetworkManager). False, and nothing is followed, when none is available.
    bool seguirSistema();
    // The back end followed, or empty.
    QString backend() const { return backend_; }

    // Follows any source with the signals of QNetworkInformation (the system's, or a test's).
    template <class Fuente> void seguir(Fuente* fuente) {
        connect(fuente, &Fuente::reachabilityChanged, this, &VigilanteRed::alcanceCambiado);
        connect(fuente, &Fuente::transportMediumChanged, this, &VigilanteRed::medioCambiado);
    }

    // Wait after the last report before the check.
    void ponerEspera(int ms);
    int espera() const;

public slots:
    void alcanceCambiado(QNetworkInformation::Reachability alcance);
    void medioCambiado(QNetworkInformation::TransportMedium medio);

signals:
    // The network came back or changed: check the address (once per burst of reports).
    void comprobar();

private:
    void programar();

    QTimer* espera_;
    QString backend_;
    QNetworkInformation::Reachability alcance_ = QNetworkInformation::Reachability::Unknown;
};
