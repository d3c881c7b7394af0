#pragma once

#include "FicheroAtomico.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The event log: time-stamped lines kept in memory and, when the log option is on, written to
// "log.txt". Memory and file hold the same lines, bounded in number and in bytes so that a run
// of months keeps a flat cost per save: when the log grows a quarter past either bound, its
// oldest lines go until it is back within both. In memory the lines are kept as the file holds
// them (Windows-1252 bytes, each line ended by CRLF, in one buffer), about a byte per character.
// A save appends only the lines that are new since the last save; the file is rewritten whole
// (atomically) only after such a trim, or when it is not the file the last save left. Each
// message is cut at maximoMensaje characters, and no control character reaches a line: whoever
// reads the file in a terminal cannot be sent its escape sequences.
class RegistroSucesos : public QObject {
    Q_OBJECT
public:
    static constexpr int maximoLineasPorDefecto = 50000;
    static constexpr qint64 maximoBytesPorDefecto = 8 * 1024 * 1024;
    // Longer messages are cut here and end with marcaCorte.
    static constexpr int maximoMensaje = 400;
    static inline const QString marcaCorte = QStringLiteral("[…]");

    // Bounds below 1 line, or below 1 KiB, are taken as those.
    explicit RegistroSucesos(QObject* padre = nullptr, int maximoLineas = maximoLineasPorDefecto,
                             qint64 maximoBytes = maximoBytesPorDefecto);

    // Appends "<short date> - <long time><mensaje>"; the message begins with a blank. Line
    // breaks in the message become blanks, other control characters \xNN.
    void registrarSuceso(const QString& mensaje);

    // The line registrarSuceso would append now for this message.
    static QString lineaSuceso(const QString& mensaje);
    // The message as it goes into a line: on one line, control characters (C0, DEL, C1) shown
    // as \xNN, cut at maximoMensaje characters with marcaCorte. Text already escaped (a
    // backslash is not touched) goes through unchanged.
    static QString mensajeAcotado(const QString& mensaje);

    // The lines held, oldest first: at most maximoLineas() + a quarter, and as many bytes
    // (Windows-1252, with their line ends) as maximoBytes() + a quarter. Characters outside
    // Windows-1252 read back as "?", as in the file.
    QStringList lineas() const;
    int numeroLineas() const;
    // Memory the held lines take (their buffer and its index), for the figures.
    qint64 bytesEnMemoria() const;
    int maximoLineas() const { return maximoLineas_; }
    qint64 maximoBytes() const { return maximoBytes_; }
    // Bytes of the lines held as the file holds them.
    qint64 bytesLineas() const { return datos_.size(); }

    // Start-up: the file's newest lines (within both bounds) become the log (the log must
    // still be empty). A missing or unusable file loads nothing. Emits nothing.
    void cargarFichero(const QString& ruta);
    // Brings the file up to date with the log (see the class note). When the log was not
    // loaded from that file at start-up, the file's earlier lines are kept in front of this
    // run's the first time. Throws ErrorPellumbra("EEscrituraLog", ...) when the file cannot
    // be written (or its earlier lines cannot be read); the file then holds what it held.
    void escribirFichero(const QString& ruta);

    // "log.txt" in the executable's folder.
    static QString rutaPorDefecto();

    // Log-file text helpers, shared with the viewer.
    // Splits text at CRLF, LF or CR; a final line end does not add an empty line.
    static QStringList partirLineas(const QString& texto);
    // Reads a cp1252 file's lines (of a longer file, the lines of its last `maximoLectura`
    // bytes). False when the file is missing or unusable (`error` then holds the reason; empty
    // when the file does not exist).
    static bool leerLineas(const QString& ruta, QStringList* lineas, QString* error = nullptr);
    // Replaces the file atomically with the lines, each ended by CRLF, in cp1252. Throws
    // ErrorPellumbra("EEscrituraLog", ...) on failure; the earlier file then stays as it was.
    static void escribirLineas(const QString& ruta, const QStringList& lineas);

    static constexpr qint64 maximoLectura = 32 * 1024 * 1024;

signals:
    void lineaAnadida(const QString& linea);

private:
    void recortar();
    // Puts the file's newest lines in front of the log's, once per file.
    void incorporarFichero(const QString& ruta, bool obligatorio);
    qsizetype cuantas() const { return static_cast<qsizetype>(inicios_.size()); }

    // The lines, each ended by CRLF, as the file holds them; inicios_[i] is where line i starts.
    QByteArray datos_;
    std::vector<qsizetype> inicios_;
    int maximoLineas_;
    qint64 maximoBytes_;
    QSet<QString> ficherosIncorporados_;

    // The file the last save (or the load) left in step with the log: it holds the first
    // enFichero_ lines of the log, unless the log was trimmed since.
    QString ficheroAlDia_;
    std::optional<ficheroAtomico::Identidad> identidadFichero_;
    qsizetype enFichero_ = 0;
    bool recortado_ = false;
};
