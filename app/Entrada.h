#pragma once

#include <functional>

class TformMenuPrincipal;

// The stages of the start-up that a caller of the entry can stamp: the application object
// built (with Qt's translations loaded), then the main window built, before it is shown.
enum class EtapaArranque { aplicacion, ventana };

// Called at each stage; `ventana` is the main window from EtapaArranque::ventana on, else null.
using GanchoArranque = std::function<void(EtapaArranque etapa, TformMenuPrincipal* ventana)>;

// The program's entry: single-instance guard, application object, main window, event loop.
// The program's main() and the start-up benchmark both run it; only the latter passes a hook.
int ejecutarPellumbra(int argc, char** argv, const GanchoArranque& gancho = {});
