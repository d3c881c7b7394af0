// A long unattended run: the real program, hidden, checks a local page on a 10-second timer
// for --minutos minutes while the page's address changes every --cambio seconds; each change
// is mailed to a local SMTP server, stored in a private MariaDB server and pushed to a second
// copy of the program acting as IP server. Both copies' resident memory, open descriptors,
// threads and CPU time are sampled; at the end the mails, the table row, the server's store
// and both logs are checked against the changes made.
#include "AlmacenIPs.h"
#include "Cifrado.h"
#include "Configuracion.h"
#include "FicheroIni.h"
#include "ServidorMariaDB.h"
#include "ServidorPrueba.h"
#include "ServidorSMTP.h"
#include "Soporte.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Opciones {
    QString programa;
    int minutos = 30;
    int intervalo = 10; // the program's check interval, seconds
    int cambio = 30;    // a new address on the page every so many seconds
    int muestra = 10;   // seconds between samples
};

struct Muestra {
    double segundo = 0;
    long rssKB = 0;
    long hwmKB = 0;
    int descriptores = 0;
    int hilos = 0;
    double cpuS = 0;
};

long campoStatus(const QByteArray& status, const char* nombre) {
    for (const QByteArray& l : status.split('\n')) {
        if (l.startsWith(nombre)) {
            return l.mid(static_cast<int>(std::strlen(nombre)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
        }
    }
    return -1;
}

// One sample of a process from /proc; false once it is gone.
bool muestrear(qint64 pid, double segundo, Muestra* m) {
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    QFile status(base + QStringLiteral("status"));
    QFile stat(base + QStringLiteral("stat"));
    if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray s = status.readAll();
    m->segundo = segundo;
    m->rssKB = campoStatus(s, "VmRSS:");
    m->hwmKB = campoStatus(s, "VmHWM:");
    m->hilos = static_cast<int>(campoStatus(s, "Threads:"));
    m->descriptores = static_cast<int>(QDir(base + QStringLiteral("fd"))
                                           .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                           .size());
    // Fields 14 and 15 (utime, stime), counted after the command's closing parenthesis.
    const QByteArray st = stat.readAll();
    const QList<QByteArray> campos = st.mid(st.lastIndexOf(')') + 2).split(' ');
    m->cpuS = (campos.value(11).toDouble() + campos.value(12).toDouble()) /
              static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

quint16 puertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// A copy of the program in a folder of its own, output to a file (a pipe nobody drains
// could fill during a long run).
class Copia {
public:
    // Makes the runtime folder owner-only, since XDG_RUNTIME_DIR will point at it. Copies the
    // program into the folder so each copy has an executable path of its own, from which ini()
    // derives its settings file.
    Copia(const QString& programa, const QString& carpeta) : carpeta_(carpeta) {
        QDir().mkpath(carpeta_ + QStringLiteral("/runtime"));
        QFile::setPermissions(carpeta_ + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        programa_ = carpeta_ + QStringLiteral("/pellumbra-publica");
        QFile::copy(programa, programa_);
    }
    // Stops the process on every way out of main, early returns included, so no copy outlives the
    // run.
    ~Copia() { parar(); }

    // The settings file is located from this copy's executable path. main writes it before
    // arrancar so the program reads it when it starts.
    FicheroIni ini() const { return FicheroIni(RutasPrograma::para(programa_).ini); }
    QString ruta(const QString& nombre) const { return carpeta_ + '/' + nombre; }
    qint64 pid() const { return proceso_.processId(); }
    bool enMarcha() const { return proceso_.state() == QProcess::Running; }

    // The offscreen platform lets the program run without a display. The XDG variables point
    // runtime and config into the copy's folder, so the two copies do not share state. Returns
    // false when the process has not started within 10 s.
    bool arrancar() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), carpeta_ + QStringLiteral("/runtime"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), carpeta_ + QStringLiteral("/config"));
        proceso_.setProcessEnvironment(e);
        proceso_.setStandardOutputFile(ruta(QStringLiteral("salida.txt")));
        // stdout truncates salida.txt and stderr is opened in append mode on the same file, so
        // both streams end up in one file without one erasing the other.
        proceso_.setStandardErrorFile(ruta(QStringLiteral("salida.txt")), QIODevice::Append);
        proceso_.start(programa_, {});
        return proceso_.waitForStarted(10000);
    }
    // SIGTERM; the exit code, or -1 when it had to be killed.
    int parar() {
        // Already stopped, or never started: report the last exit. A crash gives -1, just as a
        // kill does.
        if (proceso_.state() == QProcess::NotRunning) {
            return proceso_.exitStatus() == QProcess::NormalExit ? proceso_.exitCode() : -1;
        }
        // SIGTERM gets 15 s for a clean exit before SIGKILL. A killed copy always reports -1, so a
        // hang on shutdown shows as a bad exit code in main's final check.
        proceso_.terminate();
        if (!proceso_.waitForFinished(15000)) {
            proceso_.kill();
            proceso_.waitForFinished(5000);
            return -1;
        }
        return proceso_.exitStatus() == QProcess::NormalExit ? proceso_.exitCode() : -1;
    }

private:
    QString carpeta_;
    QString programa_;
    QProcess proceso_;
};

// A connection accepted within 500 ms is the only sign used that the IP server copy is ready.
bool escucha(quint16 puerto) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, puerto);
    return s.waitForConnected(500);
}

