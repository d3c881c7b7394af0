#pragma once

#include <QByteArray>

#include <vector>

// A text file's lines as bytes, each with its own line end, so that a file can be rewritten
// with every untouched line exactly as it was.
struct LineaBytes {
    QByteArray texto; // without its line end
    QByteArray fin;   // "\r\n", "\n", "\r" or empty for a last line without one
};

// Splits at CRLF, LF or a lone CR; joining texto + fin of every line gives `datos` back.
std::vector<LineaBytes> partirLineasBytes(const QByteArray& datos);
