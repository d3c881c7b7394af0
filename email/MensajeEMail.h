#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The notification message: what it says, and how it is written for the wire.

struct MensajeEMail {
    QString origen;       // From address, also the Reply-To address
    QString nombreEmisor; // From display name
    QString destinatario; // the one To address
    QString cc;           // the one Cc address; empty for none
    QString asunto;
    QStringList cuerpo; // the body's lines, in order
};

// The message in Internet format (RFC 5322, MIME), CRLF line ends: From with its display
// name, To, Cc when set, Reply-To, Subject, Date, Message-ID, MIME-Version and a text/plain
// UTF-8 body in quoted-printable, so every accented letter arrives as typed and a body line
// that begins with "." survives. A non-ASCII subject or display name goes as RFC 2047
// encoded words. `idMensaje` is the Message-ID without its angle brackets.
QByteArray componerMensaje(const MensajeEMail& m, const QDateTime& fecha, const QString& idMensaje);

// A fresh, unique Message-ID (without angle brackets) in the domain of `origen`.
QString nuevoIdMensaje(const QString& origen);

// The file of the body's template, next to the executable.
inline const QString nombreFicheroCuerpo = QStringLiteral("TextoMensaje.txt");
QString rutaFicheroCuerpo(const QString& carpetaPrograma);

// The body sent when there is no "TextoMensaje.txt": five lines, the first ending in `ip`.
QStringList cuerpoPorDefecto(const QString& ip);

// The body's lines: the file's lines (Windows-1252, split at CRLF, CR or LF), each with its
// first "<<<IP>>>" replaced by `ip`; the built-in lines when the file does not exist. False
// when the file is there but cannot be read (`error` then says why).
bool leerCuerpo(const QString& ruta, const QString& ip, QStringList* lineas, QString* error);

// The dialog's template text when there is no file: four lines.
QString plantillaCuerpoPorDefecto();
