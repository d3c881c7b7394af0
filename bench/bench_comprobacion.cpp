// Cost of one check of the public IP (actObtenetIPPublicaExecute, no notifier on) against a
// page served on loopback, next to its two big parts: the plain GET of the same page and the
// save of the settings that ends every check. What is left is the check's own work.
//
// Usage: bench_comprobacion [--servidor RUTA] [--veces N] [--carpeta DIR]
//   --servidor  tests/support/servidor_http.py (default: $PELLUMBRA_SOPORTE/servidor_http.py,
//               else the one of the source tree this was built from)
//   --veces     checks, GETs and saves timed (default 100)
//   --carpeta   where the settings file goes (default the system's temporary folder); on a
//               tmpfs such as /dev/shm the save costs no disk flushes
#include "AplicacionPellumbra.h"
#include "Configuracion.h"
#include "FicheroIni.h"
#include "ObtenerIPPublica.h"
#include "Resumen.h"
#include "UnidadMenuPrincipal.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int msEspera = 10000;
const QString ipPagina = QStringLiteral("203.0.113.7");

void imprimir(const char* nombre, const Resumen& r) {
    std::printf("  %-34s %9.3f %9.3f %9.3f\n", nombre, r.mediana, r.minimo, r.maximo);
}

struct Opciones {
    QString servidor;
    int veces = 100;
    QString carpeta = QDir::tempPath();
};

std::optional<Opciones> leerOpciones(const QStringList& args) {
    Opciones o;
    const QString soporte = qEnvironmentVariable("PELLUMBRA_SOPORTE");
    o.servidor = !soporte.isEmpty() ? soporte + QStringLiteral("/servidor_http.py")
                                    : QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                                          QStringLiteral("/../tests/support/servidor_http.py");
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool conValor = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--servidor") && conValor) {
            o.servidor = args[++i];
        } else if (a == QLatin1String("--veces") && conValor) {
            o.veces = args[++i].toInt(&ok);
            ok = ok && o.veces > 0;
        } else if (a == QLatin1String("--carpeta") && conValor) {
            o.carpeta = args[++i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(
                stderr,
                "usage: bench_comprobacion [--servidor PATH] [--veces N] [--carpeta DIR]\n");
            return std::nullopt;
        }
    }
    o.servidor = QDir::cleanPath(o.servidor);
    return o;
}

// The test HTTP server on 127.0.0.1, serving the files of `carpeta`; its port, or 0.
int arrancarServidor(QProcess& servidor, const QString& script, const QString& carpeta) {
    servidor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    servidor.start(QStringLiteral("/usr/bin/python3"),
                   {script, QStringLiteral("--carpeta"), carpeta, QStringLiteral("--vida"),
                    QStringLiteral("600")});
    if (!servidor.waitForStarted(msEspera)) {
        return 0;
    }
    QElapsedTimer espera;
    espera.start();
    while (!servidor.canReadLine() && espera.elapsed() < msEspera &&
           servidor.state() == QProcess::Running) {
        servidor.waitForReadyRead(msEspera - static_cast<int>(espera.elapsed()));
    }
    return servidor.canReadLine() ? servidor.readLine().trimmed().toInt() : 0;
}

void pararServidor(QProcess& servidor) {
    servidor.kill();
    servidor.waitForFinished(msEspera);
}

// Milliseconds of one run of `paso`, or nothing when it failed. The events the step posted are
// handled afterwards, outside the timing, as the event loop would between two checks.
template <typename Paso> std::optional<double> cronometrar(Paso paso) {
    QElapsedTimer reloj;
    reloj.start();
    const bool bien = paso();
    const double ms = reloj.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    return bien ? std::optional<double>(ms) : std::nullopt;
}

