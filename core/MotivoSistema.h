#pragma once

#include <QString>

// The reason for a failed system call (an errno value), in Spanish whatever the locale: the
// C library's own texts follow the system's language, which on most machines is English.
QString motivoSistema(int codigo);
