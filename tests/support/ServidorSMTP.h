#pragma once

#include "ServidorPrueba.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The test SMTP server "servidor_smtp.py" (aiosmtpd) on a free loopback port, with the folder
// where it leaves each message it accepts, already parsed by Python's e-mail package.
class ServidorSMTP {
public:
    struct Opciones {
        QString usuario; // with contrasena: AUTH required for this user
        QString contrasena;
        QStringList mecanismos; // the AUTH mechanisms offered, of LOGIN, PLAIN, CRAM-MD5
                                // (empty: LOGIN and PLAIN)
        QString certificado;    // with clave: STARTTLS offered and required (or SMTPS, below)
        QString clave;
        bool smtps = false; // TLS from the first byte instead of STARTTLS
        QString rechazar;   // RCPT TO for this address gets "550"
        QString cortar;     // RCPT TO for this address drops the connection
        bool mudo = false;  // accepts connections and never greets
        int vida = 0;       // seconds before the server ends by itself (0: the script's default)
    };

    explicit ServidorSMTP(const Opciones& opciones);

    bool enMarcha() const { return servidor_ && servidor_->enMarcha(); }
    QString error() const;
    quint16 puerto() const { return servidor_ ? servidor_->puerto() : 0; }

    // The messages received so far, in order of arrival. Fields: "remitente", "destinatarios",
    // "tls", "autenticado", "de"/"para"/"cc"/"responder" (lists of {"nombre","direccion"}),
    // "asunto", "cabeceras" (lower-case names), "charset", "tipo", "codificacion", "cuerpo"
    // (decoded), "defectos" (parser complaints), "crudo".
    QList<QJsonObject> mensajes() const;
    // The command verbs received, in order, and one "LOGIN <mechanism> tls=<0|1> correcto=<0|1>"
    // line per login; "CONEXION" per connection of a silent server.
    QStringList eventos() const;

private:
    QTemporaryDir buzon_;
    std::unique_ptr<ServidorPrueba> servidor_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
quint16 puertoCerrado();

// A test CA and a certificate for 127.0.0.1 and "localhost" signed by it, made with openssl in
// `carpeta`. False (with the reason) when openssl is missing or fails.
struct CertificadosPrueba {
    QString ca;          // the CA's certificate (PEM)
    QString certificado; // the server's certificate
    QString clave;       // the server's private key
};
bool generarCertificados(const QString& carpeta, CertificadosPrueba* certificados, QString* error);
