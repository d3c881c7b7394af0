/*
 * Raises the error an esperaBD wait throws when its own deadline runs out.
 */
#include "EsperaBD.h"

#include "Errores.h"

namespace esperaBD {

void lanzarAgotado() {
    throw ErrorPellumbra(QStringLiteral("EErrorConexionBD"),
                         QStringLiteral("Tiempo de espera agotado con el servidor de BD"));
}

} // namespace esperaBD
