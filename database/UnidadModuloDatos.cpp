/*
 * Shared helpers for the database code: the registration of the data module, the connect step, the
 * table listing, the protocol's library label, and the quoting and encoding of table names, user
 * names, passwords and time stamps. The sentenciasBD builders quote the table through
 * identificadorSQL and end with condicionUsuario wherever one user's row is meant.
 * protocoloConTexto chooses, per protocol, whether a time stamp is bound as text that STR_TO_DATE
 * reads in the header's formats (the text textoMarcaTiempoBD and textoFechaBD produce) or as a
 * date-time parameter.
 */
#include "UnidadModuloDatos.h"

#include "Cifrado.h"
#include "Errores.h"
#include "Texto.h"

Tmd* md = nullptr;

// Only the first Tmd registers itself; a later one leaves `md` pointing at the first.
Tmd::Tmd() {
    if (!md) {
        md = this;
    }
}

// Clears `md` only when this object is the registered one, so destroying a second Tmd leaves the
// first reachable.
Tmd::~Tmd() {
    if (md == this) {
        md = nullptr;
    }
}

int convertirPuerto(const QString& texto) {
    bool ok = false;
    // Blanks around the number are accepted and the base is fixed at 10: " 3306 " gives 3306,
    // while "33a" or an empty box fails and throws.
    const int n = texto.trimmed().toInt(&ok, 10);
    if (!ok) {
        throw ErrorPellumbra(QStringLiteral("EConvertError"),
                             QStringLiteral("'%1' no es un valor entero válido").arg(texto));
    }
    return n;
}

void conectarBD(ConexionBD& conexion, std::initializer_list<ConsultaBD*> consultas,
                const DatosConexionBD& datos) {
    // The queries are closed before the connection goes down. A bad port throws only after this
    // and the disconnect, but before any connection value is replaced.
    for (ConsultaBD* q : consultas) {
        q->Close();
    }
    conexion.desconectar();
    conexion.LoginPrompt = false;
    const int puerto = convertirPuerto(datos.puerto);
    conexion.Protocol = datos.protocolo;
    conexion.HostName = datos.servidor;
    conexion.Port = puerto;
    conexion.Database = datos.bd;
    conexion.User = datos.usuario;
    conexion.Password = datos.contrasena;
    conexion.Seguridad = datos.seguridad;
    conexion.conectar();
}

QStringList listarTablas(ConsultaBD& consulta) {
    QStringList tablas;
    // The query is closed first so that the new SQL applies to a query that is not open.
    consulta.Close();
    consulta.ponerSQL(QStringLiteral("SHOW TABLES"));
    try {
        consulta.Open();
        for (int i = 0; i < consulta.numeroFilas(); ++i) {
            tablas << consulta.valor(i, 0).texto();
        }
    } catch (...) {
        // The listing only fills a choice list: an error leaves it as far as it got.
    }
    return tablas;
}

QString textoInfoProtocolo(const QString& protocolo, bool corto) {
    static const char* const bibliotecas[] = {"libmysql41.dll", "libmysql40.dll", "libmysql323.dll",
                                              "libmysql320.dll"};
    // The protocol's position in protocolosBD() picks the library name at the same position in the
    // list above.
    const qsizetype i = protocolosBD().indexOf(protocolo);
    if (i < 0) {
        return QStringLiteral("Protocolo desconocido");
    }
    return (corto ? QStringLiteral("Librería: ") : QStringLiteral("Necesitará la librería: ")) +
           QString::fromLatin1(bibliotecas[i]);
}

QString identificadorSQL(const QString& nombre) {
    QString r = nombre;
    // For example, my`tab becomes `my``tab`, so a backquote in a typed name cannot end the
    // identifier.
    r.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + r + QLatin1Char('`');
}