void escribirPagina(const QString& ruta, const QString& ip) {
    soporte::escribirBytes(ruta, "Su IP: " + ip.toLatin1());
}

QString direccion(int n) {
    return QStringLiteral("198.51.%1.%2").arg(100 + n / 250).arg(n % 250 + 1);
}

// Counts non-overlapping matches, resuming after the end of each one: "aaaa" holds "aa" twice, not
// three times.
int contar(const QByteArray& texto, const QByteArray& que) {
    int n = 0;
    for (qsizetype i = texto.indexOf(que); i >= 0; i = texto.indexOf(que, i + que.size())) {
        ++n;
    }
    return n;
}

// Sample rows: one line per minute (the last sample of that minute).
void imprimirSerie(const char* nombre, const std::vector<Muestra>& serie, int muestra) {
    std::printf("\n%s\n  %6s %10s %10s %5s %6s %9s\n", nombre, "min", "VmRSS kB", "VmHWM kB", "fds",
                "hilos", "CPU s");
    // Samples per minute, kept at 1 or more so a sample interval over 60 s still prints every row.
    // With --muestra 10 this is 6, so rows 0, 5, 11, 17, ... and the last row are printed.
    const size_t porMinuto = static_cast<size_t>(std::max(1, 60 / muestra));
    for (size_t i = 0; i < serie.size(); ++i) {
        if (i == 0 || (i + 1) % porMinuto == 0 || i + 1 == serie.size()) {
            const Muestra& m = serie[i];
            std::printf("  %6.1f %10ld %10ld %5d %6d %9.2f\n", m.segundo / 60, m.rssKB, m.hwmKB,
                        m.descriptores, m.hilos, m.cpuS);
        }
    }
}

