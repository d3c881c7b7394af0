// The IP server's store reader on arbitrary files: every user the file names is looked up,
// then a push of a new user must be found again after the write.
#include "AlmacenIPs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    static QTemporaryDir carpeta(QDir::tempPath() + QStringLiteral("/fuzz-ips-XXXXXX"));
    const QString ruta = carpeta.filePath(QStringLiteral("IPs.ini"));
    const QByteArray contenido(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(tam));
    {
        QFile f(ruta);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        f.write(contenido);
    }
    AlmacenIPs almacen(ruta, 0x5A3C9E17u);
    for (const QByteArray& linea : contenido.split('\n')) {
        if (linea.startsWith('[')) {
            almacen.buscar(linea.mid(1, 15).trimmed());
        }
    }
    const QByteArray usuario = QByteArrayLiteral("PRUEBAFUZZ");
    if (almacen.registrar(usuario, QByteArrayLiteral("clave"), QByteArrayLiteral("1.2.3.4"),
                          QByteArrayLiteral("15/12/2026"),
                          QByteArrayLiteral("12:00:00")) != AlmacenIPs::ResultadoEnvio::Aceptado) {
        return 0; // the file already holds this user with another password
    }
    almacen.guardar();
    AlmacenIPs otra(ruta, 0x5A3C9E17u);
    const auto leido = otra.buscar(usuario);
    if (!leido || leido->ip != "1.2.3.4") {
        __builtin_trap();
    }
    return 0;
}
