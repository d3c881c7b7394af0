#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// An INI file with the private-profile rules the settings rely on:
// - section and key names compare without regard to case;
// - values read back trimmed of blanks, less one surrounding pair of quotes, cut at 2047
//   characters;
// - a missing file, section or key gives the caller's default;
// - integers decimal or "0x" hexadecimal, anything else gives the default;
// - booleans written "1"/"0" and read as integers (non-zero is true);
// - reals in the PC's number format;
// - the file is Windows-1252 text with CRLF line ends.
// - a section header's name runs from the first "[" to the last "]" of the line;
// - a value ends at its first zero byte;
// - a file that is valid UTF-8 with non-ASCII letters, or starts with a UTF-8 BOM, is read as
//   UTF-8 (and written back in Windows-1252 at its next write).
// Every read looks at the file as it is now: it checks the file's identity (inode, size,
// times) and reuses the parse of an unchanged file, shared by every object on that path, so
// a run of reads parses the file once. Every write changes the one key and replaces the whole
// file atomically (creating file and section as needed), unless a batch is open (see
// iniciarLote). Only regular files of at most tamanoMaximo bytes are read: anything else
// gives the defaults (errorLectura says why) and is never replaced by a write.
// A write that fails throws ErrorPellumbra.
class FicheroIni {
public:
    explicit FicheroIni(QString ruta);

    const QString& ruta() const { return ruta_; }

    QString leerTexto(const QString& seccion, const QString& clave,
                      const QString& defecto = QString()) const;
    int leerEntero(const QString& seccion, const QString& clave, int defecto) const;
    std::uint32_t leerSinSigno(const QString& seccion, const QString& clave,
                               std::uint32_t defecto) const;
    bool leerBooleano(const QString& seccion, const QString& clave, bool defecto) const;
    double leerReal(const QString& seccion, const QString& clave, double defecto) const;

    void escribirTexto(const QString& seccion, const QString& clave, const QString& valor);
    void escribirEntero(const QString& seccion, const QString& clave, int valor);
    void escribirBooleano(const QString& seccion, const QString& clave, bool valor);
    void escribirReal(const QString& seccion, const QString& clave, double valor);

    // Scrambled passwords: the clear text goes in and comes out; the file holds the
    // scrambled bytes. Scrambled bytes the format cannot carry as they are (zero byte, CR, LF,
    // blanks at either end, a surrounding pair of quotes) are stored in a reversible escaped
    // form that leerCifrado recognises; other values are stored plainly, as other copies of
    // the program write them, and both forms read back.
    QString leerCifrado(const QString& seccion, const QString& clave, std::uint32_t semilla,
                        const QString& defecto = QString()) const;
    void escribirCifrado(const QString& seccion, const QString& clave, const QString& claro,
                         std::uint32_t semilla);

    // A batch: between iniciarLote and confirmarLote the writes change a copy held here (and
    // the reads of this object see it), and confirmarLote replaces the file once. A batch
    // never confirmed leaves the file as it was.
    void iniciarLote();
    void confirmarLote();

    // Why the last read gave the defaults for a file that is there but cannot be used (not a
    // regular file, too large, unreadable); empty when the file was read or does not exist.
    QString errorLectura() const;

    static constexpr int longitudMaxima = 2047;
    static constexpr qint64 tamanoMaximo = 16 * 1024 * 1024;

    struct Documento;

private:
    std::shared_ptr<const Documento> documento() const;
    std::shared_ptr<Documento> documentoParaEscribir() const;
    void reemplazar(const std::shared_ptr<Documento>& doc) const;

    QString ruta_;
    std::shared_ptr<Documento> lote_;
    mutable QString errorLectura_;
};
