#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The event log: time-stamped lines kept in memory and, when the log option is on, written
// whole to "log.txt". Memory and file are bounded to the newest `maximoLineas` lines so a run
// of months keeps a flat cost per save.
class RegistroSucesos : public QObject {
    Q_OBJECT
public:
    static constexpr int maximoLineasPorDefecto = 50000;

    // A bound below 1 is taken as 1.
    explicit RegistroSucesos(QObject* padre = nullptr, int maximoLineas = maximoLineasPorDefecto);

    // Appends "<short date> - <long time><mensaje>"; the message begins with a blank.
    void registrarSuceso(const QString& mensaje);

    // The line registrarSuceso would append now for this message.
    static QString lineaSuceso(const QString& mensaje);

    // The newest maximoLineas() lines, oldest first.
    QStringList lineas() const;
    int numeroLineas() const;
    int maximoLineas() const { return maximoLineas_; }

    // Start-up: the file's lines become the log (the log must still be empty). A missing file
    // loads nothing. Emits nothing.
    void cargarFichero(const QString& ruta);
    // Replaces the file with the log. When the log was not loaded from that file at start-up,
    // the file's earlier lines are kept in front of this run's the first time. Throws
    // ErrorPellumbra when the file cannot be written (or its earlier lines cannot be read).
    void escribirFichero(const QString& ruta);

    // "log.txt" in the executable's folder.
    static QString rutaPorDefecto();

    // Log-file text helpers, shared with the viewer.
    // Splits text at CRLF, LF or CR; a final line end does not add an empty line.
    static QStringList partirLineas(const QString& texto);
    // Reads a cp1252 file's lines. False when the file is missing or unreadable (`error` then
    // holds the reason; empty when the file does not exist).
    static bool leerLineas(const QString& ruta, QStringList* lineas, QString* error = nullptr);
    // Replaces the file atomically with the lines, each ended by CRLF, in cp1252. Throws
    // ErrorPellumbra("EEscrituraLog", ...) on failure; the earlier file then stays as it was.
    static void escribirLineas(const QString& ruta, const QStringList& lineas);

signals:
    void lineaAnadida(const QString& linea);

private:
    void recortar();
    // Puts the file's lines in front of the log's, once per file.
    void incorporarFichero(const QString& ruta, bool obligatorio);

    QStringList lineas_;
    int maximoLineas_;
    QSet<QString> ficherosIncorporados_;
};
