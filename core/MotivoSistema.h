#pragma once

#include <QString>

// The reason for a failed system call (an errno value), in Spanish whatever the locale: the
// C library's own texts follow the system's language, which on most machines is English.
QString motivoSistema(int codigo);

// The reason for a failed libcurl transfer (a CURLcode), in Spanish: libcurl's texts are
// English only. A code without its own text gets a general one.
QString motivoCurl(int codigo);

// The reason for a MariaDB/MySQL error number, in Spanish: the client library's texts are
// English only, and a server's follow its own language. Empty for a number without its own text
// (a statement the server rejects for its own reasons keeps the server's text alone).
QString motivoMariaDB(unsigned numero);

// "motivo (detalle)", or the detail alone when there is no reason, or the reason alone when
// there is no detail: the library's own text stays beside the Spanish one.
QString conMotivo(const QString& motivo, const QString& detalle);
