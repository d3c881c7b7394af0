/*
 * Works out where the program's files live, loads the settings record from the ini file, and moves
 * the lookup's pages between the record and the file. Paths follow the executable's folder, or a
 * per-user config folder when that folder is under /usr, is /bin or /sbin, or cannot be written.
 * leerConfiguracion reads each field through FicheroIni, mostly with a default-built record's
 * values as defaults; the TLS mode, IP store path and pages get computed defaults. Search texts
 * get a guard character on write, which is dropped on read. Reserve pages get public defaults only
 * when the file lacks the first "Web" key.
 */
#include "Configuracion.h"

#include "Cifrado.h"
#include "Constantes.h"
#include "EjecucionInicio.h"
#include "FicheroAtomico.h"
#include "FicheroIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

// Default-constructed; it holds file values only once leerConfiguracion has been called on it.
DatosConfiguracion ConfiguracionGlobal;

RutasPrograma RutasPrograma::para(const QString& rutaEjecutable) {
    const QFileInfo fi(rutaEjecutable);
    RutasPrograma r;
    r.carpeta = fi.absolutePath();
    // completeBaseName drops only the last extension: "/opt/a/prog.exe" gives "/opt/a/prog.ini",
    // and "/home/u/pp" gives "/home/u/pp.ini".
    r.ini = r.carpeta + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".ini");
    r.log = r.carpeta + QStringLiteral("/log.txt");
    return r;
}

namespace {

bool carpetaDelSistema(const QString& carpeta) {
    // Any path under "/usr/" counts, such as "/usr/local/bin". So does any path that is not an
    // existing, writable folder.
    if (carpeta.startsWith(QStringLiteral("/usr/")) || carpeta == QStringLiteral("/bin") ||
        carpeta == QStringLiteral("/sbin")) {
        return true;
    }
    const QFileInfo info(carpeta);
    return !info.isDir() || !info.isWritable();
}

} // namespace

RutasPrograma RutasPrograma::segunInstalacion(const QString& rutaEjecutable,
                                              const QString& carpetaUsuario) {
    const QFileInfo fi(rutaEjecutable);
    if (!carpetaDelSistema(fi.absolutePath())) {
        return para(rutaEjecutable);
    }
    // The executable's file name is kept: "/usr/bin/pp" gives "pp.ini" inside the user folder.
    return para(QDir(carpetaUsuario).absoluteFilePath(fi.fileName()));
}

RutasPrograma RutasPrograma::delEjecutable() {
    const QString usuario =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/pellumbra-publica");
    RutasPrograma r = segunInstalacion(QCoreApplication::applicationFilePath(), usuario);
    // The folder, with any missing parents, is created only when the user folder was chosen.
    if (r.carpeta == QDir(usuario).absolutePath()) {
        QDir().mkpath(usuario);
    }
    return r;
}

std::uint32_t semillaConfiguracion(const FicheroIni& ini) {
    // A stored seed replaces the built-in one; a missing key gives the built-in value.
    return ini.leerSinSigno(seccion::cifrado, QStringLiteral("Semilla configuración"),
                            semillaConfiguracionPorDefecto);
}

std::uint32_t semillaBD(const FicheroIni& ini) {
    return ini.leerSinSigno(seccion::cifrado, QStringLiteral("Semilla BD"), semillaBDPorDefecto);
}

bool DatosConfiguracion::emailCompleto() const {
    // CC, subject and password are not needed to count as complete.
    return !emailUsuario.isEmpty() && !emailServidor.isEmpty() && !emailOrigen.isEmpty() &&
           !emailDestinatario.isEmpty();
}

QString textoIntervalo(double segundos) {
    // NaN and both infinities give "0" instead of a huge or non-numeric text.
    if (!std::isfinite(segundos)) {
        return QStringLiteral("0");
    }
    const double enteros = std::trunc(segundos);
    // trunc goes toward zero: 12.9 gives "12" and -3.7 gives "-3". -0.4 truncates to -0.0, which
    // equals 0 and is replaced so the text is "0".
    return QString::number(enteros == 0 ? 0.0 : enteros, 'f', 0); // no "-0"
}

