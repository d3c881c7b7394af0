#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A CA certificate file the user names to trust a server of their own. It may be PEM (text
// between "-----BEGIN CERTIFICATE-----" lines) or DER (the binary form Windows exports as
// ".cer"); TLS libraries take PEM bundles, so a DER certificate is converted.
namespace certificadoCA {

// The certificates of `contenido` in PEM: PEM as it is, a single DER certificate wrapped in
// PEM. Nothing when it is neither.
std::optional<QByteArray> enPEM(const QByteArray& contenido);

// Reads the file at `ruta` and gives its certificates in PEM; false with a Spanish reason in
// `error` when it cannot be read or holds no certificate in either form.
bool leer(const QString& ruta, QByteArray* pem, QString* error);

} // namespace certificadoCA

// The bundle for a TLS transfer that trusts a CA of the user's own (a server on the LAN)
// besides the system's: the system's CA file, the one libcurl would use by default, followed by
// the certificates of `extra` in PEM, for CURLOPT_CAINFO_BLOB. `curl` is the transfer's handle
// (CURL*), asked where the system's bundle lies. False, with the reason in Spanish, when
// `extra` cannot be read or holds no certificate.
bool leerCertificadosCA(void* curl, const QString& extra, QByteArray* bundle, QString* error);
