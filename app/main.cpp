#include "Entrada.h"

int main(int argc, char** argv) {
    return ejecutarPellumbra(argc, argv);
}
