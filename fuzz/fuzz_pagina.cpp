// The page extractor on arbitrary pages and search texts: the first bytes up to a newline are
// the search text, the rest the page.
#include "ObtenerIPPublica.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    const QByteArray todo(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(tam));
    const qsizetype corte = todo.indexOf('\n');
    const QString buscar = QString::fromLatin1(corte < 0 ? QByteArray() : todo.left(corte));
    const QByteArray pagina = corte < 0 ? todo : todo.mid(corte + 1);
    const QString ip = extraerIP(pagina, buscar);
    // Whatever the page, the result holds only digits and dots.
    for (const QChar c : ip) {
        if (!(c.isDigit() || c == QLatin1Char('.'))) {
            __builtin_trap();
        }
    }
    return 0;
}
