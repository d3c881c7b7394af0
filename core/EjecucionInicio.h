#pragma once

#include <QString>

// Starting the program when the user logs on. On Linux an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart, default ~/.config/autostart) whose Exec is the executable's
// full path; on Windows the "Run" value of the user's registry hive.
namespace ejecucionInicio {

// The entry's file (Linux) for the current environment.
QString rutaEntrada();

// Writes the entry for `rutaEjecutable`. When the folder cannot be created nothing happens;
// a failure to write the entry throws ErrorPellumbra.
void ponerEjecucionInicio(const QString& rutaEjecutable);

// Removes the entry; a missing entry or a refused removal is ignored.
void quitarEjecucionInicio();

} // namespace ejecucionInicio
