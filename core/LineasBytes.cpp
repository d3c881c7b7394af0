/*
 * Walks the data with tramoLinea, copying each line's text and end separately and starting the
 * next line where the last ended; empty data give no lines.
 */
#include "LineasBytes.h"

std::vector<LineaBytes> partirLineasBytes(const QByteArray& datos) {
    std::vector<LineaBytes> lineas;
    for (qsizetype ini = 0; ini < datos.size();) {
        const TramoLinea t = tramoLinea(datos, ini);
        lineas.push_back(LineaBytes{datos.mid(ini, t.finTexto - ini),
                                    datos.mid(t.finTexto, t.siguiente - t.finTexto)});
        ini = t.siguiente;
    }
    return lineas;
}
