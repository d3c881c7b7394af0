/*
 * Maps error codes from three sources to fixed Spanish texts with plain switches: errno values,
 * libcurl CURLcode values, and MariaDB/MySQL client and server numbers. conMotivo joins such a
 * text with the library's own detail. The functions share no state and can be called in any order.
 * Several texts are word for word the same across the switches (no memory, could not connect, TLS
 * failure, bad reply, rejected user or password), so a user reads the same message whichever
 * library failed. motivoSistema and motivoCurl always give some text; motivoMariaDB gives an empty
 * one for numbers it does not know, which conMotivo then drops.
 */
#include "MotivoSistema.h"

#include <curl/curl.h>

#include <cerrno>

// Each case label must be a distinct value on the platform being built, since two labels that
// expand to the same number would not compile; codes that mean the same to a user share one text.
QString motivoSistema(int codigo) {
    switch (codigo) {
    // Both refusals read the same, whether they come from file modes or from an operation the
    // process may not do.
    case EACCES:
    case EPERM:
        return QStringLiteral("Permiso denegado");
    case ENOENT:
        return QStringLiteral("No existe el fichero o la carpeta");
    case ENOSPC:
        return QStringLiteral("No queda espacio en el dispositivo");
    // Kept apart from ENOSPC: this one is the user's quota running out, not the device filling up.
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
    // The per-process and the system-wide limits share one text.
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
    // An unknown code keeps its number; for example, 1234 gives "Error del sistema número 1234".
    default:
        return QStringLiteral("Error del sistema número %1").arg(codigo);
    }
}

QString motivoCurl(int codigo) {
    // The int is cast back to CURLcode so that the cases can name the enumerators; any value
    // without a listed enumerator falls to the default.
    switch (static_cast<CURLcode>(codigo)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("No se conoce el nombre del servidor");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("No se conoce el nombre del proxy");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("No se pudo conectar con el servidor");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Tiempo de espera agotado");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("Protocolo no admitido");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("Dirección mal formada");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("El servidor ha rechazado el usuario o la contraseña");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("El servidor no ofrece conexión segura (TLS)");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Error al establecer la conexión segura (TLS)");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("El certificado del servidor no es válido");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("No se puede leer el certificado de la autoridad (CA)");
    case CURLE_SSL_CERTPROBLEM:
        return QStringLiteral("Problema con el certificado");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("El servidor no ha respondido nada");
    case CURLE_SEND_ERROR:
        return QStringLiteral("Error al enviar datos al servidor");
    case CURLE_RECV_ERROR:
        return QStringLiteral("Error al recibir datos del servidor");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("Respuesta del servidor no válida");
    case CURLE_READ_ERROR:
        return QStringLiteral("Error al leer el mensaje que se envía");
    case CURLE_UPLOAD_FAILED:
        return QStringLiteral("El servidor ha rechazado el envío");
    case CURLE_REMOTE_ACCESS_DENIED:
        return QStringLiteral("El servidor ha denegado el acceso");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("Operación cancelada");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("No hay memoria suficiente");
    case CURLE_FAILED_INIT:
        return QStringLiteral("No se pudo preparar la conexión");
    // Unlisted codes get a general text without the number, unlike motivoSistema.
    default:
        return QStringLiteral("Error de la conexión");
    }
}

