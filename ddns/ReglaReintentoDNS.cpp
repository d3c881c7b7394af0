#include "ReglaReintentoDNS.h"

ReglaReintentoDNS::ReglaReintentoDNS(Reloj reloj) : reloj_(std::move(reloj)) {}

bool ReglaReintentoDNS::bloqueado(const QByteArray& huella) const {
    return !huellaBloqueada_.isEmpty() && huella == huellaBloqueada_;
}

bool ReglaReintentoDNS::permitido(const QByteArray& huella) const {
    if (bloqueado(huella)) {
        return false;
    }
    return noAntesDe_.isNull() || reloj_() >= noAntesDe_;
}

bool ReglaReintentoDNS::anotar(DesenlaceDNS desenlace, const QByteArray& huella) {
    noAntesDe_ = QDateTime();
    huellaBloqueada_.clear();
    switch (desenlace) {
    case DesenlaceDNS::correcto:
        return false;
    case DesenlaceDNS::definitivo:
        huellaBloqueada_ = huella;
        return true;
    case DesenlaceDNS::reintentarTras:
        noAntesDe_ = reloj_().addSecs(segundosEsperaReintentoDNS);
        return true;
    case DesenlaceDNS::reintentar:
        return true;
    }
    return true;
}
