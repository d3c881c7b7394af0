#pragma once

#include <QString>
#include <cstdint>

// The text of the PHP page "obteneripremota.php", which shows a user's row of the table to
// whoever gives the user's name and password: a form that posts to itself, then the row. The
// page scrambles the typed password under `semilla` (the table's seed) as the program does,
// binds every value as a parameter, quotes the table name and HTML-escapes what it prints.
// `servidor` is the form's initial database host.
QString paginaObtenerIPRemota(const QString& servidor, std::uint32_t semilla);
