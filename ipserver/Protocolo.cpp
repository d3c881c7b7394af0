#include "Protocolo.h"

#include "Texto.h"

namespace protocolo {

namespace {

bool esControlOBlanco(char c) {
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
    if (c.size() < anchoCampo) {
        c.append(anchoCampo - c.size(), ' ');
    }
    return c;
}

QByteArray leerCampo(const QByteArray& mensaje, int posicion) {
    QByteArray v = recortar(mensaje.mid(posicion - 1, anchoCampo));
    if (v.size() > maximoCampo) {
        v = recortar(v.left(maximoCampo));
    }
    return v;
}

QByteArray resto(const QByteArray& mensaje, int posicion) {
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
    return prefijoIP + campo(ip) + campo(fecha) + campo(hora);
}

Peticion leerPeticion(const QByteArray& mensaje) {
    Peticion p;
    const QByteArray comando = mensaje.left(9);
    if (comando == comandoFinal) {
        p.comando = Comando::Final;
        return p;
    }
    p.usuario = leerCampo(mensaje, 10);
    if (comando == comandoObtenerIP) {
        p.comando = Comando::ObtenerIP;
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
        return mensaje.left(41);
    }
    if (comando == comandoObtenerIP) {
        return mensaje.left(25);
    }
    return mensaje;
}

QList<QByteArray> separarLectura(const QByteArray& lectura) {
    const QByteArray comando = lectura.left(9);
    int fijos = 0; // the command and its padded fields before the password
    if (comando == comandoDatos) {
        fijos = 41;
    } else if (comando == comandoObtenerIP) {
        fijos = 25;
    } else {
        return {lectura};
    }
    const QByteArray usuario = lectura.mid(9);
    for (qsizetype i = lectura.lastIndexOf(comandoFinal); i >= fijos;
         i = lectura.lastIndexOf(comandoFinal, i - 1)) {
        const QByteArray final = lectura.mid(i);
        const QByteArray usuarioFinal = final.mid(comandoFinal.size());
        if (!usuarioFinal.isEmpty() && usuario.startsWith(usuarioFinal)) {
            return {lectura.left(i), final};
        }
        if (i == 0) {
            break;
        }
    }
    return {lectura};
}

Respuesta reconocer(const QByteArray& lectura) {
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
    return {texto::desdeAnsi(leerCampo(respuesta, 7)), texto::desdeAnsi(leerCampo(respuesta, 23)),
            texto::desdeAnsi(leerCampo(respuesta, 39))};
}

} // namespace protocolo
