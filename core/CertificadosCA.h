#pragma once

#include <QByteArray>
#include <QString>

// A certificate authority of the user's own (a LAN server's, a company's) trusted besides the
// system's: the bundle for libcurl is the system's CA file, the one libcurl would use by
// default, followed by the user's file. `curl` is the libcurl handle of the transfer. False,
// with the reason in Spanish, when the user's file cannot be read.
bool leerCertificadosCA(void* curl, const QString& extra, QByteArray* paquete, QString* error);
