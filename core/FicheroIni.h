#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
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
// Nothing is cached: every read looks at the file as it is now, every write reads it, changes
// the one key and replaces the whole file atomically (creating file and section as needed),
// unless a batch is open (see iniciarLote).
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

    static constexpr int longitudMaxima = 2047;

private:
    std::optional<QByteArray> contenido() const;
    QByteArray contenidoParaEscribir() const;
    void reemplazar(const QByteArray& salida) const;

    QString ruta_;
    std::optional<QByteArray> lote_;
};
