#pragma once

#include <QByteArray>
#include <QString>

#include <type_traits>
#include <vector>

// A text file's lines as bytes, each with its own line end, so that a file can be rewritten
// with every untouched line exactly as it was.
struct LineaBytes {
    QByteArray texto; // without its line end
    QByteArray fin;   // "\r\n", "\n", "\r" or empty for a last line without one
};

// The line of `datos` that begins at `ini`: where its text ends, and where the next line
// begins (after its CRLF, LF or lone CR; the end of `datos` for a last line without one).
struct TramoLinea {
    qsizetype finTexto, siguiente;
};
inline TramoLinea tramoLinea(QByteArrayView datos, qsizetype ini) {
    const qsizetype n = datos.size();
    qsizetype i = ini;
    while (i < n && datos[i] != '\r' && datos[i] != '\n') {
        ++i;
    }
    qsizetype tras = i;
    if (tras < n) {
        tras += (datos[tras] == '\r' && tras + 1 < n && datos[tras + 1] == '\n') ? 2 : 1;
    }
    return {i, tras};
}

// Splits at CRLF, LF or a lone CR; joining texto + fin of every line gives `datos` back.
std::vector<LineaBytes> partirLineasBytes(const QByteArray& datos);

// The blanks an INI line's names and values are trimmed of: spaces and tabs only.
inline bool esBlancoIni(char c) {
    return c == ' ' || c == '\t';
}
inline bool esBlancoIni(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// `s` without the blanks at its two ends (QByteArray, QString, or a QByteArrayView into the
// same bytes).
template <typename Texto> Texto sinBlancosIni(const Texto& s) {
    qsizetype ini = 0;
    qsizetype fin = s.size();
    while (ini < fin && esBlancoIni(s[ini])) {
        ++ini;
    }
    while (fin > ini && esBlancoIni(s[fin - 1])) {
        --fin;
    }
    if constexpr (std::is_same_v<Texto, QByteArrayView>) {
        return s.sliced(ini, fin - ini);
    } else {
        return s.mid(ini, fin - ini);
    }
}
