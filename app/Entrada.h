#pragma once

// The program's entry: single-instance guard, application object, main window, event loop.
int ejecutarPellumbra(int argc, char** argv);
