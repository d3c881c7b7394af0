// Records the arguments it was started with: each one followed by a NUL byte, into the file
// named by PELLUMBRA_REGISTRO (written whole under a temporary name, then renamed).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* destino = std::getenv("PELLUMBRA_REGISTRO");
    if (!destino) {
        return 2;
    }
    const std::string temporal = std::string(destino) + ".tmp";
    std::FILE* f = std::fopen(temporal.c_str(), "wb");
    if (!f) {
        return 3;
    }
    for (int i = 1; i < argc; ++i) {
        std::fputs(argv[i], f);
        std::fputc('\0', f);
    }
    if (std::fclose(f) != 0 || std::rename(temporal.c_str(), destino) != 0) {
        return 4;
    }
    return 0;
}