QString usuarioBD(const QString& usuario) {
    QString r = usuario;
    for (QChar& c : r) {
        // A capital the code page lacks (that of the micro sign) leaves the letter as it is.
        const QChar mayuscula = c.toUpper();
        // A character that is already a capital, or has none, maps to itself, so it is kept as it
        // is.
        if (texto::aAnsi(QString(mayuscula)) != QByteArrayLiteral("?")) {
            c = mayuscula;
        }
    }
    return r;
}

QByteArray contrasenaBD(const QString& contrasena, std::uint32_t semilla) {
    return cifrarBytes(texto::aAnsi(contrasena), semilla);
}

QString textoFechaBD(const QDate& fecha) {
    return fecha.toString(QStringLiteral("dd/MM/yyyy"));
}

QString textoMarcaTiempoBD(const QDateTime& momento) {
    QString t = textoFechaBD(momento.date());
    const QTime h = momento.time();
    // The comparison drops milliseconds, so a time of 00:00:00.400 still counts as midnight and
    // gives the date alone. A time of 14:07:09 appends " 14:07:09".
    if (QTime(h.hour(), h.minute(), h.second()) != QTime(0, 0)) {
        t += QLatin1Char(' ') + h.toString(QStringLiteral("HH:mm:ss"));
    }
    return t;
}

bool protocoloConTexto(const QString& protocolo) {
    return protocolo == QLatin1String("mysql-4.1");
}

