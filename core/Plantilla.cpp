/*
 * Builds the text for a template by splicing the IP between the parts before and after the first
 * placeholder.
 */
#include "Plantilla.h"

QString sustituirIP(const QString& plantilla, const QString& ip) {
    const qsizetype i = plantilla.indexOf(marcadorIP);
    if (i < 0) {
        return plantilla;
    }
    return plantilla.left(i) + ip + plantilla.mid(i + marcadorIP.size());
}
