#include "AplicacionPellumbra.h"

#include "Constantes.h"
#include "Errores.h"
#include "Mensajes.h"

AplicacionPellumbra::AplicacionPellumbra(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("pellumbra-publica"));
    setApplicationVersion(QStringLiteral(PELLUMBRA_VERSION));
    // The program lives on in the tray or hidden: it ends only when its main window closes.
    setQuitOnLastWindowClosed(false);
}

bool AplicacionPellumbra::notify(QObject* receptor, QEvent* evento) {
    try {
        return QApplication::notify(receptor, evento);
    } catch (...) {
        mostrarError(std::current_exception());
    }
    return false;
}

void AplicacionPellumbra::mostrarError(const std::exception_ptr& error) {
    QString texto;
    try {
        std::rethrow_exception(error);
    } catch (const ErrorPellumbra& e) {
        texto = e.mensaje();
    } catch (const std::exception& e) {
        texto = QString::fromLocal8Bit(e.what());
    } catch (...) {
        texto = QStringLiteral("Error desconocido");
    }
    mensajes::mostrar(activeWindow(), mensajes::Icono::Error, texto);
}
