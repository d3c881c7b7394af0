#include "MotivoSistema.h"

#include <cerrno>

QString motivoSistema(int codigo) {
    switch (codigo) {
    case EACCES:
    case EPERM:
        return QStringLiteral("Permiso denegado");
    case ENOENT:
        return QStringLiteral("No existe el fichero o la carpeta");
    case ENOSPC:
        return QStringLiteral("No queda espacio en el dispositivo");
    case EDQUOT:
        return QStringLiteral("Se ha superado la cuota de disco");
    case EROFS:
        return QStringLiteral("El sistema de ficheros es de solo lectura");
    case EISDIR:
        return QStringLiteral("Es una carpeta");
    case ENOTDIR:
        return QStringLiteral("Una parte de la ruta no es una carpeta");
    case EEXIST:
        return QStringLiteral("El fichero ya existe");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("Demasiados ficheros abiertos");
    case ENAMETOOLONG:
        return QStringLiteral("El nombre del fichero es demasiado largo");
    case ELOOP:
        return QStringLiteral("Demasiados enlaces simbólicos en la ruta");
    case EIO:
        return QStringLiteral("Error de entrada/salida");
    case EBUSY:
        return QStringLiteral("El recurso está ocupado");
    case ETXTBSY:
        return QStringLiteral("El fichero está en uso");
    case EXDEV:
        return QStringLiteral("No se puede mover entre dispositivos distintos");
    case EFBIG:
        return QStringLiteral("El fichero es demasiado grande");
    case ENOMEM:
        return QStringLiteral("No hay memoria suficiente");
    case EINVAL:
        return QStringLiteral("Argumento no válido");
    case EINTR:
        return QStringLiteral("Llamada interrumpida");
    default:
        return QStringLiteral("Error del sistema número %1").arg(codigo);
    }
}