// Growth after the warm-up: the samples from minute 3 on against the last five minutes.
void imprimirCrecimiento(const char* nombre, const std::vector<Muestra>& serie) {
    // Only samples from second 180 on count, so start-up allocation is not reported as growth.
    std::vector<Muestra> tras;
    for (const Muestra& m : serie) {
        if (m.segundo >= 180) {
            tras.push_back(m);
        }
    }
    if (tras.size() < 2) {
        std::printf("%s: run too short for a growth figure (needs more than 3 minutes)\n", nombre);
        return;
    }
    // The end window runs from 300 s before the last kept sample. rssFinMax, the highest RSS in
    // that window, is compared with the first kept sample.
    const double fin = tras.back().segundo;
    long rssIni = tras.front().rssKB, rssMin = rssIni, rssMax = rssIni, rssFinMax = 0;
    int fdMin = tras.front().descriptores, fdMax = fdMin, hilosMax = 0;
    for (const Muestra& m : tras) {
        rssMin = std::min(rssMin, m.rssKB);
        rssMax = std::max(rssMax, m.rssKB);
        fdMin = std::min(fdMin, m.descriptores);
        fdMax = std::max(fdMax, m.descriptores);
        hilosMax = std::max(hilosMax, m.hilos);
        if (m.segundo >= fin - 300) {
            rssFinMax = std::max(rssFinMax, m.rssKB);
        }
    }
    // CPU time comes from the last sample of the whole series, warm-up included, not from the kept
    // part.
    std::printf("%s, minute 3 to the end: VmRSS %ld kB at minute 3, %ld-%ld kB, highest in the "
                "last 5 minutes %ld kB (%+ld kB); descriptors %d-%d; threads at most %d; "
                "CPU %.2f s in all\n",
                nombre, rssIni, rssMin, rssMax, rssFinMax, rssFinMax - rssIni, fdMin, fdMax,
                hilosMax, serie.back().cpuS);
}

