#pragma once

#include <QByteArray>
#include <QString>

namespace ficheroAtomico {

// Replaces the file at `ruta` with `datos` so that a crash, a full disk or a failed write
// leaves either the old file or the new one, never a torn or empty one: the bytes go to a
// temporary file in the same folder, every write and the final sync are checked, and only
// then is it renamed over the target. Any failure removes the temporary file, leaves the old
// file in place and throws ErrorPellumbra(clase, mensaje + ": " + reason).
void guardar(const QString& ruta, const QByteArray& datos, const QString& clase,
             const QString& mensaje);

// Prefix of the temporary files guardar leaves behind only when the process is killed
// mid-save: the target's file name followed by this text and a random suffix.
inline constexpr char sufijoTemporal[] = ".pellumbra-tmp.";

} // namespace ficheroAtomico
