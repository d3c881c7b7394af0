#include "LineasBytes.h"

std::vector<LineaBytes> partirLineasBytes(const QByteArray& datos) {
    std::vector<LineaBytes> lineas;
    qsizetype ini = 0;
    const qsizetype n = datos.size();
    while (ini < n) {
        qsizetype i = ini;
        while (i < n && datos[i] != '\r' && datos[i] != '\n') {
            ++i;
        }
        LineaBytes l{datos.mid(ini, i - ini), {}};
        if (i < n) {
            const qsizetype largoFin =
                (datos[i] == '\r' && i + 1 < n && datos[i + 1] == '\n') ? 2 : 1;
            l.fin = datos.mid(i, largoFin);
            i += largoFin;
        }
        lineas.push_back(std::move(l));
        ini = i;
    }
    return lineas;
}
