/*
 * Registers or removes the program's start at logon. On Windows it is a value under the user's Run
 * registry key; elsewhere it is an XDG autostart desktop entry written through ficheroAtomico.
 * argumentoExec quotes the executable path for the entry's Exec line. ponerEjecucionInicio leaves
 * an entry alone when its bytes already match, and quitarEjecucionInicio ignores failures.
 */
#include "EjecucionInicio.h"

#include "Errores.h"
#include "FicheroAtomico.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
const QString nombreValor = QStringLiteral("Pellumbra Pública");

// Quotes an Exec argument as desktop entries require when it holds reserved characters.
QString argumentoExec(const QString& ruta) {
    // Any one of these characters makes the whole path quoted: "/opt/mi app/run" becomes
    // "\"/opt/mi app/run\"", while "/usr/bin/run" stays bare.
    static const QString reservados = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool citar = false;
    for (QChar c : ruta) {
        citar = citar || reservados.contains(c);
    }
    if (!citar) {
        return QString(ruta).replace(QLatin1Char('%'), QStringLiteral("%%"));
    }
    QString r;
    // Inside the quotes a double quote, backquote, dollar sign or backslash gets a backslash
    // first, so "a$b" becomes "a\$b".
    for (QChar c : ruta) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            r += QLatin1Char('\\');
        }
        r += c;
    }
    // A percent sign is doubled in both branches, since desktop entries read a single % as a field
    // code: "p%x" becomes "p%%x".
    r.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + r + QLatin1Char('"');
}
} // namespace

namespace ejecucionInicio {

#ifdef Q_OS_WIN
static const QString claveRun =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString rutaEntrada() {
    return claveRun;
}

void ponerEjecucionInicio(const QString& rutaEjecutable) {
    QSettings run(claveRun, QSettings::NativeFormat);
    // A key that cannot be written returns without an error, unlike a failed sync below.
    if (!run.isWritable()) {
        return;
    }
    run.setValue(nombreValor, QDir::toNativeSeparators(rutaEjecutable));
    run.sync();
    // The write is only known to have failed after sync(), so the status is checked here and not
    // after setValue.
    if (run.status() != QSettings::NoError) {
        throw ErrorPellumbra(
            QStringLiteral("ERegistryException"),
            QStringLiteral("No se pudo escribir el valor \"%1\"").arg(nombreValor));
    }
}

void quitarEjecucionInicio() {
    QSettings run(claveRun, QSettings::NativeFormat);
    run.remove(nombreValor);
}
#else
QString rutaEntrada() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or relative XDG_CONFIG_HOME falls back to ~/.config.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/autostart/pellumbra-publica.desktop");
}

void ponerEjecucionInicio(const QString& rutaEjecutable) {
    const QString ruta = rutaEntrada();
    if (!QDir().mkpath(QFileInfo(ruta).absolutePath())) {
        return;
    }
    const QString contenido = QStringLiteral("[Desktop Entry]\n"
                                             "Type=Application\n"
                                             "Name=%1\n"
                                             "Exec=%2\n"
                                             "Terminal=false\n"
                                             "X-GNOME-Autostart-enabled=true\n")
                                  .arg(nombreValor, argumentoExec(rutaEjecutable));
    // Every save asks for the entry: leave an entry that already says this alone.
    const QByteArray bytes = contenido.toUtf8();
    // A file over 64 KiB or an unreadable one gives no content, so the entry is written again.
    const auto actual = ficheroAtomico::leer(ruta, 64 * 1024);
    if (actual && actual->datos == bytes) {
        return;
    }
    ficheroAtomico::guardar(ruta, bytes, QStringLiteral("EEjecucionInicio"),
                            QStringLiteral("No se pudo escribir %1").arg(ruta));
}

void quitarEjecucionInicio() {
    // Every save with the option off comes here, and the entry is almost never there: one
    // unlink, without a QFile and the error text it would make up for the missing file.
    ::unlink(QFile::encodeName(rutaEntrada()).constData());
}
#endif

} // namespace ejecucionInicio
