#pragma once

#include "Constantes.h"
#include "ObtenerIPPublica.h"

#include <QString>
#include <cstdint>

class FicheroIni;

// Where the program keeps its files: the settings file is the executable's path with the
// extension ".ini"; the log, the body file and the default IP store sit beside it.
struct RutasPrograma {
    QString carpeta; // the executable's folder, without trailing separator
    QString ini;     // settings file
    QString log;     // "log.txt"

    // The paths of the running executable.
    static RutasPrograma delEjecutable();
    // The paths for an executable at `rutaEjecutable`: its files beside it.
    static RutasPrograma para(const QString& rutaEjecutable);
    // The same, unless the executable lies in a folder of the system (under /usr, or a folder
    // this user cannot write, as after installing the package): then the files live in
    // `carpetaUsuario` (the user's $XDG_CONFIG_HOME/pellumbra-publica), under the same names.
    static RutasPrograma segunInstalacion(const QString& rutaEjecutable,
                                          const QString& carpetaUsuario);
};

// Section names of the settings file.
namespace seccion {
inline const QString configuracion = QStringLiteral("Configuración");
inline const QString log = QStringLiteral("Log");
inline const QString email = QStringLiteral("E-Mail");
inline const QString ping = QStringLiteral("Ping");
inline const QString servidorIPs = QStringLiteral("Servidor de IPs");
inline const QString obtenerIP = QStringLiteral("Obtener IP");
inline const QString clienteBD = QStringLiteral("Cliente BD");
inline const QString ejecutarFichero = QStringLiteral("Ejecutar fichero");
inline const QString cifrado = QStringLiteral("Cifrado");
} // namespace seccion

// The scrambling seeds. Each installation may set its own in section "Cifrado"; without them
// the built-in values apply, so files of other copies stay readable.
std::uint32_t semillaConfiguracion(const FicheroIni& ini);
std::uint32_t semillaBD(const FicheroIni& ini);

// The process-wide settings record, filled from the settings file.
// TLS to a database server: used whenever the server offers it, its certificate checked
// against the system's CAs and, when given, a CA file of the user's own (PEM or DER); with
// `exigir` a server without TLS is refused.
struct SeguridadBD {
    QString certificadoCA; // absolute path, or empty
    bool exigir = false;
};

// Reads "Certificado CA" (relative to `carpeta`) and "Exigir conexión segura" of `seccion`.
class FicheroIni;
SeguridadBD leerSeguridadBD(const FicheroIni& ini, const QString& seccion, const QString& carpeta);

struct DatosConfiguracion {
    QString ipActual;
    bool guardarLog = false;

    QString emailServidor;
    QString emailUsuario;
    QString emailContrasena;
    bool emailAutenticacion = false;
    int emailPuerto = 25;
    QString emailOrigen;
    QString emailNombreEmisor;
    QString emailDestinatario;
    QString emailCC;
    QString emailAsunto;
    QString emailCertificadoCA;     // extra CA certificate file for the mail server's TLS
    bool emailTLSImplicito = false; // TLS from the first byte; without the key, port 465 only

    int pingPuerto = 9988;
    QString pingTexto = QStringLiteral("Recepción de ping correcta");

    int servidorIPsPuerto = 9955;
    QString servidorIPsIP;
    QString servidorIPsUsuario;
    QString servidorIPsContrasena;
    QString servidorIPsFichero;
    QString obtenerIPPuerto = QStringLiteral("9989");
    QString obtenerIPUsuario;
    QString obtenerIPContrasena;

    QString obtenerIPWeb;
    QString obtenerIPTexto = textoIPPorDefecto();
    // "Web 2" ... "Web 5" with "Texto a buscar 2" ... "Texto a buscar 5", tried in order when
    // the first page fails; a load gives paginasIPReserva entries, an empty web meaning none.
    QList<PaginaIP> obtenerIPOtras;
    QString obtenerIPCertificadoCA; // extra CA certificate file for the pages' HTTPS
    bool avisarBandeja = true;      // "Configuración" / "Avisar en la bandeja"

    QString bdServidor;
    int bdPuerto = 3306;
    QString bdUsuarioConexion = QStringLiteral("root");
    QString bdContrasenaConexion;
    QString bdNombre = QStringLiteral("corvelt");
    QString bdTabla = QStringLiteral("ip");
    QString bdUsuarioIP = QStringLiteral("ip");
    QString bdContrasenaIP;
    QString bdProtocolo = QStringLiteral("mysql-4.1");
    SeguridadBD bdSeguridad; // TLS to the database server

    QString ejFichero = QStringLiteral("mstsc.exe");
    QString ejParametros = QStringLiteral("/v:<<<IP>>>:3389 /f");
    bool ejAbrirAlIniciar = false;
    bool ejEjecutarDirectamente = false;
    bool ejUsuarioPorDefecto = false;
    bool ejComprobarIP = false;

    bool cerrarTrasEjecutar = false; // run-time only

    // E-mail data complete enough to enable the action "Enviar email".
    bool emailCompleto() const;

    // The pages of the lookup in the order they are tried, those without an address left out.
    QList<PaginaIP> paginasIP() const;
};

extern DatosConfiguracion ConfiguracionGlobal;

// Reads every field from the file with the loader's defaults, unscrambles the passwords and
// removes the guard character of the search text. `cerrarTrasEjecutar` is left as it was.
void leerConfiguracion(const FicheroIni& ini, const RutasPrograma& rutas, DatosConfiguracion& c);

// The interval box's text for the stored "Intervalo de comprobación": its whole seconds (the
// save writes whole numbers; a hand-written 12.5 means 12). A value that is not finite gives
// "0".
QString textoIntervalo(double segundos);

// Start-up: removes what saves killed mid-way left beside the files the program keeps (the
// settings file, "log.txt", "TextoMensaje.txt", the IP store, the autostart entry).
void limpiarTemporalesPrograma(const RutasPrograma& rutas, const DatosConfiguracion& c);

// The text searched for is stored with a guard character after it, so that a trailing blank
// survives the file: the writer appends "-" and every reader drops the last character.
QString conGuarda(const QString& texto);
QString sinGuarda(const QString& valor);

// The lookup's pages: the first ("Web", "Texto a buscar") and paginasIPReserva more ("Web 2",
// "Texto a buscar 2", ...), search texts stored with the guard character.
inline constexpr int paginasIPReserva = 4;
QString claveWeb(int indice);   // 0: "Web", 1: "Web 2", ...
QString claveTexto(int indice); // 0: "Texto a buscar", 1: "Texto a buscar 2", ...

// The pages tried after the first on a fresh install: public pages, over HTTPS, that answer
// with the visitor's address as plain text (empty search text).
QList<PaginaIP> paginasIPReservaPorDefecto();

// All paginasIPReserva + 1 pages of section "Obtener IP", unused ones with an empty web. A key
// that is missing gives the default, except that the further pages are empty when the first
// page has been set (the user chose the page; no other one is asked unless listed).
QList<PaginaIP> leerPaginasIP(const FicheroIni& ini);
// Writes every page of the list (up to paginasIPReserva + 1) and empties the rest.
void escribirPaginasIP(FicheroIni& ini, const QList<PaginaIP>& paginas);
