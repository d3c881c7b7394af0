#include "Entrada.h"

#include "AplicacionPellumbra.h"
#include "Constantes.h"
#include "EsperaSegundoPlano.h"
#include "InstanciaUnica.h"
#include "Mensajes.h"
#include "SenalesUnix.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"

#include <cstdio>

int ejecutarPellumbra(int argc, char** argv, const GanchoArranque& gancho) {
    // A closed standard error or a vanished peer must not end a program left running for months.
    SenalesUnix::ignorarSenalesDeEscritura();
    AplicacionPellumbra aplicacion(argc, argv);
    // Qt's own dialogs and error reasons speak Spanish, as the rest of the program does.
    if (!aplicacion.cargarTraduccionesQt()) {
        std::fprintf(stderr, "%s: no se encontraron las traducciones de Qt (qtbase_es.qm)\n",
                     qPrintable(tituloAplicacion));
    }
    if (gancho) {
        gancho(EtapaArranque::aplicacion, nullptr);
    }

    // Ending the session, kill or Ctrl+C close the window as "Salir" does: the settings are
    // saved first. Installed before anything else, so no signal finds the default action.
    TformMenuPrincipal* ventana = nullptr;
    bool terminarPedido = false;
    SenalesUnix senales([&ventana, &terminarPedido] {
        if (ventana) {
            ventana->close();
        } else {
            // Before the window exists: the launch at start-up may be waiting, or a second
            // copy's box. End the waits and leave every event loop, the box's own included,
            // so that nobody has to answer it first; a window still being made closes once
            // it is there.
            terminarPedido = true;
            segundoPlano::cancelarEsperas();
            QCoreApplication::exit(0);
        }
    });

    InstanciaUnica instancia(tituloAplicacion);
    if (!instancia.adquirir()) {
        const QString aviso = tituloAplicacion + QStringLiteral(" ya está abierta, ") +
                              QStringLiteral("maximícela desde la barra de tareas de Windows.");
        std::fprintf(stderr, "%s\n", aviso.toUtf8().constData());
        std::fflush(stderr);
        const QString plataforma = QGuiApplication::platformName();
        if (plataforma != QLatin1String("offscreen") && plataforma != QLatin1String("minimal")) {
            mensajes::mostrar(nullptr, mensajes::Icono::Informacion, aviso);
        }
        return 0;
    }

    Tmd datos; // the data module, before the main window and alive as long
    TformMenuPrincipal formMenuPrincipal(TformMenuPrincipal::Entorno::delPrograma());
    if (gancho) {
        gancho(EtapaArranque::ventana, &formMenuPrincipal);
    }
    if (formMenuPrincipal.terminarAlIniciar()) {
        return 0;
    }
    if (terminarPedido) {
        formMenuPrincipal.close(); // saves the settings, as a signal does later on
        return 0;
    }
    ventana = &formMenuPrincipal;
    if (formMenuPrincipal.mostrarAlIniciar()) {
        formMenuPrincipal.show();
    }
    return aplicacion.exec();
}
