#include "Soporte.h"

#include "Texto.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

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

QByteArray leerBytes(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void escribirBytes(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(ruta));
    QCOMPARE(f.write(datos), datos.size());
}

QByteArray bytesLog(const QStringList& lineas) {
    QByteArray r;
    for (const QString& l : lineas) {
        r += texto::aAnsi(l) + "\r\n";
    }
    return r;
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
