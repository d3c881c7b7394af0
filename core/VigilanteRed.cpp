#include "VigilanteRed.h"

#include <QTimer>

#ifdef Q_OS_LINUX
#include "CambiosNucleo.h"
#endif

VigilanteRed::VigilanteRed(QObject* padre) : QObject(padre), espera_(new QTimer(this)) {
    espera_->setSingleShot(true);
    espera_->setInterval(3000);
    connect(espera_, &QTimer::timeout, this, &VigilanteRed::comprobar);
}

bool VigilanteRed::seguirSistema() {
    seguirNucleo();
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return nucleo_;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return nucleo_;
    }
    backend_ = info->backendName();
    alcance_ = info->reachability();
    seguir(info);
    return true;
}

void VigilanteRed::seguirNucleo() {
#ifdef Q_OS_LINUX
    if (nucleo_) {
        return;
    }
    auto* nucleo = new CambiosNucleo(this);
    QString motivo;
    if (!nucleo->abrir(&motivo)) {
        delete nucleo;
        emit suceso(QStringLiteral(" No se pueden seguir los cambios de la red: ") + motivo);
        return;
    }
    nucleo_ = nucleo;
    // Whatever the system's network information says: a manager may leave an interface to
    // another (NetworkManager reports "disconnected" beside a link of ifupdown's).
    connect(nucleo_, &CambiosNucleo::cambio, this, &VigilanteRed::programar);
    connect(nucleo_, &CambiosNucleo::fallo, this, [this](const QString& texto) {
        nucleo_->deleteLater();
        nucleo_ = nullptr;
        emit suceso(QStringLiteral(" Se dejan de seguir los cambios de la red: ") + texto);
    });
#endif
}

void VigilanteRed::ponerEspera(int ms) {
    espera_->setInterval(ms);
}

int VigilanteRed::espera() const {
    return espera_->interval();
}

bool VigilanteRed::pendiente() const {
    return espera_->isActive();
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
