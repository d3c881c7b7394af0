#include "VigilanteRed.h"

#include <QTimer>

VigilanteRed::VigilanteRed(QObject* padre) : QObject(padre), espera_(new QTimer(this)) {
    espera_->setSingleShot(true);
    espera_->setInterval(3000);
    connect(espera_, &QTimer::timeout, this, &VigilanteRed::comprobar);
}

bool VigilanteRed::seguirSistema() {
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return false;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return false;
    }
    backend_ = info->backendName();
    alcance_ = info->reachability();
    seguir(info);
    return true;
}

void VigilanteRed::ponerEspera(int ms) {
    espera_->setInterval(ms);
}

int VigilanteRed::espera() const {
    return espera_->interval();
}

void VigilanteRed::alcanceCambiado(QNetworkInformation::Reachability alcance) {
    const bool vuelta = alcance == QNetworkInformation::Reachability::Online &&
                        alcance_ != QNetworkInformation::Reachability::Online;
    alcance_ = alcance;
    if (vuelta) {
        programar();
    } else if (alcance != QNetworkInformation::Reachability::Online) {
        espera_->stop(); // gone again before the check: wait for it to come back
    }
}

void VigilanteRed::medioCambiado(QNetworkInformation::TransportMedium) {
    // Another medium (Wi-Fi to cable, a new lease on another link) while online.
    if (alcance_ == QNetworkInformation::Reachability::Online) {
        programar();
    }
}

void VigilanteRed::programar() {
    espera_->start(); // a report during the wait starts it again
}