void limpiarTemporalesPrograma(const RutasPrograma& rutas, const DatosConfiguracion& c) {
    for (const QString& ruta :
         {rutas.ini, rutas.log, rutas.carpeta + QStringLiteral("/TextoMensaje.txt"),
          c.servidorIPsFichero,
          c.servidorIPsFichero.isEmpty() ? QString() : c.servidorIPsFichero + sufijoDiarioIPs,
          ejecucionInicio::rutaEntrada()}) {
        if (!ruta.isEmpty()) {
            ficheroAtomico::limpiarTemporales(ruta);
        }
    }
}

QString conGuarda(const QString& texto) {
    return texto + QLatin1Char('-');
}

QString sinGuarda(const QString& valor) {
    // qMax keeps an empty value empty. "abc -" gives "abc ", keeping the blank the guard
    // protected.
    return valor.left(qMax(0, valor.size() - 1));
}

SeguridadBD leerSeguridadBD(const FicheroIni& ini, const QString& seccion, const QString& carpeta) {
    SeguridadBD s;
    const QString ca = ini.leerTexto(seccion, QStringLiteral("Certificado CA"), QString());
    // Blank or whitespace-only means no CA file. A relative name resolves against the program
    // folder, while an absolute one stays as it is.
    if (!ca.trimmed().isEmpty()) {
        s.certificadoCA = QDir(carpeta).absoluteFilePath(ca.trimmed());
    }
    s.exigir = ini.leerBooleano(seccion, QStringLiteral("Exigir conexión segura"), false);
    return s;
}

