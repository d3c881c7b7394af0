#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Text at the program's boundaries: files and sockets carry single-byte Windows-1252 text,
// dates and times follow the PC's formats.
namespace texto {

// QString -> Windows-1252 bytes. Characters that the code page cannot hold become '?'.
QByteArray aAnsi(const QString& s);

// Windows-1252 bytes -> QString. Total and reversible: the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081... so aAnsi(desdeAnsi(b)) == b.
QString desdeAnsi(const QByteArray& b);

// The PC's short date with a four-digit year (e.g. "15/12/2026"). Under the C or POSIX
// locale, dates and times take Spain's formats.
QString fechaCorta(const QDate& fecha);
// The PC's long time without the time zone (e.g. "17:31:24").
QString horaLarga(const QTime& hora);

// A real number in the PC's number format, and back (false when the text is not a number).
QString realATexto(double valor);
bool textoAReal(const QString& s, double* valor);

} // namespace texto