int medir(const Opciones& o, const QTemporaryDir& dir) {
    if (!QFile::exists(o.servidor)) {
        std::fprintf(stderr, "no server script at %s (use --servidor)\n", qPrintable(o.servidor));
        return 1;
    }
    const QString web = dir.filePath(QStringLiteral("web"));
    QDir().mkpath(web);
    QFile pagina(web + QStringLiteral("/ip.html"));
    if (!pagina.open(QIODevice::WriteOnly) ||
        pagina.write(QByteArray("<html><body>Su IP: ") + ipPagina.toLatin1() +
                     "</body></html>\r\n") < 0) {
        std::fprintf(stderr, "cannot write the page\n");
        return 1;
    }
    pagina.close();

    QProcess servidor;
    const int puerto = arrancarServidor(servidor, o.servidor, web);
    if (puerto <= 0) {
        std::fprintf(stderr, "the HTTP server did not start\n");
        pararServidor(servidor);
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/pagina?f=ip.html").arg(puerto);

    TformMenuPrincipal::Entorno entorno;
    entorno.rutaEjecutable = dir.filePath(QStringLiteral("pellumbra-publica"));
    entorno.rutas = RutasPrograma::para(entorno.rutaEjecutable);
    entorno.mayusculasPulsadas = [] { return false; };
    FicheroIni ini(entorno.rutas.ini);
    ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"), url);
    ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                      conGuarda(QStringLiteral("Su IP: ")));

    TformMenuPrincipal ventana(entorno);
    ventana.show();
    QElapsedTimer espera;
    espera.start();
    while ((!ventana.windowHandle() || !ventana.windowHandle()->isExposed()) &&
           espera.elapsed() < msEspera) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (ventana.opEnviarEMail->isChecked() || ventana.opGuardarBD->isChecked() ||
        ventana.opGuardarIP->isChecked() || ventana.opLog->isChecked()) {
        std::fprintf(stderr, "a notifier or the log file is on in the default settings\n");
        pararServidor(servidor);
        return 1;
    }

    auto comprobar = [&] {
        ventana.actObtenetIPPublicaExecute();
        return ConfiguracionGlobal.ipActual == ipPagina && ventana.txtIPPublica->text() == ipPagina;
    };
    auto descargar = [&] {
        const ResultadoDescarga r = descargarPagina(url);
        return r.correcto && extraerIP(r.cuerpo, ConfiguracionGlobal.obtenerIPTexto) == ipPagina;
    };
    auto guardar = [&] {
        ventana.actGuardarConfiguracionExecute();
        return true;
    };

    // The first check finds a new address (and sets up the HTTP client); the rest find the same.
    const auto primera = cronometrar(comprobar);
    if (!primera) {
        std::fprintf(stderr, "the first check did not give the page's address\n");
        pararServidor(servidor);
        return 1;
    }
    // Check, GET and save take turns, so that a change of load on the machine reaches the
    // three alike.
    std::vector<double> comprobacion, descarga, guardado;
    for (int i = 0; i < o.veces; ++i) {
        const auto c = cronometrar(comprobar);
        const auto d = cronometrar(descargar);
        const auto g = cronometrar(guardar);
        if (!c || !d || !g) {
            std::fprintf(stderr, "run %d: %s\n", i,
                         !c   ? "the check did not give the page's address"
                         : !d ? "the GET did not give the page's address"
                              : "the save failed");
            pararServidor(servidor);
            return 1;
        }
        comprobacion.push_back(*c);
        descarga.push_back(*d);
        guardado.push_back(*g);
    }
    pararServidor(servidor);
    if (FicheroIni(entorno.rutas.ini)
            .leerTexto(seccion::configuracion, QStringLiteral("IP Pública")) != ipPagina) {
        std::fprintf(stderr, "the settings file does not hold the address found\n");
        return 1;
    }

    // The check's own work, run by run: what is left of a check once the GET and the save
    // that ran next to it are taken away.
    std::vector<double> propio;
    for (size_t i = 0; i < comprobacion.size(); ++i) {
        propio.push_back(comprobacion[i] - descarga[i] - guardado[i]);
    }
    std::printf("Comprobacion de la IP contra %s\n", qPrintable(url));
    std::printf("  ajustes en %s\n", qPrintable(QFileInfo(entorno.rutas.ini).absolutePath()));
    std::printf("  primera comprobacion (IP nueva)    %9.3f ms\n", *primera);
    std::printf("  %-34s %9s %9s %9s\n", qPrintable(QStringLiteral("ms, %1 veces").arg(o.veces)),
                "mediana", "min", "max");
    imprimir("comprobacion (IP igual)", resumir(comprobacion));
    imprimir("descargarPagina", resumir(descarga));
    imprimir("actGuardarConfiguracionExecute", resumir(guardado));
    imprimir("comprobacion - GET - guardado", resumir(propio));
    std::printf("  fichero de ajustes                 %9lld bytes\n",
                static_cast<long long>(QFileInfo(entorno.rutas.ini).size()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Private runtime and config folders, set before Qt starts: every save updates the
    // autostart entry, which must not be the user's own. No display is needed.
    QTemporaryDir privada;
    if (!privada.isValid() || !QDir().mkdir(privada.filePath(QStringLiteral("runtime")))) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QFile::setPermissions(privada.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(privada.filePath(QStringLiteral("runtime"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(privada.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    AplicacionPellumbra aplicacion(argc, argv);
    const auto opciones = leerOpciones(aplicacion.arguments());
    if (!opciones) {
        return 2;
    }
    QTemporaryDir dir(opciones->carpeta + QStringLiteral("/bench_comprobacion-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder in %s\n", qPrintable(opciones->carpeta));
        return 1;
    }
    return medir(*opciones, dir);
}
