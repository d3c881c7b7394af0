/*
 * Builds the lock's path in the runtime folder and tries the lock once, without waiting; the
 * QLockFile, and so the lock, lives as long as the object.
 */
#include "InstanciaUnica.h"

#include <QDir>
#include <QStandardPaths>

InstanciaUnica::InstanciaUnica(const QString& nombre)
    : bloqueo_(std::make_unique<QLockFile>(rutaBloqueo(nombre))) {
    bloqueo_->setStaleLockTime(0); // only a dead owner makes the lock stale
}

bool InstanciaUnica::adquirir() {
    return bloqueo_->tryLock(0);
}

QString InstanciaUnica::rutaBloqueo(const QString& nombre) {
    QString carpeta = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (carpeta.isEmpty()) {
        carpeta = QDir::tempPath();
    }
    // The lock file cannot be created in a folder that does not exist yet.
    QDir().mkpath(carpeta);
    return carpeta + QLatin1Char('/') + nombre + QStringLiteral(".lock");
}
