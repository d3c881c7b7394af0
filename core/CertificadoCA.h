#pragma once

#include <QByteArray>
#include <QString>

// An extra CA certificate for a TLS peer with its own CA (a server on the LAN): the system's
// bundle followed by the file's certificates, for libcurl's CURLOPT_CAINFO_BLOB. `curl` is the
// transfer's handle (CURL*), asked where the system's bundle lies. False, with the reason in
// `error`, when the file cannot be read.
bool leerCertificadosCA(void* curl, const QString& extra, QByteArray* bundle, QString* error);
