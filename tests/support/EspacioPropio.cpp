/*
 * Both entry points run the same steps: check that unshare exists and that a trial `unshare -m
 * true` or `unshare -n true` succeeds, and report the case as refused otherwise; build a small sh
 * script that prepares the namespace and ends in `exec "$@"`; then start this same test program
 * through that script, naming the current test function. The child gets an environment variable
 * that enEspacioPropio looks for, so the child runs the test body instead of starting another
 * child. The result holds the child's merged output and its exit code, or -1 when it crashed or
 * was killed.
 */
#include "EspacioPropio.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace soporte {

namespace {
// Set only in the child's environment; whether it is present is what counts, not its value.
const char variable[] = "PELLUMBRA_ESPACIO_PROPIO";
}

bool enEspacioPropio() {
    return qEnvironmentVariableIsSet(variable);
}

ResultadoEspacio ejecutarEnEspacioPropio(const QMap<QString, QByteArray>& ficheros) {
    ResultadoEspacio r;
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        r.rechazado = true;
        r.motivo = QStringLiteral("unshare no está instalado");
        return r;
    }
    // A trial run separates a missing right to create namespaces (refused, so the caller skips)
    // from a failing test; it gets 10 s.
    QProcess prueba;
    prueba.start(unshare, {QStringLiteral("-m"), QStringLiteral("true")});
    if (!prueba.waitForFinished(10000) || prueba.exitCode() != 0) {
        r.rechazado = true;
        r.motivo = QStringLiteral("unshare -m rechazado aquí: %1")
                       .arg(QString::fromLocal8Bit(prueba.readAllStandardError()).trimmed());
        return r;
    }

    // The copies stay in this folder until the function returns, which is after the child has
    // ended; each copy is named by its position in the map's key order (0, 1, ...), never by the
    // target path.
    QTemporaryDir dir;
    QString guion = QStringLiteral("set -e\n");
    int n = 0;
    for (auto i = ficheros.cbegin(); i != ficheros.cend(); ++i, ++n) {
        const QString copia = dir.filePath(QString::number(n));
        QFile f(copia);
        // A short write counts as failure, reported as a failed run with code -1 rather than as
        // refused.
        if (!f.open(QIODevice::WriteOnly) || f.write(i.value()) != i.value().size()) {
            r.codigo = -1;
            r.salida = "no se pudo preparar " + copia.toLocal8Bit();
            return r;
        }
        f.close();
        // With set -e, a failing mount ends the script with a nonzero code before the test runs.
        guion += QStringLiteral("mount --bind '%1' '%2'\n").arg(copia, i.key());
    }
    // exec replaces the shell with the test program, so the child's exit code is the test's own.
    guion += QStringLiteral("exec \"$@\"\n");

    // QtTest runs only the function named on its command line; with a data row it is
    // "function:tag", so only that row runs.
    QString funcion = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* etiqueta = QTest::currentDataTag()) {
        funcion += QLatin1Char(':') + QString::fromUtf8(etiqueta);
    }
    QProcess hijo;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    hijo.setProcessEnvironment(entorno);
    hijo.setProcessChannelMode(QProcess::MergedChannels);
    // After the script, the word "sh" becomes $0, and the program path and function name become $1
    // and $2, which exec "$@" runs.
    hijo.start(unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), guion,
                         QStringLiteral("sh"), QCoreApplication::applicationFilePath(), funcion});
    // On timeout the child is killed and the note goes before the gathered output; the crash exit
    // status then gives code -1.
    if (!hijo.waitForFinished(120000)) {
        hijo.kill();
        hijo.waitForFinished(5000);
        r.salida = "el proceso hijo no terminó en 120 s\n";
    }
    r.salida += hijo.readAll();
    r.codigo = hijo.exitStatus() == QProcess::NormalExit ? hijo.exitCode() : -1;
    return r;
}

ResultadoEspacio ejecutarEnRedPropia(const QString& preparacion) {
    ResultadoEspacio r;
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // ip is also searched for in the sbin folders, which a non-root PATH often lacks; the script
    // adds them to PATH for the commands in preparacion.
    const QString ip = QStandardPaths::findExecutable(
        QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                               QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (unshare.isEmpty() || ip.isEmpty()) {
        r.rechazado = true;
        r.motivo = QStringLiteral("faltan unshare o ip (iproute2)");
        return r;
    }
    QProcess prueba;
    prueba.start(unshare, {QStringLiteral("-n"), QStringLiteral("true")});
    if (!prueba.waitForFinished(10000) || prueba.exitCode() != 0) {
        r.rechazado = true;
        r.motivo = QStringLiteral("unshare -n rechazado aquí: %1")
                       .arg(QString::fromLocal8Bit(prueba.readAllStandardError()).trimmed());
        return r;
    }
    // The loopback interface starts down in a new network namespace, so it is brought up before
    // the caller's commands; with set -e, a failing preparation ends the child before the test.
    const QString guion = QStringLiteral("set -e\nPATH=\"$PATH:/usr/sbin:/sbin\"\n"
                                         "ip link set lo up\n%1\nexec \"$@\"\n")
                              .arg(preparacion);
    QString funcion = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* etiqueta = QTest::currentDataTag()) {
        funcion += QLatin1Char(':') + QString::fromUtf8(etiqueta);
    }
    QProcess hijo;
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    hijo.setProcessEnvironment(entorno);
    hijo.setProcessChannelMode(QProcess::MergedChannels);
    hijo.start(unshare, {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"), guion,
                         QStringLiteral("sh"), QCoreApplication::applicationFilePath(), funcion});
    // The limit here is 240 s, twice the limit of the mount variant.
    if (!hijo.waitForFinished(240000)) {
        hijo.kill();
        hijo.waitForFinished(5000);
        r.salida = "el proceso hijo no terminó en 240 s\n";
    }
    r.salida += hijo.readAll();
    r.codigo = hijo.exitStatus() == QProcess::NormalExit ? hijo.exitCode() : -1;
    return r;
}

} // namespace soporte
