#pragma once

#include "RespuestaDNS.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>

class FicheroIni;

// When the next update may go to the provider. The protocol has a client that repeats a
// refused update, or asks again too soon after "911" or "dnserr", blocked; so:
// - after a refusal that retrying cannot mend, nothing goes until the settings that decide
//   the update (their `huella`) are different;
// - after "911" or "dnserr", nothing goes for `segundosEsperaReintentoDNS`;
// - otherwise an update may go at any check.
// The retry flag itself (the last update failed) is the caller's; this only says whether the
// provider may be asked now. It is kept in the settings file (leer, escribir), so that a
// restart neither asks a provider that refused nor cuts its wait short.
class ReglaReintentoDNS {
public:
    using Reloj = std::function<QDateTime()>;

    explicit ReglaReintentoDNS(Reloj reloj = &QDateTime::currentDateTimeUtc);

    // Whether an update with settings of this `huella` may be sent now.
    bool permitido(const QByteArray& huella) const;
    // Whether updates with these settings are stopped by a refusal.
    bool bloqueado(const QByteArray& huella) const;

    // Takes note of an update's outcome, sent with settings of this `huella`. Returns the retry
    // flag afterwards: set after any failure, cleared after a success.
    bool anotar(DesenlaceDNS desenlace, const QByteArray& huella);

    // The time before which no update goes (null when there is none).
    QDateTime noAntesDe() const { return noAntesDe_; }

    void ponerReloj(Reloj reloj) { reloj_ = std::move(reloj); }

    // Section "DNS dinámico", keys "Reintentar después de" (UTC, ISO 8601) and "Detenido"
    // (the digest of the refused settings, in hex). Written only where they hold something or
    // held something before.
    void leer(const FicheroIni& ini);
    void escribir(FicheroIni& ini) const;

private:
    Reloj reloj_;
    QDateTime noAntesDe_;
    QByteArray huellaBloqueada_; // empty: nothing is blocked
};
