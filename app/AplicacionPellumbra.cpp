/*
 * Makes the application object turn an exception that escapes event delivery into an error box
 * instead of ending the program. notify catches the exception and hands it to mostrarError.
 * mostrarError turns it into text with textoError and passes that to mostrarTextoError. Two
 * file-scope variables are shared by these static calls: a flag that is set while a box is open,
 * and a count of errors that went to standard error instead. The constructor names the application
 * and keeps it running with no window open. cargarTraduccionesQt installs Qt's Spanish translator
 * only when the file loads.
 */
#include "AplicacionPellumbra.h"

#include "Constantes.h"
#include "Errores.h"
#include "Mensajes.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace {
// True only while mostrarTextoError is inside mensajes::mostrar; an error raised from the box's
// own event loop sees it set and is not shown in a second box.
bool cajaAbierta = false;
// Counts every error sent to standard error because a box was already open; nothing here resets
// it.
int sinMostrar = 0;
} // namespace

AplicacionPellumbra::AplicacionPellumbra(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("pellumbra-publica"));
    setApplicationVersion(QStringLiteral(PELLUMBRA_VERSION));
    // The program lives on in the tray or hidden: it ends only when its main window closes.
    setQuitOnLastWindowClosed(false);
}

bool AplicacionPellumbra::cargarTraduccionesQt() {
    const QString carpeta = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Parented to the application so the installed translator lives as long as the program does;
    // deleted by hand on failure so no unused translator stays behind.
    auto* qtbase = new QTranslator(this);
    if (!qtbase->load(QStringLiteral("qtbase_es"), carpeta)) {
        delete qtbase;
        return false;
    }
    installTranslator(qtbase);
    return true;
}

bool AplicacionPellumbra::notify(QObject* receptor, QEvent* evento) {
    try {
        return QApplication::notify(receptor, evento);
    } catch (...) {
        mostrarError(std::current_exception());
    }
    // Reached only after a caught exception: the event counts as not handled and the loop carries
    // on with the next one.
    return false;
}

QString AplicacionPellumbra::textoError(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the pointer's type is recovered. The clause order matters:
        // ErrorPellumbra is tried first so its own mensaje() wins over any what() it may also
        // carry.
        std::rethrow_exception(error);
    } catch (const ErrorPellumbra& e) {
        return e.mensaje();
    } catch (const std::exception& e) {
        // what() is read as local 8-bit text.
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Error desconocido");
    }
}

void AplicacionPellumbra::mostrarError(const std::exception_ptr& error, QWidget* padre) {
    mostrarTextoError(textoError(error), padre);
}

bool AplicacionPellumbra::mostrarTextoError(const QString& texto, QWidget* padre) {
    if (cajaAbierta) {
        ++sinMostrar;
        std::fprintf(stderr, "%s: %s\n", qPrintable(tituloAplicacion), qPrintable(texto));
        std::fflush(stderr);
        return false;
    }
    cajaAbierta = true;
    try {
        mensajes::mostrar(padre ? padre : activeWindow(), mensajes::Icono::Error, texto);
    } catch (...) {
        // Lowered before rethrowing, so a box that fails to open does not send every later error
        // to standard error for good.
        cajaAbierta = false;
        throw;
    }
    cajaAbierta = false;
    return true;
}

bool AplicacionPellumbra::cajaDeErrorAbierta() {
    return cajaAbierta;
}

int AplicacionPellumbra::erroresSinMostrar() {
    return sinMostrar;
}
