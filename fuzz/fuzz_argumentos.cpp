// The launch parameter splitter on arbitrary templates and IPs (first line the IP, the rest the
// template): whatever the IP holds, it never adds or removes arguments.
#include "EjecucionFichero.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    const QString todo = QString::fromUtf8(reinterpret_cast<const char*>(datos),
                                           static_cast<qsizetype>(tam));
    const qsizetype corte = todo.indexOf(QLatin1Char('\n'));
    const QString ip = corte < 0 ? QString() : todo.left(corte);
    const QString plantilla = corte < 0 ? todo : todo.mid(corte + 1);
    if (ip.isEmpty()) {
        lanzamiento::argumentos(plantilla, ip);
        return 0;
    }
    const QStringList conIP = lanzamiento::argumentos(plantilla, ip);
    const QStringList referencia = lanzamiento::argumentos(plantilla, QStringLiteral("1.2.3.4"));
    if (conIP.size() != referencia.size()) {
        __builtin_trap();
    }
    return 0;
}
