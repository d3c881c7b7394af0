#pragma once

#include "ConexionBD.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <initializer_list>

// The data module: the two database connections and their queries, alive for the whole run.
// `bd` serves the store and the database dialogs; `bdIP` (with `tc` attached to it when used)
// serves only the remote launch window, so a look-up there never disturbs `bd`.
class Tmd {
public:
    Tmd();
    ~Tmd();
    Tmd(const Tmd&) = delete;
    Tmd& operator=(const Tmd&) = delete;

    ConexionBD bd;
    ConexionBD bdIP;
    ConsultaBD tcConsulta{&bd};
    ConsultaBD tcConsultaCreacion{&bd};
    ConsultaBD tc{&bd};
};

// The program's data module, created at start-up before the main window (null before and
// after). The first Tmd built becomes it.
extern Tmd* md;

// The values every database operation connects with. The port is the text of its box.
struct DatosConexionBD {
    QString protocolo = QStringLiteral("mysql-4.1");
    QString servidor;
    QString puerto;
    QString bd;
    QString usuario;
    QString contrasena;
    SeguridadBD seguridad;
};

// The connect step every database operation begins with: closes the queries, disconnects,
// converts the port text (throwing "EConvertError" for a text that is not a whole number,
// before any attempt), sets the values and connects.
void conectarBD(ConexionBD& conexion, std::initializer_list<ConsultaBD*> consultas,
                const DatosConexionBD& datos);

// The port text as a whole number; throws ErrorPellumbra("EConvertError", ...) otherwise.
int convertirPuerto(const QString& texto);

// The tables of the database `consulta`'s connection is on ("SHOW TABLES"). Any error ends
// the listing silently with the names read so far.
QStringList listarTablas(ConsultaBD& consulta);

// The text of the protocol label: "Necesitará la librería: libmysql41.dll" and so on, or
// "Protocolo desconocido". `corto` gives the remote launch window's form ("Librería: ...").
QString textoInfoProtocolo(const QString& protocolo, bool corto = false);

// A table name as a quoted identifier: in backquotes, a backquote inside doubled.
QString identificadorSQL(const QString& nombre);

// The user name as every statement writes and searches it: each letter upper-cased by its
// own rule, so the text keeps its length and stays within Windows-1252.
QString usuarioBD(const QString& usuario);

// The password column's bytes: the password scrambled under the database seed.
QByteArray contrasenaBD(const QString& contrasena, std::uint32_t semilla);

// Time stamps for "mysql-4.1": day/month/four-digit year, a blank and hours:minutes:seconds,
// the time left out at exactly midnight; the fixed shape STR_TO_DATE reads, whatever the
// machine's locale. textoFechaBD is the date alone.
QString textoMarcaTiempoBD(const QDateTime& momento);
QString textoFechaBD(const QDate& fecha);

// Statement texts; `tabla` is a table name as typed (quoted here). The protocol decides the
// time-stamp form: STR_TO_DATE over text with "mysql-4.1", a date-time parameter otherwise.
namespace sentenciasBD {
inline const QString formatoCompleto = QStringLiteral("%d/%c/%Y %H:%i:%s");
inline const QString formatoFecha = QStringLiteral("%d/%c/%Y");

QString buscarUsuario(const QString& tabla);
QString actualizarIP(const QString& tabla, const QString& protocolo);
QString insertarIP(const QString& tabla, const QString& protocolo);
QString insertarUsuario(const QString& tabla, const QString& protocolo);
QString actualizarNombre(const QString& tabla);
// The look-up by user name and password; the password is compared byte for byte in the
// column's latin1 form, which is what the connection sends, whatever the table's charset.
QString obtenerIP(const QString& tabla);

// The table's creation text in the 4.1 form or the older one, one line per element.
QStringList creacion41(const QString& tabla);
QStringList creacionAntigua(const QString& tabla);
// The creation text of the protocol (the 4.1 form for "mysql-4.1", else the older form).
QStringList creacion(const QString& tabla, const QString& protocolo);
QString eliminacion(const QString& tabla);

// An old table's user key made with TYPE HASH: on MariaDB 10.4 and later that is a "long
// unique" key, checked by the server through a hidden column but no index InnoDB can search
// or lock by, so every store scans and locks the whole table, first stores of different users
// deadlock and a Galera cluster does not certify the key. buscarClaveHash returns a row when
// the table has one; corregirClaveHash replaces it with the ordinary B-tree key.
QString buscarClaveHash(const QString& tabla);
QString corregirClaveHash(const QString& tabla);
} // namespace sentenciasBD

// True when the protocol writes its time stamps as text through STR_TO_DATE.
bool protocoloConTexto(const QString& protocolo);
