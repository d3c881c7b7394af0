// The settings-file reader on arbitrary files: every key of the settings record is read from
// them, and a write followed by a read must give the value back.
#include "Configuracion.h"
#include "FicheroIni.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tam) {
    static QTemporaryDir carpeta(QDir::tempPath() + QStringLiteral("/fuzz-ini-XXXXXX"));
    static const RutasPrograma rutas = RutasPrograma::para(carpeta.filePath("pellumbra-publica"));
    {
        QFile f(rutas.ini);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        f.write(reinterpret_cast<const char*>(datos), static_cast<qint64>(tam));
    }
    FicheroIni ini(rutas.ini);
    DatosConfiguracion c;
    leerConfiguracion(ini, rutas, c);

    const QString valor = QStringLiteral("83.45.120.7");
    ini.escribirTexto(QStringLiteral("Configuración"), QStringLiteral("IP Pública"), valor);
    if (ini.leerTexto(QStringLiteral("Configuración"), QStringLiteral("IP Pública")) != valor) {
        __builtin_trap();
    }
    return 0;
}
