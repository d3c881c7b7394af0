#pragma once

#include <QString>

// A port typed in a box: a whole number from 0 to 65535.
namespace puertoTexto {

// False when the text is not such a number.
bool convertir(const QString& texto, int* puerto);
// The conversion error shown for it.
QString error(const QString& texto);

} // namespace puertoTexto
