// Cost of one check of the public IP (actObtenetIPPublicaExecute, no notifier on) against a
// page served on loopback, next to its two big parts: the plain GET of the same page and the
// save of the settings that ends every check. What is left is the check's own work.
//
// The floor: what any program must do for one check, done bare on the calling thread: a libcurl
// GET of the same page with a new handle and no options beyond the URL and a buffer for the
// body, and one atomic write (ficheroAtomico::guardar) of as many bytes as the settings file
// holds. The check's ratio to that floor is printed, run by run and of the medians.
//
// Usage: bench_comprobacion [--servidor RUTA] [--veces N] [--carpeta DIR]
//   --servidor  tests/support/servidor_http.py (default: $PELLUMBRA_SOPORTE/servidor_http.py,
//               else the one of the source tree this was built from)
//   --veces     checks, GETs and saves timed (default 100)
//   --carpeta   where the settings file goes (default the system's temporary folder); on a
//               tmpfs such as /dev/shm the save costs no disk flushes
#include "AplicacionPellumbra.h"
#include "BibliotecaDiferida.h"
#include "Configuracion.h"
#include "FicheroAtomico.h"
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

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

size_t juntarCuerpo(char* datos, size_t, size_t n, void* usuario) {
    static_cast<QByteArray*>(usuario)->append(datos, static_cast<qsizetype>(n));
    return n;
}

// The floor's GET: a new handle, the URL, the body into a buffer; nothing else.
std::optional<QByteArray> getDesnudo(const QByteArray& url) {
    CURL* c = curl_easy_init();
    if (!c) {
        return std::nullopt;
    }
    QByteArray cuerpo;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, juntarCuerpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &cuerpo);
    const CURLcode codigo = curl_easy_perform(c);
    long estado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    curl_easy_cleanup(c);
    if (codigo != CURLE_OK || estado != 200) {
        return std::nullopt;
    }
    return cuerpo;
}

// CPU time of this process so far (every thread, user and system), in ms.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Medida {
    double ms = 0;  // wall clock
    double cpu = 0; // CPU of this process in that time
};

// One run of `paso`, or nothing when it failed. The events the step posted are handled
// afterwards, outside the timing, as the event loop would between two checks.
template <typename Paso> std::optional<Medida> cronometrar(Paso paso) {
    const double cpu = cpuMs();
    QElapsedTimer reloj;
    reloj.start();
    const bool bien = paso();
    const Medida m{reloj.nsecsElapsed() / 1e6, cpuMs() - cpu};
    QCoreApplication::processEvents();
    return bien ? std::optional<Medida>(m) : std::nullopt;
}

QByteArray cargaMedia() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : "?";
}

std::vector<double> cociente(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    return r;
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
    // The floor: the bare GET, then one atomic write of the settings file's size, beside it.
    QString sinCurl;
    if (!bibliotecaCurl().abrir(&sinCurl)) {
        std::fprintf(stderr, "no libcurl: %s\n", qPrintable(sinCurl));
        pararServidor(servidor);
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const QByteArray urlBytes = url.toUtf8();
    const QString rutaSuelo = dir.filePath(QStringLiteral("suelo.ini"));
    QByteArray datosSuelo;
    auto suelo = [&] {
        const auto cuerpo = getDesnudo(urlBytes);
        if (!cuerpo || !cuerpo->contains(ipPagina.toLatin1())) {
            return false;
        }
        ficheroAtomico::guardar(rutaSuelo, datosSuelo, QStringLiteral("EErrorSuelo"),
                                QStringLiteral("No se pudo escribir"));
        return true;
    };

    // The first check finds a new address (and sets up the HTTP client); the rest find the same.
    const auto primera = cronometrar(comprobar);
    if (!primera) {
        std::fprintf(stderr, "the first check did not give the page's address\n");
        pararServidor(servidor);
        return 1;
    }
    datosSuelo = QByteArray(QFileInfo(entorno.rutas.ini).size(), 'x');
    // Check, floor, GET and save take turns (check and floor in the order A B B A), so that a
    // change of load on the machine reaches them all alike.
    const QByteArray cargaAntes = cargaMedia();
    std::vector<double> comprobacion, descarga, guardado, pisos, cpuComprobacion, cpuPisos;
    for (int i = 0; i < o.veces; ++i) {
        std::optional<Medida> c, f;
        if (i % 2 == 0) {
            c = cronometrar(comprobar);
            f = cronometrar(suelo);
        } else {
            f = cronometrar(suelo);
            c = cronometrar(comprobar);
        }
        const auto d = cronometrar(descargar);
        const auto g = cronometrar(guardar);
        if (!c || !f || !d || !g) {
            std::fprintf(stderr, "run %d: %s\n", i,
                         !c   ? "the check did not give the page's address"
                         : !f ? "the bare GET did not give the page's address"
                         : !d ? "the GET did not give the page's address"
                              : "the save failed");
            pararServidor(servidor);
            return 1;
        }
        comprobacion.push_back(c->ms);
        pisos.push_back(f->ms);
        descarga.push_back(d->ms);
        guardado.push_back(g->ms);
        cpuComprobacion.push_back(c->cpu);
        cpuPisos.push_back(f->cpu);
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
    std::printf("  carga media al empezar %s, al acabar %s\n", cargaAntes.constData(),
                cargaMedia().constData());
    std::printf("  primera comprobacion (IP nueva)    %9.3f ms\n", primera->ms);
    std::printf("  %-34s %9s %9s %9s\n", qPrintable(QStringLiteral("ms, %1 veces").arg(o.veces)),
                "mediana", "min", "max");
    imprimir("comprobacion (IP igual)", resumir(comprobacion));
    imprimir("descargarPagina", resumir(descarga));
    imprimir("actGuardarConfiguracionExecute", resumir(guardado));
    imprimir("comprobacion - GET - guardado", resumir(propio));
    imprimir("suelo: GET desnudo + escritura", resumir(pisos));
    std::printf("  fichero de ajustes                 %9lld bytes\n",
                static_cast<long long>(QFileInfo(entorno.rutas.ini).size()));
    imprimir("CPU de la comprobacion", resumir(cpuComprobacion));
    imprimir("CPU del suelo", resumir(cpuPisos));
    const Resumen r = resumir(cociente(comprobacion, pisos));
    std::printf("  razon comprobacion / suelo: %.2f de las medianas; por turno mediana %.2f "
                "(%.2f-%.2f)\n",
                resumir(comprobacion).mediana / resumir(pisos).mediana, r.mediana, r.minimo,
                r.maximo);
    const Resumen rc = resumir(cociente(cpuComprobacion, cpuPisos));
    std::printf("  razon de CPU comprobacion / suelo: %.2f de las medianas; por turno mediana "
                "%.2f (%.2f-%.2f)\n",
                resumir(cpuComprobacion).mediana / resumir(cpuPisos).mediana, rc.mediana, rc.minimo,
                rc.maximo);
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
