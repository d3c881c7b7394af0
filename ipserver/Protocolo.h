#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The IP exchange protocol: messages of single-byte Windows-1252 text with no terminator, built
// from fixed words and padded fields. Only building and reading messages; no sockets.
namespace protocolo {

// A padded field is 16 characters wide; a value of 16 or more is sent whole.
inline constexpr int anchoCampo = 16;
// The reader keeps at most 15 characters of a field.
inline constexpr int maximoCampo = 15;

inline const QByteArray comandoDatos = QByteArrayLiteral("PASODATOS");
inline const QByteArray comandoObtenerIP = QByteArrayLiteral("PASOOBTIP");
inline const QByteArray comandoFinal = QByteArrayLiteral("PASOFINAL");
inline const QByteArray prefijoIP = QByteArrayLiteral("PASOIP");
inline const QByteArray finalServidor = QByteArrayLiteral("PASOFINALSERVIDOR");
inline const QByteArray usuarioNoExiste = QByteArrayLiteral("PASOUSUARIONOEXISTE");
// 22 bytes; the "Ñ" is byte 0xD1.
inline const QByteArray contrasenaNoValida = QByteArrayLiteral("PASOCONTRASE\xD1"
                                                               "ANOVALIDA");

// The value followed by blanks up to 16 characters; longer values unchanged.
QByteArray campo(const QByteArray& valor);

// The field rule: the 16 positions from `posicion` (1-based; fewer when the message ends
// earlier), codes 0 to 32 removed at both ends, then at most 15 characters kept and trimmed
// again.
QByteArray leerCampo(const QByteArray& mensaje, int posicion);
// From `posicion` (1-based) to the end, nothing removed: the password.
QByteArray resto(const QByteArray& mensaje, int posicion);

// Client to server. Texts are converted to Windows-1252.
QByteArray mensajeDatos(const QString& usuario, const QString& ip, const QString& contrasena);
QByteArray mensajeObtenerIP(const QString& usuario, const QString& contrasena);
QByteArray mensajeFinal(const QString& usuario);
// Server to client: "PASOIP" and the three stored values as padded fields.
QByteArray mensajeIP(const QByteArray& ip, const QByteArray& fecha, const QByteArray& hora);

// What the server reads: the command is positions 1-9.
enum class Comando { Final, ObtenerIP, Datos, Desconocido };

struct Peticion {
    Comando comando = Comando::Desconocido;
    QByteArray usuario;    // positions 10-25 by the field rule (not for Final)
    QByteArray ip;         // Datos: positions 26-41 by the field rule
    QByteArray contrasena; // Datos: from 42 on; ObtenerIP: from 26 on
};
Peticion leerPeticion(const QByteArray& mensaje);

// The part of a message the server's log shows: a push without its password (positions
// 1-41), a fetch without its password (1-25), anything else whole.
QByteArray sinContrasena(const QByteArray& mensaje);

// One read at the server as the messages it holds. A client's two messages normally arrive in
// two reads; when a command and the "PASOFINAL" that follows it arrive together (TCP joined
// them), the read is split before that "PASOFINAL", but only where what follows the word is
// exactly the command's whole padded user field (16 characters, or a longer name sent whole)
// and begins after the command's fixed fields. A password holding the word, or the word and a
// part of the user field, is no split: anything else is one message.
QList<QByteArray> separarLectura(const QByteArray& lectura);

// What a client recognises in one read: the three whole-text replies only when the read equals
// them exactly; "PASOIP" by its first 6 characters.
enum class Respuesta { FinalServidor, UsuarioNoExiste, ContrasenaNoValida, IP, Otra };
Respuesta reconocer(const QByteArray& lectura);

struct DatosIP {
    QString ip;    // positions 7-22
    QString fecha; // 23-38
    QString hora;  // 39-54
};
DatosIP leerDatosIP(const QByteArray& respuesta);

} // namespace protocolo
