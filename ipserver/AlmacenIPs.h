#pragma once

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

    // Whether the user exists (its "Nombre" is not empty). Throws as buscar does.
    bool existe(const QByteArray& usuario);

    // The largest store file read; a larger one is refused as unreadable.
    static constexpr qint64 maximoBytes = 64 * 1024 * 1024;

    enum class ResultadoEnvio { Aceptado, ContrasenaNoValida, NombreNoValido };
    // A push: registers the user when its "Nombre" is empty, refuses a password that differs
    // from a non-empty stored one, and otherwise sets the password, IP, date and time. The
    // change waits in memory for guardar().
    ResultadoEnvio registrar(const QByteArray& usuario, const QByteArray& contrasena,
                             const QByteArray& ip, const QByteArray& fecha, const QByteArray& hora);

    // Whether there are changes not yet written.
    bool pendiente() const { return !operaciones_.empty(); }
    // Writes the file with every pending change (atomic replacement). Throws ErrorPellumbra on
    // failure; the pending changes are then dropped and the next operation reads the file as it
    // is on disk.
    void guardar();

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
    void aplicar(const Operacion& op);
    int bloqueDe(const QByteArray& usuario) const;

    QString ruta_;
    std::uint32_t semilla_;
    std::vector<QByteArray> bloques_; // [0]: lines before the first section; then one per header
    QHash<QString, int> indice_;      // folded section name -> its first block
    Firma firma_;
    bool cargado_ = false;
    std::vector<Operacion> operaciones_; // applied in memory, not yet on disk
};
