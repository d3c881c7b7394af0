/*
 * Keeps a notifier's retry state (whether to retry, the address owed, and whether it gave up) and
 * saves it to or loads it from its INI section.
 */
#include "Notificador.h"

#include "FicheroIni.h"

Notificador::Notificador(QString nombre, QString seccion, QObject* padre)
    : QObject(padre), nombre_(std::move(nombre)), seccion_(std::move(seccion)) {}

// When paso_ is set, it takes the call in place of ejecutar, and fin is moved to it.
void Notificador::iniciar(const QString& ip, Fin fin) {
    if (paso_) {
        paso_(ip, std::move(fin));
    } else {
        ejecutar(ip, std::move(fin));
    }
}

// A result without a retry value keeps the previous flag; the owed address is kept only while
// retrying.
void Notificador::anotar(const ResultadoAviso& r, const QString& ip) {
    if (r.reintentar) {
        reintentar = *r.reintentar;
    }
    abandonado_ = false;
    pendiente = reintentar ? ip : QString();
}

void Notificador::anotarAbandono(const QString& ip) {
    // The flag in memory stays as it was (the program is ending); the file owes the notice.
    abandonado_ = true;
    pendiente = ip;
}

void Notificador::olvidar() {
    reintentar = false;
    abandonado_ = false;
    pendiente.clear();
}

void Notificador::leerPendiente(const FicheroIni& ini) {
    pendiente = ini.leerTexto(seccion_, claveNotificador::pendiente).trimmed();
    reintentar = !pendiente.isEmpty();
}

void Notificador::escribirPendiente(FicheroIni& ini, const QString& ipActual) const {
    const QString debida =
        reintentar || abandonado_ ? (pendiente.isEmpty() ? ipActual : pendiente) : QString();
    // A file that never owed anything gets no key.
    static const QString ausente = QStringLiteral("\x01");
    // The sentinel default comes back only when the key is missing, so a key that exists is still
    // cleared with an empty value.
    if (debida.isEmpty() &&
        ini.leerTexto(seccion_, claveNotificador::pendiente, ausente) == ausente) {
        return;
    }
    ini.escribirTexto(seccion_, claveNotificador::pendiente, debida);
}
