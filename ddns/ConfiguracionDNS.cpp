/*
 * Turns the "DNS dinámico" section of the settings file into a DatosDNSDinamico. From it, it
 * derives the trimmed name list, whether an update can be sent, and a SHA-256 digest of the fields
 * that decide what gets sent.
 */
#include "ConfiguracionDNS.h"

#include "Configuracion.h"
#include "FicheroIni.h"

#include <QCryptographicHash>

QStringList DatosDNSDinamico::listaNombres() const {
    QStringList r;
    for (const QString& n : nombres.split(QLatin1Char(','))) {
        if (!n.trimmed().isEmpty()) {
            r << n.trimmed();
        }
    }
    return r;
}

bool DatosDNSDinamico::completo() const {
    return !servidor.trimmed().isEmpty() && !listaNombres().isEmpty() && !usuario.isEmpty();
}

QByteArray DatosDNSDinamico::huella() const {
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString& parte : {servidor.trimmed(), listaNombres().join(QLatin1Char(',')), usuario,
                                 contrasena, certificadoCA}) {
        const QByteArray b = parte.toUtf8();
        // Each part goes in as its byte length, a colon and its bytes, so moving text between
        // neighbouring fields changes the digest: "ab" then "c" hashes "2:ab1:c", while "a" then
        // "bc" hashes "1:a2:bc".
        h.addData(QByteArray::number(b.size()) + ':' + b);
    }
    return h.result();
}

DatosDNSDinamico leerDNSDinamico(const FicheroIni& ini) {
    const QString& s = seccion::dnsDinamico;
    DatosDNSDinamico d;
    d.actualizar = ini.leerBooleano(s, claveDNS::actualizar, false);
    d.servidor = ini.leerTexto(s, claveDNS::servidor);
    d.nombres = ini.leerTexto(s, claveDNS::nombres);
    d.usuario = ini.leerTexto(s, claveDNS::usuario);
    d.contrasena = ini.leerCifrado(s, claveDNS::contrasena, semillaConfiguracion(ini));
    d.certificadoCA = ini.leerTexto(s, claveDNS::certificadoCA);
    return d;
}
