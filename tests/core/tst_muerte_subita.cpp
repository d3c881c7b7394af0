#include "Cifrado.h"
#include "FicheroAtomico.h"
#include "FicheroIni.h"
#include "RegistroSucesos.h"

#include "AlmacenIPs.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Saves killed with SIGKILL at random moments: a forked child loops saving and reports each
// finished save on a pipe; the parent kills it 0-5 ms after its first finished save, then checks
// the file and runs the start-up cleaner, as the next start of the program would.
class TstMuerteSubita : public QObject {
    Q_OBJECT
private slots:
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }
    void ficheroIni();
    void registroSucesos();
    void almacenIPs();
    void almacenIPsConDiario();

private:
    QString ruta(const QString& nombre) const { return dir_->filePath(nombre); }
    // Forks a child running `bucle(fdEscritura)` until killed a random 0-5 ms after its first
    // report; returns
    // what the child wrote on the pipe.
    static QByteArray matarAlAzar(const std::function<void(int)>& bucle);
    // Runs the cleaner for the target and checks only the target is left; adds the removed.
    void limpiar(const QString& objetivo, int* retirados);

    std::unique_ptr<QTemporaryDir> dir_;
};

namespace {

constexpr int muertes = 1000;

void informar(int fd, const QByteArray& texto) {
    const QByteArray t = texto + '\n';
    if (::write(fd, t.constData(), size_t(t.size())) != t.size()) {
        ::_exit(3);
    }
}

// The settings version `v` (0 or 1) written as one batch of several keys.
void escribirVersion(FicheroIni& ini, int v) {
    ini.iniciarLote();
    for (int k = 0; k < 6; ++k) {
        ini.escribirTexto(QStringLiteral("Sección %1").arg(k % 2),
                          QStringLiteral("Clave %1").arg(k),
                          QStringLiteral("valor %1 de la versión %2 %3")
                              .arg(k)
                              .arg(v)
                              .arg(QString(40 * (v + 1), QChar(u'a' + k))));
    }
    ini.escribirEntero(QStringLiteral("Sección 0"), QStringLiteral("Versión"), v);
    ini.confirmarLote();
}

QByteArray leerTodo(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no se pudo leer>");
}

const QByteArray usuario = "JUAN";

void registrarVersion(AlmacenIPs& a, int v) {
    const QByteArray ip = v == 0 ? "203.0.113.1" : "198.51.100.254";
    a.registrar(usuario, "clave secreta", ip, v == 0 ? "15/12/2026" : "16/12/2026",
                v == 0 ? "10:00:00" : "23:59:59");
    a.guardar();
}

// Writes the store in its two versions, leaving version 0 on disk; gives the bytes of each.
void versionesDelAlmacen(const QString& r, QByteArray versiones[2]) {
    AlmacenIPs a(r, semillaConfiguracionPorDefecto);
    registrarVersion(a, 1);
    versiones[1] = leerTodo(r);
    registrarVersion(a, 0);
    versiones[0] = leerTodo(r);
}

} // namespace

QByteArray TstMuerteSubita::matarAlAzar(const std::function<void(int)>& bucle) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "<pipe>";
    }
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        ::close(fds[0]);
        try {
            bucle(fds[1]);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Wait for the first finished save (or the child's end), so every kill follows one; a
    // child silent for 10 s is killed and reported.
    QByteArray salida;
    char b[4096];
    for (ssize_t n = 1; !salida.contains('\n') && n > 0;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            salida += "<sin informe en 10 s>";
            break;
        }
        if ((n = ::read(fds[0], b, sizeof b)) > 0) {
            salida.append(b, n);
        }
    }
    ::usleep(useconds_t(QRandomGenerator::global()->bounded(5001)));
    ::kill(hijo, SIGKILL);
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    for (ssize_t n; (n = ::read(fds[0], b, sizeof b)) > 0;) {
        salida.append(b, n);
    }
    ::close(fds[0]);
    // A child that ended by itself failed a save (exit 2) or its pipe (exit 3).
    if (!WIFSIGNALED(estado)) {
        salida += "<terminó solo: " + QByteArray::number(WEXITSTATUS(estado)) + ">";
    }
    return salida;
}

void TstMuerteSubita::limpiar(const QString& objetivo, int* retirados) {
    *retirados += ficheroAtomico::limpiarTemporales(objetivo);
    const QStringList quedan = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(quedan == QStringList{QFileInfo(objetivo).fileName()},
             qPrintable(quedan.join(QStringLiteral(", "))));
}