void leerConfiguracion(const FicheroIni& ini, const RutasPrograma& rutas, DatosConfiguracion& c) {
    // The seed is read first because every scrambled password key needs it.
    const std::uint32_t semilla = semillaConfiguracion(ini);
    // A freshly built record supplies the defaults, so a missing key keeps the constructor's
    // value.
    const DatosConfiguracion d; // loader defaults
    auto texto = [&](const QString& s, const char* clave, const QString& defecto) {
        return ini.leerTexto(s, QString::fromUtf8(clave), defecto);
    };
    auto entero = [&](const QString& s, const char* clave, int defecto) {
        return ini.leerEntero(s, QString::fromUtf8(clave), defecto);
    };
    auto booleano = [&](const QString& s, const char* clave, bool defecto) {
        return ini.leerBooleano(s, QString::fromUtf8(clave), defecto);
    };
    auto cifrado = [&](const QString& s, const char* clave) {
        return ini.leerCifrado(s, QString::fromUtf8(clave), semilla);
    };

    c.ipActual = texto(seccion::configuracion, "IP Pública", d.ipActual);
    c.guardarLog = booleano(seccion::log, "Guardar en fichero", d.guardarLog);

    c.emailServidor = texto(seccion::email, "Servidor", d.emailServidor);
    c.emailUsuario = texto(seccion::email, "Usuario", d.emailUsuario);
    c.emailContrasena = cifrado(seccion::email, "Contraseña");
    c.emailAutenticacion = booleano(seccion::email, "Autenticación", d.emailAutenticacion);
    c.emailPuerto = entero(seccion::email, "Puerto", d.emailPuerto);
    c.emailOrigen = texto(seccion::email, "E-Mail origen", d.emailOrigen);
    c.emailNombreEmisor = texto(seccion::email, "Nombre emisor", d.emailNombreEmisor);
    c.emailDestinatario = texto(seccion::email, "E-Mail destinatario", d.emailDestinatario);
    c.emailCC = texto(seccion::email, "E-Mail CC", d.emailCC);
    c.emailAsunto = texto(seccion::email, "Asunto", d.emailAsunto);
    c.emailCertificadoCA = texto(seccion::email, "Certificado CA", d.emailCertificadoCA);
    // The default depends on the port just read, so the order matters: with no key, port 465 gives
    // true and 587 gives false.
    c.emailTLSImplicito = booleano(seccion::email, "TLS implícito", c.emailPuerto == 465);

    c.pingPuerto = entero(seccion::ping, "Puerto", d.pingPuerto);
    c.pingTexto = texto(seccion::ping, "Texto a enviar", d.pingTexto);

    c.servidorIPsPuerto = entero(seccion::servidorIPs, "Puerto", d.servidorIPsPuerto);
    c.servidorIPsIP = texto(seccion::servidorIPs, "IP", d.servidorIPsIP);
    c.servidorIPsUsuario = texto(seccion::servidorIPs, "Usuario", d.servidorIPsUsuario);
    c.servidorIPsContrasena = cifrado(seccion::servidorIPs, "Contraseña");
    // With no key the IP store sits in the program folder as "IPs.ini".
    c.servidorIPsFichero =
        texto(seccion::servidorIPs, "Fichero", rutas.carpeta + QStringLiteral("/IPs.ini"));
    // Read as a number and stored as text; the literal default matches the record's "9989".
    c.obtenerIPPuerto = QString::number(entero(seccion::servidorIPs, "Obtener IP - Puerto", 9989));
    c.obtenerIPUsuario = texto(seccion::servidorIPs, "Obtener IP - Usuario", d.obtenerIPUsuario);
    c.obtenerIPContrasena = cifrado(seccion::servidorIPs, "Obtener IP - Contraseña");

    const QList<PaginaIP> paginas = leerPaginasIP(ini);
    // leerPaginasIP always returns 1 + paginasIPReserva entries, so first() has an element.
    c.obtenerIPWeb = paginas.first().web;
    c.obtenerIPTexto = paginas.first().texto;
    // The reserve pages are kept with empty webs included, one per key pair.
    c.obtenerIPOtras = paginas.mid(1);
    c.obtenerIPCertificadoCA = texto(seccion::obtenerIP, "Certificado CA", QString());
    c.avisarBandeja = booleano(seccion::configuracion, "Avisar en la bandeja", d.avisarBandeja);

    c.bdServidor = texto(seccion::clienteBD, "Servidor", d.bdServidor);
    c.bdPuerto = entero(seccion::clienteBD, "Puerto", d.bdPuerto);
    c.bdUsuarioConexion = texto(seccion::clienteBD, "Usuario conexión", d.bdUsuarioConexion);
    c.bdContrasenaConexion = cifrado(seccion::clienteBD, "Contraseña conexión");
    c.bdNombre = texto(seccion::clienteBD, "BD", d.bdNombre);
    c.bdTabla = texto(seccion::clienteBD, "Tabla", d.bdTabla);
    // The column holds 20 characters, as the dialog's box: a longer hand-edited name would
    // be cut by the server at every insert (a new row each time) or refused by a strict one.
    c.bdUsuarioIP = texto(seccion::clienteBD, "Usuario", d.bdUsuarioIP).left(20);
    c.bdContrasenaIP = cifrado(seccion::clienteBD, "Contraseña");
    c.bdProtocolo = texto(seccion::clienteBD, "Protocolo", d.bdProtocolo);
    c.bdSeguridad = leerSeguridadBD(ini, seccion::clienteBD, rutas.carpeta);

    c.ejFichero = texto(seccion::ejecutarFichero, "Fichero", d.ejFichero);
    c.ejParametros = texto(seccion::ejecutarFichero, "Parámetros", d.ejParametros);
    c.ejAbrirAlIniciar = booleano(seccion::ejecutarFichero, "Abrir al iniciar", false);
    c.ejEjecutarDirectamente = booleano(seccion::ejecutarFichero, "Ejecutar directamente", false);
    c.ejUsuarioPorDefecto = booleano(seccion::ejecutarFichero, "Usuario por defecto", false);
    c.ejComprobarIP = booleano(seccion::ejecutarFichero, "Comprobar IP", false);
}

