#pragma once

#include "Constantes.h"
#include "FicheroAtomico.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The IP server's store: an INI file with one section per user and the keys "Nombre",
// "Contraseña" (scrambled), "IP", "Fecha cambio" and "Hora cambio", read with the rules of the
// settings file (names without regard to case, values trimmed, less one pair of quotes, cut at
// 2047 characters and at a zero byte; a section header runs from its "[" to the last "]").
//
// The file is parsed once and kept as an index of its sections; every operation first checks
// the file's identity (inode, size, modification and change times). Changes go to memory and
// are written by guardar() in one atomic replacement of the whole file, so pushes that arrive
// together share one write. Every line the program does not change (comments, other keys, odd
// lines) is written back as it was.
//
// With the journal on (usarDiario), guardar() appends the changes to a journal beside the file
// (its path plus sufijoDiarioIPs) and syncs it instead, so a write costs the same at any store
// size; consolidar() folds the journal into the file (one atomic replacement) and removes it.
// Every instance reads the journal after the file, so what guardar() made durable is seen by
// any reader, also after a crash. Each journal line stands alone with its CRC: a damaged one is
// skipped and counted, the later ones still apply, and the fold keeps such a journal beside
// the store (sufijoDiarioDanado) instead of removing it. A record cut short by a crash was
// never acknowledged and is left out; a journal that ends in one is folded before appending.
//
// A hand edit of the file is taken only once the file has stood unchanged for a moment
// (ponerReposo; longer when its last line has no line end), so an editor that truncates and
// writes in place is never read half-way; until then the store answers from what it holds,
// and never replaces the file. A taken edit is the new base: the journal's records and the
// pending changes go on top only of the sections the edit left as they were; where the edit
// changed or removed a section that has a record, the edit wins, unless the push came after
// the edit and its password fits the edited section; each such section gets a notice. An edit
// that would drop more than ponerBorradosMaximos sections at once is not taken (one notice),
// and the journal stays until the file changes again.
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
    // is on, else written with the file (atomic replacement, the journal folded in). Returns
    // false, keeping them pending, when that needs the whole file written while a hand edit of
    // it is not taken yet (esperandoFichero): try again later. Throws ErrorPellumbra on
    // failure; the pending changes are then dropped and the store holds what the file and
    // journal hold on disk (after a failed append, the journal as it was: the next guardar()
    // appends again).
    bool guardar();

    void usarDiario(bool si) { diario_ = si; }
    // How long a changed file must stand unchanged before it is read as a hand edit.
    void ponerReposo(int ms) { reposoMs_ = ms; }
    // Sections a hand edit may drop at once; an edit that drops more is not taken.
    void ponerBorradosMaximos(int n) { borradosMaximos_ = n; }
    const QString& rutaDiario() const { return rutaDiario_; }
    // Records in the journal, and its bytes, that the file does not hold yet.
    int registrosDiario() const { return int(registros_.size()); }
    qint64 bytesDiario() const { return bytesDiario_; }
    // The store file's size as last read or written.
    qint64 bytesFichero() const { return firma_.tamano; }
    // A hand edit was taken while the journal held records, or the journal is damaged: fold
    // it soon.
    bool consolidacionUrgente() const { return urgente_; }
    // The file on disk is not the one the store holds (a hand edit not settled yet, or one
    // refused): the whole file is not written meanwhile.
    bool esperandoFichero() const { return esperando_; }
    // Writes the file with everything (journal and pending changes) and removes the journal.
    // Does nothing when there is nothing to fold; returns false when the file cannot be
    // replaced yet (esperandoFichero). Throws ErrorPellumbra as guardar does.
    bool consolidar();
    // Notices for the event log (a hand edit against a pending push, an edit refused, a
    // damaged journal kept), each once; taken by the caller.
    std::vector<QString> tomarAvisos() { return std::exchange(avisos_, {}); }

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
        qint64 momento = 0; // when it was accepted (ns since the epoch); 0: unknown
    };

    Firma firmaActual() const;
    bool asentado(const Firma& f, int reposoMs) const;
    bool ficheroLibre() const;
    void revalidar();
    void cargar();
    bool tomarEdicion(const Firma& f);
    void leerDiario();
    void reconstruir();
    void recuperar();
    void escribirFichero();
    void aplicar(const Operacion& op);
    int bloqueDe(const QByteArray& usuario) const;

    QString ruta_;
    QString rutaDiario_;
    // Both paths as the system calls take them: every look-up checks both files.
    QByteArray rutaCodificada_, rutaDiarioCodificada_;
    std::uint32_t semilla_;
    // What is served: the file, the journal's records and the pending changes.
    std::vector<QByteArray> bloques_; // [0]: lines before the first section; then one per header
    QHash<QString, int> indice_;      // folded section name -> its first block
    // The file as last read or written: bloques_ begins with these same blocks.
    std::vector<QByteArray> base_;
    QHash<QString, int> indiceBase_;
    Firma firma_;            // of the file base_ holds
    bool baseFirme_ = false; // base_ was read from a settled file (or written here)
    bool cargado_ = false;
    std::vector<Operacion> operaciones_; // applied in memory, not yet on disk
    bool diario_ = false;
    std::optional<ficheroAtomico::Identidad> firmaDiario_; // the journal as last read or written
    std::vector<Operacion> registros_;                     // the journal's valid records, in order
    bool diarioCortado_ = false;  // the journal ends in a record cut short: fold before appending
    bool diarioAjeno_ = false;    // it is not a journal of this program's
    bool diarioSuperado_ = false; // a hand edit overrode some of its records: fold before appending
    int danados_ = 0;             // its lines that are no valid record
    qint64 bytesDiario_ = 0;
    bool urgente_ = false;
    bool esperando_ = false;
    int reposoMs_ = 2000;
    int borradosMaximos_ = 10;
    Firma firmaVista_; // the file as last looked at, and since when (monotonic ms)
    qint64 vistaDesde_ = 0;
    std::optional<Firma> firmaRechazada_; // an edit refused; not looked at again
    QElapsedTimer reloj_;
    std::vector<QString> avisos_;
};
