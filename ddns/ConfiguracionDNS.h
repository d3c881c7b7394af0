#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class FicheroIni;

namespace seccion {
inline const QString dnsDinamico = QStringLiteral("DNS dinámico");
} // namespace seccion

// Keys of the section "DNS dinámico".
namespace claveDNS {
inline const QString actualizar = QStringLiteral("Actualizar");
inline const QString servidor = QStringLiteral("Servidor");
inline const QString nombres = QStringLiteral("Nombres");
inline const QString usuario = QStringLiteral("Usuario");
inline const QString contrasena = QStringLiteral("Contraseña");
inline const QString certificadoCA = QStringLiteral("Certificado CA");
} // namespace claveDNS

// The dynamic DNS settings: the provider's update host (with an optional port), the names to
// keep pointing at this PC and the account.
struct DatosDNSDinamico {
    bool actualizar = false; // the window's option: update on a change of address
    QString servidor;
    QString nombres; // comma-separated, as typed
    QString usuario;
    QString contrasena;
    QString certificadoCA; // extra CA certificate file; a relative path is the program's folder's

    // The names, trimmed, without empty pieces.
    QStringList listaNombres() const;
    // Enough to send an update: a server, at least one name and a user.
    bool completo() const;
    // A digest of everything that decides what an update sends (the option aside): a refused
    // account stays refused until this changes.
    QByteArray huella() const;
};

// Reads the section, the password unscrambled with the settings seed.
DatosDNSDinamico leerDNSDinamico(const FicheroIni& ini);
