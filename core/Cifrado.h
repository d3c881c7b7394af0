#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The password scrambler: XOR with the keystream of a 32-bit linear congruential generator
// (state = state * 134775813 + 1, key byte = top 8 bits of the new state). Applying it twice
// with the same seed gives back the input.
QByteArray cifrarBytes(const QByteArray& datos, std::uint32_t semilla);

// The same on text: the text's Windows-1252 bytes are transformed and returned as text
// (byte for byte, see texto::desdeAnsi), so every byte value survives.
QString cifrarTexto(const QString& texto, std::uint32_t semilla);
QString descifrarTexto(const QString& texto, std::uint32_t semilla);

// Built-in seeds, used when the settings file does not name its own (section "Cifrado").
inline constexpr std::uint32_t semillaConfiguracionPorDefecto = 0x5A3C9E17u;
inline constexpr std::uint32_t semillaBDPorDefecto = 0x2D81F46Bu;
