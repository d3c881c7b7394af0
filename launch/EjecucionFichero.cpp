/*
 * Turns a parameter template and an IP into an argument list, then starts a file without waiting
 * for it. On failure it throws ErrorPellumbra with an errno-based message. ejecutar resolves the
 * path and checks with access() that the file exists. It starts a regular executable through
 * QProcess and passes anything else to the desktop's opener. QProcess reports failures only as
 * text, so codigoDeTexto maps that text back to an errno by comparing it with strerror.
 */
#include "EjecucionFichero.h"

#include "Errores.h"
#include "Plantilla.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace lanzamiento {

namespace {

QString textoSistema(int codigo) {
    return QString::fromLocal8Bit(std::strerror(codigo));
}

// A non-empty `texto` replaces the strerror text; code 0 plus a text is how a QProcess failure
// with no matching errno is reported.
[[noreturn]] void errorSistema(int codigo, const QString& texto = QString()) {
    throw ErrorPellumbra(QStringLiteral("EOSError"),
                         QStringLiteral("Error del sistema. Código: %1.\n%2")
                             .arg(codigo)
                             .arg(texto.isEmpty() ? textoSistema(codigo) : texto));
}

// The errno behind a text of the form "<call>: <strerror text>".
int codigoDeTexto(const QString& mensaje) {
    // Keeps everything after the first ": ", so "execve: No such file or directory" gives "No such
    // file or directory", the text strerror(ENOENT) returns.
    const QString motivo = mensaje.section(QStringLiteral(": "), 1);
    // Codes 1 to 199 are tried in turn, and a text that matches none of them gives 0.
    for (int codigo = 1; codigo < 200; ++codigo) {
        if (textoSistema(codigo) == motivo) {
            return codigo;
        }
    }
    return 0;
}

// Starts the program detached, in the current folder, its input from the null device.
void iniciar(const QString& programa, const QStringList& args) {
    QProcess proceso;
    proceso.setProgram(programa);
    proceso.setArguments(args);
    proceso.setWorkingDirectory(QDir::currentPath());
    proceso.setStandardInputFile(QProcess::nullDevice());
    // startDetached does not wait, so `proceso` can be destroyed on return without touching the
    // child.
    if (!proceso.startDetached()) {
        const int codigo = codigoDeTexto(proceso.errorString());
        errorSistema(codigo, codigo ? QString() : proceso.errorString());
    }
}

} // namespace

QStringList argumentos(const QString& plantilla, const QString& ip) {
    // Splitting first means quoted words in the template stay one argument and the IP can never
    // add quotes of its own.
    QStringList args = QProcess::splitCommand(plantilla);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i].contains(marcadorIP)) {
            if (args[i] == marcadorIP && ip.isEmpty()) {
                args.removeAt(i);
            } else {
                args[i] = sustituirIP(args[i], ip);
            }
            // Arguments after the first one that holds the marker are left exactly as written.
            break;
        }
    }
    return args;
}

QString textoParametros(const QString& plantilla, const QString& ip) {
    return sustituirIP(plantilla, ip);
}

QString nombreFichero(const QString& fichero) {
    // Both separators: the stored path may come from a Windows copy of the settings.
    const qsizetype corte =
        qMax(fichero.lastIndexOf(QLatin1Char('/')), fichero.lastIndexOf(QLatin1Char('\\')));
    // For "C:\Radmin\radmin.exe" the cut falls on the last backslash and gives "radmin.exe"; with
    // no separator the cut is -1 and the whole name is returned.
    return fichero.mid(corte + 1);
}

void ejecutar(const QString& fichero, const QStringList& args) {
    if (fichero.isEmpty()) {
        // An empty name is reported as ENOENT with the system's text.
        errorSistema(ENOENT);
    }
    QString ruta;
    // Any slash makes the name a path that is used as it stands, whether relative or absolute.
    if (fichero.contains(QLatin1Char('/'))) {
        ruta = fichero;
    } else {
        ruta = QStandardPaths::findExecutable(fichero);
        if (ruta.isEmpty()) {
            ruta = fichero; // a document in the current folder
        }
    }
    const QFileInfo info(ruta);
    const QByteArray nativa = QFile::encodeName(info.absoluteFilePath());
    // access() sets errno when it fails, so the thrown code is the actual reason, such as ENOENT.
    if (::access(nativa.constData(), F_OK) != 0) {
        errorSistema(errno);
    }
    // Only a regular file with execute permission is started directly; folders and documents go on
    // to the readability check and the opener.
    if (info.isFile() && info.isExecutable()) {
        iniciar(info.absoluteFilePath(), args);
        return;
    }
    if (::access(nativa.constData(), R_OK) != 0) {
        errorSistema(errno);
    }
    // Not a program: the desktop's handler opens it, as the shell's open does.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) {
        errorSistema(ENOEXEC, QStringLiteral("No hay ningún programa asociado para abrir %1")
                                  .arg(info.absoluteFilePath()));
    }
#else
    const QString abridor = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (abridor.isEmpty()) {
        errorSistema(
            ENOENT,
            QStringLiteral("No se encuentra xdg-open para abrir %1").arg(info.absoluteFilePath()));
    }
    // The opener receives only the path, so the arguments are not used.
    iniciar(abridor, {info.absoluteFilePath()});
#endif
}

} // namespace lanzamiento
