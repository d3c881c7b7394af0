/*
 * Opens the library at most once with dlopen under std::call_once, keeping either the handle or
 * the loader's reason, and looks functions up through that handle.
 */
#include "BibliotecaDiferida.h"

#include <dlfcn.h>

bool BibliotecaDiferida::abrir(QString* error) {
    std::call_once(una_, [this] {
        manejador_ = dlopen(fichero_, RTLD_NOW | RTLD_LOCAL);
        if (!manejador_) {
            const char* motivo = dlerror();
            error_ = QStringLiteral("No se puede cargar la biblioteca %1: %2")
                         .arg(QString::fromLatin1(fichero_),
                              motivo ? QString::fromLocal8Bit(motivo)
                                     : QStringLiteral("motivo desconocido"));
        }
    });
    // A failed open is never tried again: every later call gets the same kept reason.
    if (!manejador_ && error) {
        *error = error_;
    }
    return manejador_ != nullptr;
}

void* BibliotecaDiferida::simbolo(const char* nombre) {
    return abrir() ? dlsym(manejador_, nombre) : nullptr;
}
