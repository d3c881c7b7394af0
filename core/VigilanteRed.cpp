#include "VigilanteRed.h"

#include <QTimer>

#include <algorithm>

#ifdef Q_OS_LINUX
#include "CambiosNucleo.h"
#endif

VigilanteRed::VigilanteRed(QObject* padre) : QObject(padre), espera_(new QTimer(this)) {
    espera_->setSingleShot(true);
    espera_->setTimerType(Qt::PreciseTimer); // never before the time
    connect(espera_, &QTimer::timeout, this, [this] {
        ultima_.start();
        emit comprobar();
    });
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
    esperaBase_ = ms;
}

int VigilanteRed::espera() const {
    return esperaBase_;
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
    // A report during the wait starts it again.
    qint64 ms = esperaBase_;
    if (ultima_.isValid()) {
        ms = std::max(ms, separacion_ - ultima_.elapsed());
    }
    espera_->start(static_cast<int>(ms));
}
