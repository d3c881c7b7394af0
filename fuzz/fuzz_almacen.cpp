// The IP server's store reader on arbitrary files: the input is the store file, then, from the
// journal's header on (when it holds one), the journal beside it. Every user the file names is
// looked up; then a push of a new user, journalled and then folded, must be found again by a
// fresh reader after each step.
#include "AlmacenIPs.h"
#include "Errores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

bool escribir(const QString& ruta, const QByteArray& contenido) {
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(contenido) == contenido.size();
}

void comprobar(const QString& ruta, const QByteArray& usuario) {
    AlmacenIPs otra(ruta, 0x5A3C9E17u);
    const auto leido = otra.buscar(usuario);
    if (!leido || leido->ip != "1.2.3.4") {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    static QTemporaryDir carpeta(QDir::tempPath() + QStringLiteral("/fuzz-ips-XXXXXX"));
    const QString ruta = carpeta.filePath(QStringLiteral("IPs.ini"));
    const QByteArray entrada(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(tam));
    const qsizetype corte = entrada.indexOf("PELLUMBRA-DIARIO-IPS");
    const QByteArray contenido = corte < 0 ? entrada : entrada.left(corte);
    AlmacenIPs almacen(ruta, 0x5A3C9E17u);
    QFile::remove(almacen.rutaDiario());
    QFile::remove(almacen.rutaDiario() + sufijoDiarioDanado); // kept by the last run's fold
    if (!escribir(ruta, contenido) ||
        (corte >= 0 && !escribir(almacen.rutaDiario(), entrada.mid(corte)))) {
        return 0;
    }
    almacen.usarDiario(true);
    almacen.ponerReposo(0); // the file was written just now, by the fuzzer: no edit to wait for
    try {
        for (const QByteArray& linea : contenido.split('\n')) {
            if (linea.startsWith('[')) {
                almacen.buscar(linea.mid(1, 15).trimmed());
            }
        }
        const QByteArray usuario = QByteArrayLiteral("PRUEBAFUZZ");
        if (almacen.registrar(usuario, QByteArrayLiteral("clave"), QByteArrayLiteral("1.2.3.4"),
                              QByteArrayLiteral("15/12/2026"), QByteArrayLiteral("12:00:00")) !=
            AlmacenIPs::ResultadoEnvio::Aceptado) {
            return 0; // the file or journal already holds this user with another password
        }
        if (!almacen.guardar()) {
            __builtin_trap();
        }
        comprobar(ruta, usuario);
        if (!almacen.consolidar() || QFile::exists(almacen.rutaDiario())) {
            __builtin_trap();
        }
        comprobar(ruta, usuario);
    } catch (const ErrorPellumbra&) {
        // A file the store refuses (too large, unreadable) is reported, not a crash.
    }
    return 0;
}
