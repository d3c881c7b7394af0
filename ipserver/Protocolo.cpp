/*
 * Builds and parses the fixed-width messages of the IP exchange protocol: a 9-byte command word,
 * then fields padded with spaces to anchoCampo, with the password last and unpadded. The client
 * builds its messages with mensajeDatos, mensajeObtenerIP and mensajeFinal. The server reads them
 * with leerPeticion, strips passwords with sinContrasena and splits a read holding both a command
 * and its final with separarLectura. It answers with mensajeIP, which the client identifies with
 * reconocer and reads with leerDatosIP.
 */
#include "Protocolo.h"

#include "Texto.h"

namespace protocolo {

namespace {

bool esControlOBlanco(char c) {
    // Every byte from 0 to 32 counts, so space, tab, CR, LF and NUL are all trimmed.
    return static_cast<unsigned char>(c) <= 32;
}

QByteArray recortar(const QByteArray& s) {
    qsizetype ini = 0;
    qsizetype fin = s.size();
    while (ini < fin && esControlOBlanco(s[ini])) {
        ++ini;
    }
    while (fin > ini && esControlOBlanco(s[fin - 1])) {
        --fin;
    }
    return s.mid(ini, fin - ini);
}

} // namespace

QByteArray campo(const QByteArray& valor) {
    QByteArray c = valor;
    // Values longer than the field are sent whole, never cut, so later fields start further on.
    if (c.size() < anchoCampo) {
        c.append(anchoCampo - c.size(), ' ');
    }
    return c;
}

QByteArray leerCampo(const QByteArray& mensaje, int posicion) {
    // posicion is 1-based: leerCampo(m, 10) takes the 16 bytes from index 9, trims them, then caps
    // and trims again.
    QByteArray v = recortar(mensaje.mid(posicion - 1, anchoCampo));
    if (v.size() > maximoCampo) {
        v = recortar(v.left(maximoCampo));
    }
    return v;
}

QByteArray resto(const QByteArray& mensaje, int posicion) {
    // Everything from the 1-based position to the end, untrimmed, or empty when the message stops
    // before it.
    return mensaje.size() >= posicion ? mensaje.mid(posicion - 1) : QByteArray();
}

QByteArray mensajeDatos(const QString& usuario, const QString& ip, const QString& contrasena) {
    return comandoDatos + campo(texto::aAnsi(usuario)) + campo(texto::aAnsi(ip)) +
           texto::aAnsi(contrasena);
}

QByteArray mensajeObtenerIP(const QString& usuario, const QString& contrasena) {
    return comandoObtenerIP + campo(texto::aAnsi(usuario)) + texto::aAnsi(contrasena);
}

QByteArray mensajeFinal(const QString& usuario) {
    return comandoFinal + campo(texto::aAnsi(usuario));
}

QByteArray mensajeIP(const QByteArray& ip, const QByteArray& fecha, const QByteArray& hora) {
    // Built in one buffer: the server answers every fetch with it.
    QByteArray m;
    // The padding needs at most 3 * anchoCampo, and the full value sizes cover values longer than
    // their field.
    m.reserve(prefijoIP.size() + 3 * anchoCampo + ip.size() + fecha.size() + hora.size());
    m.append(prefijoIP);
    for (const QByteArray* v : {&ip, &fecha, &hora}) {
        m.append(*v);
        if (v->size() < anchoCampo) {
            m.append(anchoCampo - v->size(), ' ');
        }
    }
    return m;
}

Peticion leerPeticion(const QByteArray& mensaje) {
    Peticion p;
    const QByteArray comando = mensaje.left(9);
    // The final message carries no field that is parsed here; any unknown command still gets its
    // user read but keeps the default comando.
    if (comando == comandoFinal) {
        p.comando = Comando::Final;
        return p;
    }
    p.usuario = leerCampo(mensaje, 10);
    if (comando == comandoObtenerIP) {
        p.comando = Comando::ObtenerIP;
        // The password is the untrimmed rest after the user field, so blanks at its end stay part
        // of it.
        p.contrasena = resto(mensaje, 26);
    } else if (comando == comandoDatos) {
        p.comando = Comando::Datos;
        p.ip = leerCampo(mensaje, 26);
        p.contrasena = resto(mensaje, 42);
    }
    return p;
}

QByteArray sinContrasena(const QByteArray& mensaje) {
    const QByteArray comando = mensaje.left(9);
    if (comando == comandoDatos) {
        // 41 is the 9-byte command plus the user and IP fields of 16; 25 is the command plus the
        // user field.
        return mensaje.left(41);
    }
    if (comando == comandoObtenerIP) {
        return mensaje.left(25);
    }
    return mensaje;
}

QList<QByteArray> separarLectura(const QByteArray& lectura) {
    const QByteArray comando = lectura.left(9);
    int camposTrasUsuario = 0; // the fixed fields between the user field and the password
    if (comando == comandoDatos) {
        camposTrasUsuario = anchoCampo;
    } else if (comando != comandoObtenerIP) {
        return {lectura};
    }
    const qsizetype inicioUsuario = comandoDatos.size();
    // Searching from the last occurrence backwards prefers the final message at the end over the
    // same word inside a password. For a push by "ana", the split must be at index 41 or later and
    // be followed by the exact 16-byte padded "ana" field.
    for (qsizetype i = lectura.lastIndexOf(comandoFinal); i > 0;
         i = lectura.lastIndexOf(comandoFinal, i - 1)) {
        // What follows the word must be the command's whole user field: 16 characters, or a
        // longer name sent whole (which cannot end with a blank).
        const QByteArray usuarioFinal = lectura.mid(i + comandoFinal.size());
        const qsizetype largo = usuarioFinal.size();
        const bool anchoValido =
            largo == anchoCampo || (largo > anchoCampo && usuarioFinal.back() != ' ');
        if (anchoValido && i >= inicioUsuario + largo + camposTrasUsuario &&
            lectura.mid(inicioUsuario, largo) == usuarioFinal) {
            return {lectura.left(i), lectura.mid(i)};
        }
    }
    return {lectura};
}

Respuesta reconocer(const QByteArray& lectura) {
    // The fixed replies must match whole; only an address reply is matched by its prefix.
    if (lectura == finalServidor) {
        return Respuesta::FinalServidor;
    }
    if (lectura == contrasenaNoValida) {
        return Respuesta::ContrasenaNoValida;
    }
    if (lectura == usuarioNoExiste) {
        return Respuesta::UsuarioNoExiste;
    }
    if (lectura.startsWith(prefijoIP)) {
        return Respuesta::IP;
    }
    return Respuesta::Otra;
}

DatosIP leerDatosIP(const QByteArray& respuesta) {
    // 7, 23 and 39 are 16 apart, reading the IP, date and time where mensajeIP places them when
    // each fits its field.
    return {texto::desdeAnsi(leerCampo(respuesta, 7)), texto::desdeAnsi(leerCampo(respuesta, 23)),
            texto::desdeAnsi(leerCampo(respuesta, 39))};
}

} // namespace protocolo