// Client-library numbers are in the 2000s and server numbers in the 1000s, so one switch serves
// both; the cases are grouped by when the error is met, not by number.
QString motivoMariaDB(unsigned numero) {
    switch (numero) {
    // The client library's own errors.
    case 2000: // CR_UNKNOWN_ERROR
        return QStringLiteral("Error desconocido del cliente de BD");
    case 2002: // CR_CONNECTION_ERROR
    case 2003: // CR_CONN_HOST_ERROR
        return QStringLiteral("No se pudo conectar con el servidor");
    case 2005: // CR_UNKNOWN_HOST
        return QStringLiteral("No se conoce el nombre del servidor");
    // Kept apart from 2013: here the server closed the link, while there it was lost during an
    // operation.
    case 2006: // CR_SERVER_GONE_ERROR
        return QStringLiteral("El servidor ha cerrado la conexión");
    case 2008: // CR_OUT_OF_MEMORY
        return QStringLiteral("No hay memoria suficiente");
    case 2012: // CR_SERVER_HANDSHAKE_ERR
        return QStringLiteral("Error en el saludo inicial con el servidor");
    case 2013: // CR_SERVER_LOST
        return QStringLiteral("Se ha perdido la conexión con el servidor");
    case 2026: // CR_SSL_CONNECTION_ERROR
        return QStringLiteral("Error al establecer la conexión segura (TLS)");
    case 2027: // CR_MALFORMED_PACKET
        return QStringLiteral("Respuesta del servidor no válida");
    case 2059: // CR_AUTH_PLUGIN_CANNOT_LOAD
        return QStringLiteral("El servidor pide un método de acceso que este cliente no tiene");
    // The server's errors met on connecting.
    case 1040: // ER_CON_COUNT_ERROR
        return QStringLiteral("El servidor tiene demasiadas conexiones");
    case 1044: // ER_DBACCESS_DENIED_ERROR
        return QStringLiteral("El usuario no tiene acceso a la base de datos");
    case 1045: // ER_ACCESS_DENIED_ERROR
        return QStringLiteral("El servidor ha rechazado el usuario o la contraseña");
    // The text also tells how to fix the cause, with a sample statement that creates a user and
    // grants it rights on the table.
    case 1698: // ER_ACCESS_DENIED_NO_PASSWORD_ERROR
        return QStringLiteral(
            "El servidor no admite este usuario por la red (en Debian, root solo entra por el "
            "socket local, con \"sudo mariadb\"); cree un usuario para el programa, por ejemplo: "
            "CREATE USER 'pellumbra'@'%' IDENTIFIED BY 'contraseña'; GRANT SELECT, INSERT, "
            "UPDATE ON corvelt.ip TO 'pellumbra'@'%'");
    case 1049: // ER_BAD_DB_ERROR
        return QStringLiteral("La base de datos no existe");
    case 1129: // ER_HOST_IS_BLOCKED
        return QStringLiteral("El servidor ha bloqueado este equipo");
    case 1130: // ER_HOST_NOT_PRIVILEGED
        return QStringLiteral("Este equipo no tiene permiso para conectar con el servidor");
    // And on running a statement.
    case 1064: // ER_PARSE_ERROR
        return QStringLiteral("Error de sintaxis en la sentencia");
    case 1142: // ER_TABLEACCESS_DENIED_ERROR
        return QStringLiteral("El usuario no tiene permiso sobre la tabla");
    case 1146: // ER_NO_SUCH_TABLE
        return QStringLiteral("La tabla no existe");
    case 1050: // ER_TABLE_EXISTS_ERROR
        return QStringLiteral("La tabla ya existe");
    // The text names the likely causes of a duplicate key, since names that differ only in case or
    // accents can compare equal on the server.
    case 1062: // ER_DUP_ENTRY
        return QStringLiteral("Ya hay una fila con esa clave (otro usuario cuyo nombre solo "
                              "difiere en mayúsculas o acentos, o el mismo dado de alta a la "
                              "vez desde otro equipo)");
    case 1406: // ER_DATA_TOO_LONG
        return QStringLiteral("Un dato es más largo de lo que admite su columna de la tabla");
    // Deadlocks and conflicts between cluster nodes share this number, so the text covers both.
    case 1213: // ER_LOCK_DEADLOCK
        return QStringLiteral("El servidor ha cancelado la operación por un conflicto con otra "
                              "simultánea (interbloqueo o conflicto entre nodos del clúster)");
    case 1205: // ER_LOCK_WAIT_TIMEOUT
        return QStringLiteral("Se agotó la espera de un bloqueo de la tabla");
    case 1047: // ER_UNKNOWN_COM_ERROR: a Galera node that is not ready
        return QStringLiteral("El nodo del clúster no está listo (sin quórum o sincronizándose)");
    // An empty result here makes conMotivo return the detail unchanged.
    default:
        return {};
    }
}

// Either side empty yields the other unchanged, so no empty parentheses appear; both empty give an
// empty string.
QString conMotivo(const QString& motivo, const QString& detalle) {
    if (motivo.isEmpty()) {
        return detalle;
    }
    if (detalle.isEmpty()) {
        return motivo;
    }
    // For example, "Permiso denegado" and "open failed" give "Permiso denegado (open failed)".
    return motivo + QStringLiteral(" (") + detalle + QLatin1Char(')');
}
