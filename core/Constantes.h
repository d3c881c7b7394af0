#pragma once

#include <QString>

// The program's title: name of the single-instance guard, task bar title, main window caption.
inline const QString tituloAplicacion = QStringLiteral("Pellumbra pública");

// The maker's web address, in full with its scheme.
inline const QString webFabricante = QStringLiteral("https://pellumbra.example.org");

// The maker's bare host name ("pellumbra.example.org").
inline QString hostFabricante() {
    return QStringLiteral("pellumbra.example.org");
}

// The default page that shows the visitor's public address: a public page, over HTTPS, with a
// line "ip=" followed by the address the request came from.
inline QString paginaIPPorDefecto() {
    return QStringLiteral("https://www.cloudflare.com/cdn-cgi/trace");
}

// The default search text for that page (stored with its guard character: "ip=-").
inline QString textoIPPorDefecto() {
    return QStringLiteral("ip=");
}

// The IP server's journal of pushes not yet folded into its store: the store's path plus this.
inline const QString sufijoDiarioIPs = QStringLiteral(".diario");
// A journal found damaged is kept beside the store under its own path plus this (then ".1"...).
inline const QString sufijoDiarioDanado = QStringLiteral(".dañado");
