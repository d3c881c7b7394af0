/*
 * Sets up the test DDNS server. A temporary folder holds the generated certificates, the answers
 * file the script reads, and the requests file it writes; the constructor passes their paths and
 * the credentials to the script. ponerRespuestas rewrites the answers file, and peticiones reads
 * the requests back as JSON lines.
 */
#include "ServidorDNS.h"

#include "Soporte.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

ServidorDNS::ServidorDNS(const QString& usuario, const QString& contrasena) {
    if (!carpeta_.isValid()) {
        error_ = QStringLiteral("no hay carpeta temporal");
        return;
    }
    if (!generarCertificados(carpeta_.path(), &certificados_, &error_)) {
        return;
    }
    const QDir d(carpeta_.path());
    servidor_ = std::make_unique<ServidorPrueba>(
        QStringList{QStringLiteral("--certificado"), certificados_.certificado,
                    QStringLiteral("--clave"), certificados_.clave, QStringLiteral("--usuario"),
                    usuario, QStringLiteral("--contrasena"), contrasena,
                    QStringLiteral("--respuestas"), d.filePath(QStringLiteral("respuestas.txt")),
                    QStringLiteral("--peticiones"), d.filePath(QStringLiteral("peticiones.jsonl"))},
        QStringLiteral("servidor_ddns.py"));
}

// A setup error comes before the server's own error; with neither, the result is empty.
QString ServidorDNS::error() const {
    if (!error_.isEmpty()) {
        return error_;
    }
    return servidor_ ? servidor_->error() : QString();
}

QString ServidorDNS::servidor() const {
    // The port is 0 when the server was never created.
    return QStringLiteral("127.0.0.1:%1").arg(servidor_ ? servidor_->puerto() : 0);
}

void ServidorDNS::ponerRespuestas(const QStringList& lineas) {
    soporte::escribirBytes(QDir(carpeta_.path()).filePath(QStringLiteral("respuestas.txt")),
                           lineas.join(QLatin1Char('\n')).toUtf8() + '\n');
}

QList<QJsonObject> ServidorDNS::peticiones() const {
    QList<QJsonObject> r;
    const QByteArray datos =
        soporte::leerBytes(QDir(carpeta_.path()).filePath(QStringLiteral("peticiones.jsonl")));
    // Blank lines, such as the one after the final newline, are skipped; a line that is not a JSON
    // object gives an empty object.
    for (const QByteArray& linea : datos.split('\n')) {
        if (!linea.trimmed().isEmpty()) {
            r << QJsonDocument::fromJson(linea).object();
        }
    }
    return r;
}
