// A test-only IP server in a process of its own: serves the store file given on the command
// line on a free loopback port (or the one given, 0 for a free one) and prints the port as its
// first line; CONSOLIDACION is the journal's fold interval in ms (0: no journal).
//   servidor_ips_prueba FICHERO [PUERTO [CONSOLIDACION]]
#include "Cifrado.h"
#include "Errores.h"
#include "ServidorIPs.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication aplicacion(argc, argv);
    const QStringList args = aplicacion.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "uso: servidor_ips_prueba FICHERO [PUERTO [CONSOLIDACION]]\n");
        return 2;
    }
    ServidorIPs servidor;
    if (args.size() > 3) {
        ServidorIPs::Limites l;
        l.consolidacionMs = args[3].toInt();
        servidor.ponerLimites(l);
    }
    try {
        servidor.activar(args.size() > 2 ? quint16(args[2].toUInt()) : 0, args[1],
                         semillaConfiguracionPorDefecto);
    } catch (const ErrorPellumbra& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.mensaje()));
        return 1;
    }
    std::printf("%u\n", unsigned(servidor.puerto()));
    std::fflush(stdout);
    return aplicacion.exec();
}
