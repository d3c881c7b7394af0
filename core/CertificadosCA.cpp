/*
 * Builds the CA bundle for a libcurl transfer from the user's CA file, read first, and libcurl's
 * default CA file, whose contents go in front of the user's bytes.
 */
#include "CertificadosCA.h"

#include <QDir>
#include <QFile>
#include <curl/curl.h>

bool leerCertificadosCA(void* curl, const QString& extra, QByteArray* paquete, QString* error) {
    QFile f(extra);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("No se puede leer el certificado CA \"%1\": %2")
                     .arg(QDir::toNativeSeparators(extra), f.errorString());
        return false;
    }
    const QByteArray propio = f.readAll();
    char* porDefecto = nullptr;
    // CURLINFO_CAINFO gives libcurl's built-in default path; a failed query or a null path leaves
    // the system part out.
    if (curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_CAINFO, &porDefecto) == CURLE_OK &&
        porDefecto) {
        QFile sistema(QFile::decodeName(porDefecto));
        if (sistema.open(QIODevice::ReadOnly)) {
            *paquete = sistema.readAll() + '\n';
        }
    }
    *paquete += propio;
    return true;
}
