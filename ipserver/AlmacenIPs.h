#pragma once

#include "Constantes.h"
#include "FicheroAtomico.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The IP server's store: an INI file with one section per user and the keys "Nombre",
// "Contraseña" (scrambled), "IP", "Fecha cambio" and "Hora cambio", read with the rules of the
// settings file (names without regard to case, values trimmed, less one pair of quotes, cut at
// 2047 characters and at a zero byte; a section header runs from its "[" to the last "]").
//
// The file is parsed once and kept as an index of its sections; every operation first checks
// the file's identity (inode, size, modification and change times) and parses it again when it
// changed, so an edit by hand is seen by the next message. Changes go to memory and are written
// by guardar() in one atomic replacement of the whole file, so pushes that arrive together
// share one write. Every line the program does not change (comments, other keys, odd lines) is
// written back as it was.
//
// With the journal on (usarDiario), guardar() appends the changes to a journal beside the file
// (its path plus sufijoDiarioIPs) and syncs it instead, so a write costs the same at any store
// size; consolidar() folds the journal into the file (one atomic replacement) and removes it.
// Every instance reads the journal after the file, so what guardar() made durable is seen by
// any reader, also after a crash. A journal this instance did not write (a crash's) is folded
// before the first write; a journal record cut short by a crash was never acknowledged and is
// left out. A hand edit of the file read while the journal holds records gets them on top and
// asks for a fold (consolidacionUrgente), so the file on disk holds both.
class AlmacenIPs {
public:
    AlmacenIPs(QString ruta, std::uint32_t semilla);

    const QString& ruta() const { return ruta_; }

    // Whether a user name read from the network can be a section of the file: not empty, no
    // control character, none of "[", "]", "=", no leading ";", and not within a pair of
    // quotes (read back without them, "\"\"" would be a user that never exists, whom anyone
    // could overwrite). Such names would add sections or keys, or never be found again.
    static bool nombreValido(const QByteArray& usuario);

    struct Usuario {
        QByteArray nombre;     // "Nombre"; the user exists when it is not empty
        QByteArray contrasena; // "Contraseña", unscrambled
        QByteArray ip;         // "IP"
        QByteArray fecha;      // "Fecha cambio"
        QByteArray hora;       // "Hora cambio"
    };
    // The user's values (nullopt when it has no section). Throws ErrorPellumbra when the file
    // exists but cannot be read: not a regular file (a folder, a FIFO, a device, reached
    // through a link or not), larger than maximoBytes, or a read error. Never blocks.
    std::optional<Usuario> buscar(const QByteArray& usuario);

    // The largest store file read; a larger one is refused as unreadable.
    static constexpr qint64 maximoBytes = 64 * 1024 * 1024;

    enum class ResultadoEnvio { Aceptado, ContrasenaNoValida, NombreNoValido };
    // A push: registers the user when its "Nombre" is empty, refuses a password that differs
    // from a non-empty stored one, and otherwise sets the password, IP, date and time. The
    // change waits in memory for guardar().
    ResultadoEnvio registrar(const QByteArray& usuario, const QByteArray& contrasena,
                             const QByteArray& ip, const QByteArray& fecha, const QByteArray& hora);
    // The same with the user's values just read by buscar (nothing changed in between).
    ResultadoEnvio registrar(const QByteArray& usuario, const QByteArray& contrasena,
                             const QByteArray& ip, const QByteArray& fecha, const QByteArray& hora,
                             const std::optional<Usuario>& actual);

    // Whether there are changes not yet written.
    bool pendiente() const { return !operaciones_.empty(); }
    // Makes every pending change durable: appended to the journal and synced when the journal
    // is on, else written with the file (atomic replacement, the journal folded in). Throws
    // ErrorPellumbra on failure; the pending changes are then dropped and the next operation
    // reads the file and journal as they are on disk.
    void guardar();

    void usarDiario(bool si) { diario_ = si; }
    const QString& rutaDiario() const { return rutaDiario_; }
    // Records in the journal, and its bytes, that the file does not hold yet.
    int registrosDiario() const { return registrosDiario_; }
    qint64 bytesDiario() const { return bytesDiario_; }
    // A hand edit of the file was read while the journal held records: fold it soon.
    bool consolidacionUrgente() const { return urgente_; }
    // Writes the file with everything (journal and pending changes) and removes the journal.
    // Does nothing when there is nothing to fold. Throws ErrorPellumbra as guardar does.
    void consolidar();

    int numeroUsuarios() const { return int(indice_.size()); }

private:
    struct Firma {
        bool existe = false;
        quint64 inodo = 0, dispositivo = 0;
        qint64 tamano = 0;
        qint64 mtime = 0, ctime = 0; // nanoseconds
        bool operator==(const Firma&) const = default;
    };
    struct Operacion {
        QByteArray usuario, contrasenaCifrada, ip, fecha, hora;
    };

    Firma firmaActual() const;
    void revalidar();
    void cargar();
    void leerDiario();
    void escribirFichero();
    void aplicar(const Operacion& op);
    int bloqueDe(const QByteArray& usuario) const;

    QString ruta_;
    QString rutaDiario_;
    // Both paths as the system calls take them: every look-up checks both files.
    QByteArray rutaCodificada_, rutaDiarioCodificada_;
    std::uint32_t semilla_;
    std::vector<QByteArray> bloques_; // [0]: lines before the first section; then one per header
    QHash<QString, int> indice_;      // folded section name -> its first block
    Firma firma_;
    bool cargado_ = false;
    std::vector<Operacion> operaciones_; // applied in memory, not yet on disk
    bool diario_ = false;
    std::optional<ficheroAtomico::Identidad> firmaDiario_; // the journal as last read or written
    bool diarioPropio_ = false;  // this instance wrote or removed the journal: appends follow
    bool diarioCortado_ = false; // the journal ends in a record cut short: fold before appending
    int registrosDiario_ = 0;
    qint64 bytesDiario_ = 0;
    bool urgente_ = false;
};
