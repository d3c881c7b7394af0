#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The one place where the program writes and reads the files it keeps (settings, log, body
// file, IP store, autostart entry). Writes are checked to the last byte and the last flush;
// reads take regular files only, and at most a bounded number of bytes.
namespace ficheroAtomico {

// Replaces the file at `ruta` with `datos` so that a crash, a full disk or a failed write
// leaves either the old file or the new one, never a torn or empty one: the bytes go to a
// temporary file in the same folder, every write and the final sync are checked, and only
// then is it renamed over the target (and the folder synced). A symbolic link is followed:
// its target is replaced. The file keeps its mode; a new file is created 0600. A file that is
// write-protected (not writable by this process, or with no write bit at all) is not
// replaced: the write fails with "Permiso denegado". Any failure removes the temporary file, leaves
// the old file in place and throws ErrorPellumbra(clase, mensaje + ": " + reason).
void guardar(const QString& ruta, const QByteArray& datos, const QString& clase,
             const QString& mensaje);

// What tells one version of a file from another without reading it.
struct Identidad {
    std::uint64_t dispositivo = 0;
    std::uint64_t inodo = 0;
    qint64 tamano = 0;
    qint64 modificadoNs = 0; // modification time, ns since the epoch
    qint64 cambiadoNs = 0;   // status change time, ns since the epoch

    bool operator==(const Identidad&) const = default;
};

// The identity of the file at `ruta` (links followed); nothing when it does not exist or is
// not a regular file.
std::optional<Identidad> identidad(const QString& ruta);
// The same for a path already in the file system's encoding (QFile::encodeName).
std::optional<Identidad> identidad(const QByteArray& rutaCodificada);

// Appends `datos` to the existing regular file at `ruta`, provided it is still the version
// `esperada`; returns the new version's identity, or nothing (and writes nothing) when the
// file is missing or is not that version any more. Every write and the final sync are checked;
// on a failure the file is cut back to its earlier length, so it holds what it held before,
// and ErrorPellumbra(clase, mensaje + ": " + reason) is thrown.
std::optional<Identidad> anadir(const QString& ruta, const QByteArray& datos,
                                const Identidad& esperada, const QString& clase,
                                const QString& mensaje);

// Throws what guardar would for a write-protected file at `ruta`; nothing for any other.
void comprobarEscribible(const QString& ruta, const QString& clase, const QString& mensaje);

// Removes the file at `ruta` (a link itself, not its target) and syncs its folder, so the
// removal outlives a crash. A missing file is not an error; any other failure throws
// ErrorPellumbra(clase, mensaje + ": " + reason).
void borrar(const QString& ruta, const QString& clase, const QString& mensaje);

// Moves the file at `ruta` to `destino`, or to `destino` + ".1", ".2"... when that exists
// (never over another file), and syncs the folder. Returns the path it got; throws
// ErrorPellumbra(clase, mensaje + ": " + reason) on failure, the file then left in place.
QString apartar(const QString& ruta, const QString& destino, const QString& clase,
                const QString& mensaje);

// A file's bytes as read by `leer`.
struct Contenido {
    QByteArray datos;
    Identidad identidad;
    bool cortado = false; // leerFinal only: the file was longer and its start was left out
};

// Reads a whole regular file of at most `maximo` bytes. A missing file gives nothing with an
// empty `error`; anything else that cannot be read (a folder, a FIFO, a device, a file larger
// than `maximo`, a read error) gives nothing and a clear reason in `error`. Never blocks on a
// FIFO or a device.
std::optional<Contenido> leer(const QString& ruta, qint64 maximo, QString* error = nullptr);

// The same, but a longer file is not an error: only its last `maximo` bytes are read.
std::optional<Contenido> leerFinal(const QString& ruta, qint64 maximo, QString* error = nullptr);

// Removes the temporary files that `guardar` left beside `ruta` when a save was killed: only
// this program's own (the target's name, sufijoTemporal and six characters), only regular
// files of this user, and only those that no running save holds. Returns how many it removed.
int limpiarTemporales(const QString& ruta);

// Prefix of the temporary files guardar leaves behind only when the process is killed
// mid-save: the target's file name followed by this text and a random suffix.
inline constexpr char sufijoTemporal[] = ".pellumbra-tmp.";

} // namespace ficheroAtomico