namespace sentenciasBD {

namespace {
// Wraps a STR_TO_DATE format in double quotes, making it a string literal in the statement.
QString entreComillas(const QString& formato) {
    return QLatin1Char('"') + formato + QLatin1Char('"');
}

// The user's row, matched exactly: the first comparison finds it through the key under the
// column's collation (where "EMILE" equals "ÉMILE"), the second keeps only the same bytes.
const QString condicionUsuario = QStringLiteral(
    " WHERE USUARIO = :pUsuario AND BINARY CONVERT(USUARIO USING latin1) = :pUsuario");
} // namespace

QString buscarUsuario(const QString& tabla) {
    return QStringLiteral("SELECT USUARIO, CONTRASENA FROM ") + identificadorSQL(tabla) +
           condicionUsuario;
}

QString actualizarIP(const QString& tabla, const QString& protocolo) {
    if (protocoloConTexto(protocolo)) {
        return QStringLiteral("UPDATE ") + identificadorSQL(tabla) +
               QStringLiteral(" SET IPACTUAL = :pIP, FECHACAMBIO = STR_TO_DATE(:pFecha, ") +
               entreComillas(formatoCompleto) + QLatin1Char(')') + condicionUsuario;
    }
    return QStringLiteral("UPDATE ") + identificadorSQL(tabla) +
           QStringLiteral(" SET IPACTUAL = :pIP, FECHACAMBIO = :pFecha") + condicionUsuario;
}

QString insertarIP(const QString& tabla, const QString& protocolo) {
    const QString inicio = QStringLiteral("INSERT INTO ") + identificadorSQL(tabla) +
                           QStringLiteral(" (IPACTUAL, USUARIO, CONTRASENA, FECHAALTA, "
                                          "FECHACAMBIO) VALUES (:pIP, :pUsuario, :pContrasena, ");
    // Here the registration date is parsed with the date-only format, so :pFechaAlta must be bound
    // as textoFechaBD text; :pFechaCambio takes the full time stamp.
    if (protocoloConTexto(protocolo)) {
        return inicio + QStringLiteral("STR_TO_DATE(:pFechaAlta, ") + entreComillas(formatoFecha) +
               QStringLiteral("), STR_TO_DATE(:pFechaCambio, ") + entreComillas(formatoCompleto) +
               QStringLiteral("))");
    }
    return inicio + QStringLiteral(":pFechaAlta, :pFechaCambio)");
}

QString insertarUsuario(const QString& tabla, const QString& protocolo) {
    const QString inicio = QStringLiteral("INSERT INTO ") + identificadorSQL(tabla) +
                           QStringLiteral(" (USUARIO, CONTRASENA, FECHAALTA, NOMBRECOMPLETO) ") +
                           QStringLiteral("VALUES (:pUsuario, :pContrasena, ");
    // Unlike insertarIP, FECHAALTA here is parsed with the full time-stamp format.
    if (protocoloConTexto(protocolo)) {
        return inicio + QStringLiteral("STR_TO_DATE(:pFechaAlta, ") +
               entreComillas(formatoCompleto) + QStringLiteral("), :pNombre)");
    }
    return inicio + QStringLiteral(":pFechaAlta, :pNombre)");
}

QString actualizarNombre(const QString& tabla) {
    return QStringLiteral("UPDATE ") + identificadorSQL(tabla) +
           QStringLiteral(" SET NOMBRECOMPLETO = :pNombre") + condicionUsuario;
}

QString obtenerIP(const QString& tabla) {
    return QStringLiteral("SELECT USUARIO, CONTRASENA, IPACTUAL, FECHACAMBIO, NOMBRECOMPLETO "
                          "FROM ") +
           identificadorSQL(tabla) + condicionUsuario +
           QStringLiteral(" AND BINARY CONVERT(CONTRASENA USING latin1) = :pContrasena");
}

namespace {
// Returns the opening line, the ID line given and the six data columns, each ending in a comma;
// the callers append the key lines and the closing line.
QStringList columnas(const QString& tabla, const char* id) {
    return {QStringLiteral("CREATE TABLE ") + identificadorSQL(tabla) + QStringLiteral(" ("),
            QString::fromLatin1(id),
            QStringLiteral("  FECHAALTA datetime default NULL,"),
            QStringLiteral("  IPACTUAL varchar(40) default NULL,"),
            QStringLiteral("  USUARIO varchar(20) default NULL,"),
            QStringLiteral("  NOMBRECOMPLETO varchar(100) default NULL,"),
            QStringLiteral("  CONTRASENA varchar(20) default NULL,"),
            QStringLiteral("  FECHACAMBIO datetime default NULL,")};
}
} // namespace

QStringList creacion41(const QString& tabla) {
    // The 4.1 form adds the unique key on USUARIO, InnoDB and latin1; the older form has only the
    // primary key.
    return columnas(tabla, "  ID int(10) unsigned NOT NULL auto_increment,")
           << QStringLiteral("  PRIMARY KEY  (ID),")
           << QStringLiteral("  UNIQUE KEY id_usuario_ip (USUARIO)")
           << QStringLiteral(") ENGINE=InnoDB DEFAULT CHARSET=latin1;");
}

QStringList creacionAntigua(const QString& tabla) {
    return columnas(tabla, "  ID int(10) NOT NULL auto_increment,")
           << QStringLiteral("  PRIMARY KEY  (ID)") << QStringLiteral(");");
}

QStringList creacion(const QString& tabla, const QString& protocolo) {
    return protocoloConTexto(protocolo) ? creacion41(tabla) : creacionAntigua(tabla);
}

QString buscarClaveHash(const QString& tabla) {
    // The WHERE clause of SHOW INDEX filters the index rows, so the result is empty unless key
    // id_usuario_ip is of type HASH.
    return QStringLiteral("SHOW INDEX FROM ") + identificadorSQL(tabla) +
           QStringLiteral(" WHERE Key_name = 'id_usuario_ip' AND Index_type = 'HASH'");
}

QString corregirClaveHash(const QString& tabla) {
    // Dropping and re-adding the key in a single ALTER TABLE keeps the table from being without
    // the unique key between two statements.
    return QStringLiteral("ALTER TABLE ") + identificadorSQL(tabla) +
           QStringLiteral(" DROP INDEX id_usuario_ip, ADD UNIQUE KEY id_usuario_ip (USUARIO)");
}

QString eliminacion(const QString& tabla) {
    // IF EXISTS makes dropping a table that is not there succeed without an error.
    return QStringLiteral("DROP TABLE IF EXISTS ") + identificadorSQL(tabla);
}

} // namespace sentenciasBD
