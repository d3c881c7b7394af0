#pragma once

#include <QString>

// The placeholder a user writes in a template where the IP goes.
inline const QString marcadorIP = QStringLiteral("<<<IP>>>");

// The template with its first "<<<IP>>>" (exact, case-sensitive) replaced by `ip`; later
// occurrences stay as they are, and a template without it comes back unchanged. An empty IP
// replaces the placeholder with nothing.
QString sustituirIP(const QString& plantilla, const QString& ip);
