// The IP server's message handling on arbitrary reads: splitting a read into messages, reading
// each as a request and as a reply, and the store's name check on the user it names.
#include "AlmacenIPs.h"
#include "Protocolo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    const QByteArray lectura(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(tam));
    qsizetype total = 0;
    for (const QByteArray& mensaje : protocolo::separarLectura(lectura)) {
        total += mensaje.size();
        const protocolo::Peticion p = protocolo::leerPeticion(mensaje);
        // A field holds at most 15 characters and never starts or ends with a blank.
        for (const QByteArray& campo : {p.usuario, p.ip}) {
            if (campo.size() > 15 || (!campo.isEmpty() && (uchar(campo.front()) <= 32 ||
                                                           uchar(campo.back()) <= 32))) {
                __builtin_trap();
            }
        }
        AlmacenIPs::nombreValido(p.usuario);
        if (protocolo::sinContrasena(mensaje).size() > mensaje.size()) {
            __builtin_trap();
        }
        protocolo::reconocer(mensaje);
        protocolo::leerDatosIP(mensaje);
    }
    // The split neither loses nor invents bytes.
    if (total != lectura.size()) {
        __builtin_trap();
    }
    return 0;
}