Opciones leerOpciones(const QStringList& a) {
    Opciones o;
    // Reads name-value pairs from index 1. An unknown name exits with code 2, and a trailing name
    // without a value is ignored. intervalo has no flag, so it stays 10.
    for (int i = 1; i + 1 < a.size(); i += 2) {
        const QString& n = a[i];
        if (n == QStringLiteral("--programa")) {
            o.programa = a[i + 1];
        } else if (n == QStringLiteral("--minutos")) {
            o.minutos = a[i + 1].toInt();
        } else if (n == QStringLiteral("--cambio")) {
            o.cambio = a[i + 1].toInt();
        } else if (n == QStringLiteral("--muestra")) {
            o.muestra = a[i + 1].toInt();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(n));
            std::exit(2);
        }
    }
    // With no --programa, the program is looked for in a bin folder beside this binary's folder.
    if (o.programa.isEmpty()) {
        o.programa =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/pellumbra-publica");
    }
    // A change faster than the check interval could come and go between two checks. The final
    // checks expect every address to be logged and mailed, so such runs are refused.
    if (o.minutos < 1 || o.cambio < o.intervalo || o.muestra < 1) {
        std::fprintf(stderr, "--minutos >= 1, --cambio >= %d and --muestra >= 1\n", o.intervalo);
        std::exit(2);
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Opciones o = leerOpciones(app.arguments());
    // In seconds: the run's length plus ten minutes for the final wait and shutdown.
    const int vida = o.minutos * 60 + 600; // the test servers end by themselves after this
    QTemporaryDir dir;
    const QString pagina = dir.filePath(QStringLiteral("ip.html"));
    int cambios = 0;
    // Address 0 is on the page before anything starts. That is why every total below expects
    // cambios + 1.
    escribirPagina(pagina, direccion(cambios));

    ServidorPrueba http(QStringList{QStringLiteral("--carpeta"), dir.path(),
                                    QStringLiteral("--vida"), QString::number(vida)});
    ServidorSMTP::Opciones so;
    so.usuario = QStringLiteral("buzon");
    so.contrasena = QStringLiteral("clave smtp");
    so.vida = vida;
    ServidorSMTP smtp(so);
    ServidorMariaDB bd;
    if (!http.enMarcha() || !smtp.enMarcha() || !bd.enMarcha()) {
        std::fprintf(stderr, "servers: http %s / smtp %s / mariadb %s\n", qPrintable(http.error()),
                     qPrintable(smtp.error()), qPrintable(bd.error()));
        return 1;
    }
    // The ANA row starts with a password encrypted with the default database seed, written as a
    // hex literal. Its IPACTUAL is what enBD reads back at the end.
    bd.crearTablaIP();
    bd.sql("INSERT INTO ip (USUARIO, CONTRASENA, FECHAALTA) VALUES ('ANA', X'" +
           cifrarBytes("secreta", semillaBDPorDefecto).toHex() + "', NOW())");

    // The IP server copy.
    Copia servidor(o.programa, dir.filePath(QStringLiteral("servidor")));
    quint16 puerto = 0;
    // At most three attempts. Each one stops the copy, takes a new port, rewrites the settings and
    // starts again. The loop ends early once the port answers, because a port from puertoLibre can
    // be taken before the copy binds it.
    for (int intento = 0; intento < 3 && (puerto == 0 || !escucha(puerto)); ++intento) {
        servidor.parar();
        puerto = puertoLibre();
        FicheroIni ini = servidor.ini();
        ini.iniciarLote();
        ini.escribirBooleano(seccion::servidorIPs, QStringLiteral("Hacer este PC servidor de IPs"),
                             true);
        ini.escribirEntero(seccion::servidorIPs, QStringLiteral("Puerto"), puerto);
        ini.escribirBooleano(seccion::configuracion, QStringLiteral("Ocultar al iniciar"), true);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.confirmarLote();
        if (!servidor.arrancar()) {
            std::fprintf(stderr, "the IP server copy does not start\n");
            return 1;
        }
        // Polls every 100 ms for up to 15 s for the copy to listen.
        const QDeadlineTimer plazo(15000);
        while (!escucha(puerto) && !plazo.hasExpired()) {
            QThread::msleep(100);
        }
    }
    if (!escucha(puerto)) {
        std::fprintf(stderr, "the IP server copy does not listen on %d\n", int(puerto));
        return 1;
    }

    // The copy under watch: every notifier on, the log file on.
    Copia cliente(o.programa, dir.filePath(QStringLiteral("cliente")));
    {
        // Every secret in the client's settings is encrypted with the default configuration seed,
        // the same seed enAlmacen uses to read the server's store.
        const std::uint32_t semilla = semillaConfiguracionPorDefecto;
        FicheroIni ini = cliente.ini();
        ini.iniciarLote();
        const QString& c = seccion::configuracion;
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Web"),
                          http.url(QStringLiteral("/pagina?f=ip.html")));
        ini.escribirTexto(seccion::obtenerIP, QStringLiteral("Texto a buscar"),
                          QStringLiteral("Su IP: -"));
        ini.escribirReal(c, QStringLiteral("Intervalo de comprobación"), o.intervalo);
        ini.escribirBooleano(c, QStringLiteral("Ocultar al iniciar"), true);
        ini.escribirBooleano(seccion::log, QStringLiteral("Guardar en fichero"), true);
        ini.escribirBooleano(c, QStringLiteral("Enviar E-Mail"), true);
        ini.escribirBooleano(c, QStringLiteral("Guardar IP en Servidor BD"), true);
        ini.escribirBooleano(c, QStringLiteral("Guardar IP en PC Remoto"), true);

        const QString& e = seccion::email;
        ini.escribirTexto(e, QStringLiteral("Servidor"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(e, QStringLiteral("Puerto"), smtp.puerto());
        ini.escribirTexto(e, QStringLiteral("Usuario"), so.usuario);
        ini.escribirCifrado(e, QStringLiteral("Contraseña"), so.contrasena, semilla);
        ini.escribirBooleano(e, QStringLiteral("Autenticación"), true);
        ini.escribirTexto(e, QStringLiteral("E-Mail origen"), QStringLiteral("pc@ejemplo.org"));
        ini.escribirTexto(e, QStringLiteral("E-Mail destinatario"),
                          QStringLiteral("yo@ejemplo.org"));
        // correosConIP only counts subjects that begin with "IP 198.51.", so the end check needs
        // this subject to carry the address.
        ini.escribirTexto(e, QStringLiteral("Asunto"), QStringLiteral("IP <<<IP>>>"));

        const QString& b = seccion::clienteBD;
        ini.escribirTexto(b, QStringLiteral("Servidor"), ServidorMariaDB::host());
        ini.escribirEntero(b, QStringLiteral("Puerto"), bd.puerto());
        ini.escribirTexto(b, QStringLiteral("Usuario conexión"), ServidorMariaDB::usuario());
        ini.escribirCifrado(b, QStringLiteral("Contraseña conexión"), ServidorMariaDB::contrasena(),
                            semilla);
        ini.escribirTexto(b, QStringLiteral("BD"), ServidorMariaDB::baseDatos());
        ini.escribirTexto(b, QStringLiteral("Tabla"), QStringLiteral("ip"));
        ini.escribirTexto(b, QStringLiteral("Usuario"), QStringLiteral("ana"));
        ini.escribirCifrado(b, QStringLiteral("Contraseña"), QStringLiteral("secreta"), semilla);
        ini.escribirTexto(b, QStringLiteral("Protocolo"), QStringLiteral("mysql-4.1"));

        const QString& s = seccion::servidorIPs;
        ini.escribirTexto(s, QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
        ini.escribirEntero(s, QStringLiteral("Puerto"), puerto);
        ini.escribirTexto(s, QStringLiteral("Usuario"), QStringLiteral("ANA"));
        ini.escribirCifrado(s, QStringLiteral("Contraseña"), QStringLiteral("s3creta"), semilla);
        ini.confirmarLote();
    }
    if (!cliente.arrancar()) {
        std::fprintf(stderr, "the program does not start\n");
        return 1;
    }

    // The load average is printed because the timings and CPU figures depend on what else the
    // machine is doing.
    std::printf("%d minutes, check every %d s, a new address every %d s, a sample every %d s; "
                "load average at the start: %s",
                o.minutos, o.intervalo, o.cambio, o.muestra,
                soporte::leerBytes(QStringLiteral("/proc/loadavg")).constData());
    std::fflush(stdout);

    std::vector<Muestra> serieCliente, serieServidor;
    QElapsedTimer reloj;
    reloj.start();
    const qint64 total = qint64(o.minutos) * 60 * 1000;
    qint64 proximaMuestra = 0;
    // The first change comes one period in. Both schedules advance by a fixed step from their
    // previous deadline, not from now, so a slow loop pass does not shift later changes or
    // samples.
    qint64 proximoCambio = qint64(o.cambio) * 1000;
    bool vivos = true;
    while (reloj.elapsed() < total && vivos) {
        const qint64 ahora = reloj.elapsed();
        if (ahora >= proximoCambio) {
            escribirPagina(pagina, direccion(++cambios));
            proximoCambio += qint64(o.cambio) * 1000;
        }
        if (ahora >= proximaMuestra) {
            Muestra mc, ms;
            // If either copy's /proc entry is gone, the loop ends. The && skips sampling the
            // server when the client is gone, and neither sample of that round is stored.
            vivos = muestrear(cliente.pid(), ahora / 1000.0, &mc) &&
                    muestrear(servidor.pid(), ahora / 1000.0, &ms);
            if (vivos) {
                serieCliente.push_back(mc);
                serieServidor.push_back(ms);
            }
            proximaMuestra += qint64(o.muestra) * 1000;
        }
        // Each pass handles pending events for up to 100 ms, then sleeps 200 ms, so changes and
        // samples can be taken up to about 300 ms late.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(200);
    }
    if (!vivos) {
        std::fprintf(stderr, "a copy ended by itself after %.1f s; its output:\n%s\n%s\n",
                     reloj.elapsed() / 1000.0,
                     soporte::leerBytes(cliente.ruta(QStringLiteral("salida.txt"))).constData(),
                     soporte::leerBytes(servidor.ruta(QStringLiteral("salida.txt"))).constData());
        return 1;
    }
    // One more interval and a bit, so the last address reaches every notifier.
    const QString ultima = direccion(cambios);
    // One check interval plus 30 s for the last address to reach the mail, the table and the IP
    // server.
    const QDeadlineTimer plazo((o.intervalo + 30) * 1000);
    auto enBD = [&] {
        const auto f = bd.sql("SELECT IPACTUAL FROM ip WHERE USUARIO = 'ANA'");
        // The row must exist and its IPACTUAL must equal the last address. A NULL value compares
        // unequal.
        return !f.isEmpty() && f[0].value(0) == std::optional<QByteArray>(ultima.toLatin1());
    };
    auto enAlmacen = [&] {
        // The store is opened again on each call, and any exception while reading counts as "not
        // there yet", so the wait loop keeps polling.
        AlmacenIPs almacen(servidor.ruta(QStringLiteral("IPs.ini")),
                           semillaConfiguracionPorDefecto);
        try {
            const auto u = almacen.buscar("ANA");
            return u && u->ip == ultima.toLatin1();
        } catch (const std::exception&) {
            return false;
        }
    };
    auto correosConIP = [&] {
        int n = 0;
        // Adds 1 for each mail whose subject starts with the address prefix (the bool converts to
        // 0 or 1).
        for (const QJsonObject& m : smtp.mensajes()) {
            n += m.value(QStringLiteral("asunto"))
                     .toString()
                     .startsWith(QStringLiteral("IP 198.51."));
        }
        return n;
    };
    // Polls every 500 ms until the table, the store and one mail per address all agree, or the
    // deadline passes. A timeout is not reported here; the checks below show which part is
    // missing.
    while (!plazo.hasExpired() && !(enBD() && enAlmacen() && correosConIP() == cambios + 1)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(500);
    }
    // Exit codes come from parar: 0 only for a clean exit after SIGTERM, -1 when killed or
    // crashed.
    const int salidaCliente = cliente.parar();
    const int salidaServidor = servidor.parar();

    imprimirSerie("Program with every notifier on", serieCliente, o.muestra);
    imprimirSerie("IP server copy", serieServidor, o.muestra);
    std::printf("\n");
    imprimirCrecimiento("Program", serieCliente);
    imprimirCrecimiento("IP server copy", serieServidor);

    // What the run produced.
    const QByteArray log = soporte::leerBytes(cliente.ruta(QStringLiteral("log.txt")));
    // Markers counted in the client's log: one per check, one per announced change, and lines
    // containing " Error".
    const int comprobaciones = contar(log, " Obteniendo IP p");
    const int cambiosVistos = contar(log, " La IP p\xFA"
                                          "blica ha cambiado, la nueva es: ");
    const int errores = contar(log, " Error");
    const qsizetype correos = smtp.mensajes().size();
    const int correosBien = correosConIP();
    const bool almacenBien = enAlmacen();
    const bool bdBien = enBD();
    std::printf("\nAddresses put on the page: %d (the first one included)\n", cambios + 1);
    std::printf("Checks logged: %d; changes logged: %d; error lines: %d\n", comprobaciones,
                cambiosVistos, errores);
    // The event log is kept in memory too (up to its bound), so it accounts for slow growth.
    std::printf("Event log files at the end: program %lld bytes, IP server copy %lld bytes\n",
                static_cast<long long>(log.size()),
                static_cast<long long>(QFileInfo(servidor.ruta(QStringLiteral("log.txt"))).size()));
    std::printf("Mails received: %lld (%d with an address in the subject)\n",
                static_cast<long long>(correos), correosBien);
    std::printf("Table row holds the last address %s: %s; IP server store: %s\n",
                qPrintable(ultima), bdBien ? "yes" : "NO", almacenBien ? "yes" : "NO");
    std::printf("Exit codes after SIGTERM: program %d, IP server copy %d\n", salidaCliente,
                salidaServidor);
    const QByteArray carga = soporte::leerBytes(QStringLiteral("/proc/loadavg"));
    std::printf("Load average at the end: %s", carga.constData());

    // Passes only if both stores hold the last address, and both copies exit 0. Every address, the
    // first one included, must be logged once as a change and arrive once as a mail, and no error
    // lines may appear.
    const bool bien = bdBien && almacenBien && salidaCliente == 0 && salidaServidor == 0 &&
                      cambiosVistos == cambios + 1 && correosBien == cambios + 1 && errores == 0;
    if (!bien) {
        std::printf("FAILED: the run did not deliver every change to every notifier cleanly\n");
        std::printf("program output:\n%s\n",
                    soporte::leerBytes(cliente.ruta(QStringLiteral("salida.txt"))).constData());
        return 1;
    }
    return 0;
}
