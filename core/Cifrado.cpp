/*
 * Scrambles bytes by XOR with the top byte of a 32-bit LCG state. Scrambling twice with the same
 * seed restores the input, so the text unscrambler calls the scrambler.
 */
#include "Cifrado.h"

#include "Texto.h"

QByteArray cifrarBytes(const QByteArray& datos, std::uint32_t semilla) {
    QByteArray salida(datos.size(), Qt::Uninitialized);
    std::uint32_t estado = semilla;
    for (qsizetype i = 0; i < datos.size(); ++i) {
        estado = estado * 134775813u + 1u; // wraps modulo 2^32
        // For example, seed 1 gives state 134775814 and key byte 8, so 'A' (0x41) becomes 'I'
        // (0x49).
        salida[i] = char(static_cast<unsigned char>(datos[i]) ^ (estado >> 24));
    }
    return salida;
}

QString cifrarTexto(const QString& texto, std::uint32_t semilla) {
    return texto::desdeAnsi(cifrarBytes(texto::aAnsi(texto), semilla));
}

QString descifrarTexto(const QString& texto, std::uint32_t semilla) {
    return cifrarTexto(texto, semilla);
}
