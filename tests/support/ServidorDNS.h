#pragma once

#include "ServidorPrueba.h"
#include "ServidorSMTP.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The test dynamic DNS server "servidor_ddns.py" over HTTPS on a free loopback port, with a
// certificate for 127.0.0.1 signed by a test CA of its own. It wants `usuario` / `contrasena`
// and answers what `ponerRespuestas` chose (see the script for the words).
class ServidorDNS {
public:
    ServidorDNS(const QString& usuario, const QString& contrasena);

    bool enMarcha() const { return servidor_ && servidor_->enMarcha(); }
    QString error() const;

    // "127.0.0.1:<port>", as the "Servidor" setting takes it.
    QString servidor() const;
    // The test CA's certificate (PEM), for the "Certificado CA" setting.
    const QString& ca() const { return certificados_.ca; }

    // The answers of the next requests, one line per name (the last serves the names beyond),
    // or one whole-request word ("http 503", "silencio 20"). Empty: "good" for every name.
    void ponerRespuestas(const QStringList& lineas);
    // The requests received so far, in order. Fields: "ruta", "hostname", "myip", "agente",
    // "usuario", "contrasena", "autorizado".
    QList<QJsonObject> peticiones() const;

private:
    QTemporaryDir carpeta_;
    CertificadosPrueba certificados_;
    QString error_;
    std::unique_ptr<ServidorPrueba> servidor_;
};
