#include "Soporte.h"

#include <QFileInfo>

namespace soporte {

QString carpetaSoporte() {
    const QString desdeEntorno = qEnvironmentVariable("PELLUMBRA_SOPORTE");
    return desdeEntorno.isEmpty() ? QStringLiteral(PELLUMBRA_SOPORTE_DEFECTO) : desdeEntorno;
}

QString python() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStringLiteral("python3");
}

CapturaMensajes::CapturaMensajes(QMessageBox::StandardButton respuesta) : respuesta_(respuesta) {
    mensajes::ponerManejador([this](const mensajes::Mensaje& m) {
        recibidos_.append(m);
        return respuesta_;
    });
}

CapturaMensajes::~CapturaMensajes() {
    mensajes::ponerManejador(nullptr);
}

} // namespace soporte
