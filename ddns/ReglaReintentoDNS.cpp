/*
 * Keeps the two limits on asking the provider and stores them in the settings file: the digest of
 * refused settings and a time before which nothing goes. anotar replaces both after each outcome.
 * permitido checks them against the current digest and the injected clock. leer and escribir move
 * them to and from the section.
 */
#include "ReglaReintentoDNS.h"

#include "ConfiguracionDNS.h"
#include "FicheroIni.h"

namespace {
const QString claveNoAntesDe = QStringLiteral("Reintentar después de");
const QString claveDetenido = QStringLiteral("Detenido");
// Default for leerTexto, so a missing key can be told apart from one that holds empty text.
const QString ausente = QStringLiteral("\x01");

void escribirSiHace(FicheroIni& ini, const QString& clave, const QString& valor) {
    // An empty value is written only over a key that already exists, which clears the stored limit
    // without adding empty keys to the file.
    if (valor.isEmpty() && ini.leerTexto(seccion::dnsDinamico, clave, ausente) == ausente) {
        return; // nothing to keep, and nothing kept before
    }
    ini.escribirTexto(seccion::dnsDinamico, clave, valor);
}
} // namespace

ReglaReintentoDNS::ReglaReintentoDNS(Reloj reloj) : reloj_(std::move(reloj)) {}

bool ReglaReintentoDNS::bloqueado(const QByteArray& huella) const {
    // An empty stored digest blocks nothing, even against an empty digest.
    return !huellaBloqueada_.isEmpty() && huella == huellaBloqueada_;
}

bool ReglaReintentoDNS::permitido(const QByteArray& huella) const {
    if (bloqueado(huella)) {
        return false;
    }
    return noAntesDe_.isNull() || reloj_() >= noAntesDe_;
}

bool ReglaReintentoDNS::anotar(DesenlaceDNS desenlace, const QByteArray& huella) {
    // Both limits are cleared first, so each outcome replaces the last one: a success lifts a
    // "911" wait, and a refusal ends any wait.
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

void ReglaReintentoDNS::leer(const FicheroIni& ini) {
    const QDateTime t = QDateTime::fromString(
        ini.leerTexto(seccion::dnsDinamico, claveNoAntesDe).trimmed(), Qt::ISODate);
    // Text that does not parse as an ISO date means there is no wait.
    noAntesDe_ = t.isValid() ? t.toUTC() : QDateTime();
    huellaBloqueada_ = QByteArray::fromHex(
        ini.leerTexto(seccion::dnsDinamico, claveDetenido).trimmed().toLatin1());
}

void ReglaReintentoDNS::escribir(FicheroIni& ini) const {
    escribirSiHace(ini, claveNoAntesDe,
                   noAntesDe_.isNull() ? QString() : noAntesDe_.toUTC().toString(Qt::ISODate));
    escribirSiHace(ini, claveDetenido, QString::fromLatin1(huellaBloqueada_.toHex()));
}
