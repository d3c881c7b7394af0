/*
 * Reads a typed port as a base-10 whole number from 0 to 65535, ignoring surrounding blanks, and
 * words the error shown otherwise.
 */
#include "PuertoTexto.h"

namespace puertoTexto {

bool convertir(const QString& texto, int* puerto) {
    bool ok = false;
    const int n = texto.trimmed().toInt(&ok, 10);
    // On failure *puerto keeps its old value; only a valid number is written.
    if (!ok || n < 0 || n > 65535) {
        return false;
    }
    *puerto = n;
    return true;
}

QString error(const QString& texto) {
    return QStringLiteral("'%1' no es un número de puerto válido (0 a 65535).").arg(texto);
}

} // namespace puertoTexto
