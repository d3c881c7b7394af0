#include "Entrada.h"
#include "EsperaSegundoPlano.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    const int codigo = ejecutarPellumbra(argc, argv);
    // Everything is saved and every window is gone. A network worker abandoned at its deadline
    // may still be inside its library: end without the libraries' exit handlers, which would
    // free what it still uses.
    if (segundoPlano::trabajadoresVivos() > 0) {
        std::fflush(nullptr);
        ::_exit(codigo);
    }
    return codigo;
}