QList<PaginaIP> DatosConfiguracion::paginasIP() const {
    QList<PaginaIP> r;
    // The first page is tried first, then the reserves. Pages blank after trimming are dropped,
    // but kept pages keep their address untrimmed; with the first web empty, "Web 2" leads.
    for (const PaginaIP& p : QList<PaginaIP>{{obtenerIPWeb, obtenerIPTexto}} + obtenerIPOtras) {
        if (!p.web.trimmed().isEmpty()) {
            r << p;
        }
    }
    return r;
}

QString claveWeb(int indice) {
    // 0 gives "Web", 1 gives "Web 2" and 4 gives "Web 5", so the file's numbering starts at 2.
    return indice == 0 ? QStringLiteral("Web") : QStringLiteral("Web %1").arg(indice + 1);
}

QString claveTexto(int indice) {
    return indice == 0 ? QStringLiteral("Texto a buscar")
                       : QStringLiteral("Texto a buscar %1").arg(indice + 1);
}

QList<PaginaIP> paginasIPReservaPorDefecto() {
    // One entry per reserve page, paginasIPReserva being 4; the fourth is unused.
    return {{QStringLiteral("https://api.ipify.org"), QString()},
            {QStringLiteral("https://ipv4.icanhazip.com"), QString()},
            {QStringLiteral("https://checkip.amazonaws.com"), QString()},
            {QString(), QString()}};
}

namespace {
// Whether the key is in the file: no value equals both defaults.
bool hayClave(const FicheroIni& ini, const QString& s, const QString& clave) {
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    // A missing key returns each default in turn. A stored key returns the same value twice, which
    // cannot match both; a stored "a" fails the second test.
    return ini.leerTexto(s, clave, a) != a || ini.leerTexto(s, clave, b) != b;
}
} // namespace

QList<PaginaIP> leerPaginasIP(const FicheroIni& ini) {
    const QString& s = seccion::obtenerIP;
    QList<PaginaIP> r;
    // The default search text gets the guard appended, so sinGuarda returns it unchanged when the
    // key is missing.
    r << PaginaIP{ini.leerTexto(s, claveWeb(0), paginaIPPorDefecto()),
                  sinGuarda(ini.leerTexto(s, claveTexto(0), conGuarda(textoIPPorDefecto())))};
    // A fresh install is judged only by the absence of the first "Web" key.
    const bool instalacionNueva = !hayClave(ini, s, claveWeb(0));
    const QList<PaginaIP> defecto = paginasIPReservaPorDefecto();
    for (int i = 1; i <= paginasIPReserva; ++i) {
        // With the first page set, missing reserve keys read as empty, so the public pages never
        // enter a file the user has configured.
        const PaginaIP& d = instalacionNueva ? defecto[i - 1] : PaginaIP{};
        r << PaginaIP{ini.leerTexto(s, claveWeb(i), d.web),
                      sinGuarda(ini.leerTexto(s, claveTexto(i), conGuarda(d.texto)))};
    }
    return r;
}

void escribirPaginasIP(FicheroIni& ini, const QList<PaginaIP>& paginas) {
    // Writes indices 0 to paginasIPReserva. Missing entries are written as an empty web and "-",
    // which clears older keys, and entries past the last index are ignored.
    for (int i = 0; i <= paginasIPReserva; ++i) {
        const PaginaIP p = i < paginas.size() ? paginas[i] : PaginaIP{};
        ini.escribirTexto(seccion::obtenerIP, claveWeb(i), p.web);
        ini.escribirTexto(seccion::obtenerIP, claveTexto(i), conGuarda(p.texto));
    }
}