// A batch of several keys alternating between two versions: the file is always exactly one
// of them, and never older than the last finished save.
void TstMuerteSubita::ficheroIni() {
    const QString r = ruta(QStringLiteral("pellumbra-publica.ini"));
    QByteArray versiones[2];
    {
        FicheroIni ini(r);
        escribirVersion(ini, 0);
        escribirVersion(ini, 1);
        versiones[1] = leerTodo(r);
        escribirVersion(ini, 0);
        versiones[0] = leerTodo(r);
    }
    QVERIFY(versiones[0] != versiones[1]);
    int terminadas = 0, retirados = 0, enVersion[2] = {0, 0};
    for (int i = 0; i < muertes; ++i) {
        const QByteArray salida = matarAlAzar([&](int fd) {
            FicheroIni ini(r);
            // Each save changes the file: it starts from the version not on disk.
            for (int v =
                     1 - ini.leerEntero(QStringLiteral("Sección 0"), QStringLiteral("Versión"), 0);
                 ; v ^= 1) {
                escribirVersion(ini, v);
                informar(fd, QByteArray::number(v));
            }
        });
        QVERIFY2(!salida.contains('<'), salida.constData());
        terminadas += int(salida.count('\n'));
        const QByteArray ahora = leerTodo(r);
        const int v = ahora == versiones[0] ? 0 : ahora == versiones[1] ? 1 : -1;
        QVERIFY2(v >= 0, qPrintable(QStringLiteral("vuelta %1, %2 bytes:\n%3")
                                        .arg(i)
                                        .arg(ahora.size())
                                        .arg(QString::fromLatin1(ahora))));
        ++enVersion[v];
        limpiar(r, &retirados);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    qInfo("settings: %d kills, %d saves finished, file left at version 0: %d, 1: %d; %d "
          "temporaries removed",
          muertes, terminadas, enVersion[0], enVersion[1], retirados);
    QVERIFY(terminadas > 0);
}

// The log appends: no line a finished save wrote is lost, the confirmed lines stay in order,
// and the file is whole lines (CRLF) except perhaps a part of a line at its end.
void TstMuerteSubita::registroSucesos() {
    const QString r = ruta(QStringLiteral("log.txt"));
    // "<date> - <time> <round> <save> fin": the date has no " - ", so two joined lines fail.
    static const QRegularExpression entera(
        QStringLiteral("^(?:(?! - ).)+ - \\S+( [AP]M)? (\\d+ \\d+) fin$"));
    QStringList confirmadas;
    qsizetype terminadas = 0;
    int retirados = 0, conMedia = 0;
    for (int i = 0; i < muertes; ++i) {
        const QByteArray salida = matarAlAzar([&](int fd) {
            RegistroSucesos log(nullptr, 20);
            log.cargarFichero(r);
            for (int n = 0;; ++n) {
                const QString m = QStringLiteral(" %1 %2").arg(i).arg(n);
                log.registrarSuceso(m + QStringLiteral(" fin"));
                log.escribirFichero(r);
                informar(fd, m.mid(1).toLatin1());
            }
        });
        QVERIFY2(!salida.contains('<'), salida.constData());
        for (const QByteArray& l : salida.split('\n')) {
            if (!l.isEmpty()) {
                confirmadas << QString::fromLatin1(l);
                ++terminadas;
            }
        }
        const QByteArray datos = leerTodo(r);
        QList<QByteArray> trozos = datos.split('\n');
        const QByteArray ultima = trozos.takeLast(); // after the last line end
        QStringList mensajes;
        for (const QByteArray& t : trozos) {
            const auto m = entera.match(QString::fromLatin1(t.chopped(t.endsWith('\r') ? 1 : 0)));
            QVERIFY2(
                t.endsWith('\r') && m.hasMatch(),
                qPrintable(
                    QStringLiteral("vuelta %1, torn line: %2").arg(i).arg(QString::fromLatin1(t))));
            mensajes << m.captured(2);
        }
        QVERIFY2(!ultima.contains('\r'), ultima.constData());
        conMedia += ultima.isEmpty() ? 0 : 1;
        // The confirmed lines still held (trims drop the oldest) are the newest ones, in order.
        qsizetype anterior = -1;
        bool dentro = false;
        for (const QString& c : std::as_const(confirmadas)) {
            const qsizetype donde = mensajes.indexOf(c);
            if (donde < 0) {
                QVERIFY2(!dentro, qPrintable(QStringLiteral("vuelta %1, lost: %2").arg(i).arg(c)));
                continue;
            }
            dentro = true;
            QVERIFY2(donde > anterior, qPrintable(c));
            anterior = donde;
        }
        QVERIFY(!confirmadas.isEmpty());
        QVERIFY2(mensajes.contains(confirmadas.constLast()),
                 qPrintable(QStringLiteral("vuelta %1, lost the newest: %2")
                                .arg(i)
                                .arg(confirmadas.constLast())));
        if (confirmadas.size() > 200) {
            confirmadas = confirmadas.mid(confirmadas.size() - 100);
        }
        limpiar(r, &retirados);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    qInfo("log: %d kills, %lld saves finished, %d times a part of a line at the end, %d "
          "temporaries removed",
          muertes, qint64(terminadas), conMedia, retirados);
}

// The IP store alternating one user's address between two values: the file is always
// exactly the old or the new content.
void TstMuerteSubita::almacenIPs() {
    const QString r = ruta(QStringLiteral("IPs.ini"));
    const std::uint32_t semilla = semillaConfiguracionPorDefecto;
    QByteArray versiones[2];
    versionesDelAlmacen(r, versiones);
    QVERIFY(versiones[0] != versiones[1]);
    int terminadas = 0, retirados = 0, enVersion[2] = {0, 0};
    for (int i = 0; i < muertes; ++i) {
        const QByteArray salida = matarAlAzar([&](int fd) {
            AlmacenIPs a(r, semilla);
            const auto u = a.buscar(usuario);
            for (int v = u && u->ip == "203.0.113.1" ? 1 : 0;; v ^= 1) {
                registrarVersion(a, v);
                informar(fd, QByteArray::number(v));
            }
        });
        QVERIFY2(!salida.contains('<'), salida.constData());
        terminadas += int(salida.count('\n'));
        const QByteArray ahora = leerTodo(r);
        const int v = ahora == versiones[0] ? 0 : ahora == versiones[1] ? 1 : -1;
        QVERIFY2(v >= 0, qPrintable(QStringLiteral("vuelta %1, %2 bytes:\n%3")
                                        .arg(i)
                                        .arg(ahora.size())
                                        .arg(QString::fromLatin1(ahora))));
        ++enVersion[v];
        limpiar(r, &retirados);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    qInfo("store: %d kills, %d writes finished, file left old: %d, new: %d; %d temporaries "
          "removed",
          muertes, terminadas, enVersion[0], enVersion[1], retirados);
    QVERIFY(terminadas > 0);
}

// The IP store with its journal: one user's address alternates, every batch is appended to
// the journal and every fifth write folds it. After a kill the file is exactly one of the two
// folded versions, and file plus journal give the last reported version or the next.
void TstMuerteSubita::almacenIPsConDiario() {
    const QString r = ruta(QStringLiteral("IPs.ini"));
    const std::uint32_t semilla = semillaConfiguracionPorDefecto;
    QByteArray versiones[2];
    versionesDelAlmacen(r, versiones);
    const QByteArray ips[2] = {"203.0.113.1", "198.51.100.254"};
    int terminadas = 0, retirados = 0, conDiario = 0;
    for (int i = 0; i < muertes; ++i) {
        const QByteArray salida = matarAlAzar([&](int fd) {
            AlmacenIPs a(r, semilla);
            a.usarDiario(true);
            const auto u = a.buscar(usuario);
            for (int v = u && u->ip == ips[0] ? 1 : 0, n = 0;; v ^= 1, ++n) {
                registrarVersion(a, v);
                if (n % 5 == 4) {
                    a.consolidar();
                }
                informar(fd, QByteArray::number(v));
            }
        });
        QVERIFY2(!salida.contains('<'), salida.constData());
        terminadas += int(salida.count('\n'));
        const QByteArray ahora = leerTodo(r);
        QVERIFY2(ahora == versiones[0] || ahora == versiones[1],
                 qPrintable(QStringLiteral("vuelta %1, %2 bytes:\n%3")
                                .arg(i)
                                .arg(ahora.size())
                                .arg(QString::fromLatin1(ahora))));
        conDiario += QFile::exists(r + QStringLiteral(".diario"));
        const int ultima = salida.trimmed().right(1).toInt();
        const auto u = AlmacenIPs(r, semilla).buscar(usuario);
        QVERIFY(u);
        QVERIFY2(u->ip == ips[ultima] || u->ip == ips[ultima ^ 1],
                 qPrintable(QStringLiteral("vuelta %1: %2 after %3")
                                .arg(i)
                                .arg(QString::fromLatin1(u->ip))
                                .arg(ultima)));
        retirados += ficheroAtomico::limpiarTemporales(r) +
                     ficheroAtomico::limpiarTemporales(r + QStringLiteral(".diario"));
        const QStringList quedan = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(quedan == QStringList{QStringLiteral("IPs.ini")} ||
                     quedan ==
                         (QStringList{QStringLiteral("IPs.ini"), QStringLiteral("IPs.ini.diario")}),
                 qPrintable(quedan.join(QStringLiteral(", "))));
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    qInfo("store with journal: %d kills, %d writes finished, journal left %d times; %d "
          "temporaries removed",
          muertes, terminadas, conDiario, retirados);
    QVERIFY(terminadas > 0);
    QVERIFY(conDiario > 0);
}

QTEST_GUILESS_MAIN(TstMuerteSubita)

#include "tst_muerte_subita.moc"
