#pragma once

#include <QString>
#include <QStringList>

// Starting the program of the remote launch window.
namespace lanzamiento {

// The arguments for a parameter template: the template is split as a command line is
// (QProcess::splitCommand), then the first "<<<IP>>>" is replaced by the IP inside the
// argument that holds it. The IP thus never adds, splits or quotes arguments. An argument that
// was the placeholder alone disappears when the IP is empty, as it would from the text.
QStringList argumentos(const QString& plantilla, const QString& ip);

// The parameter text as the user reads it: the template with its first placeholder replaced.
QString textoParametros(const QString& plantilla, const QString& ip);

// The file name without its folder, for the progress window.
QString nombreFichero(const QString& fichero);

// Starts `fichero` with the arguments, in the current folder, without waiting for it and
// without any shell in between. A bare name is looked up on the search path, then in the
// current folder. A file that is not a program (a document, a saved connection, a folder) is
// opened with the desktop's handler and the arguments are not used. Failure throws
// ErrorPellumbra("EOSError", "Error del sistema. Código: <errno>.\n<system text>").
void ejecutar(const QString& fichero, const QStringList& argumentos);

} // namespace lanzamiento
