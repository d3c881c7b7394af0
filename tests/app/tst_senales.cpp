// Signals the program meets in a long unattended run: bursts of SIGHUP/SIGTERM while the
// event loop is busy, and writes to a standard error that nobody reads.
#include "SenalesUnix.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Child modes of this test program. Each exits 0 when the behaviour holds.

// A burst of signals raised on the very thread that runs the event loop, while it is busy:
// the handler must never wait, and the burst must give one call, with later signals still
// heard.
int rafaga(int argc, char** argv, int senal) {
    QCoreApplication app(argc, argv);
    int llamadas = 0;
    SenalesUnix senales([&llamadas] { ++llamadas; });
    for (int i = 0; i < 20000; ++i) {
        ::raise(senal);
    }
    QElapsedTimer reloj;
    reloj.start();
    while (llamadas == 0 && reloj.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    if (llamadas != 1) {
        std::fprintf(stderr, "burst gave %d calls\n", llamadas);
        return 2;
    }
    ::raise(senal);
    reloj.restart();
    while (llamadas == 1 && reloj.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (llamadas != 2) {
        std::fprintf(stderr, "a signal after the burst gave %d calls\n", llamadas - 1);
        return 3;
    }
    return 0;
}

// Writes to standard error, which the parent made a pipe without a reader.
int escribirErrorEstandar() {
    SenalesUnix::ignorarSenalesDeEscritura();
    const char texto[] = "nadie lee esto\n";
    for (int i = 0; i < 1000; ++i) {
        if (::write(STDERR_FILENO, texto, sizeof texto - 1) < 0 && errno != EPIPE) {
            return 4;
        }
    }
    std::fprintf(stderr, "tampoco esto\n");
    std::fflush(stderr);
    return 0;
}

// Standard error of the started process: a pipe whose reading end is already closed.
void errorEstandarSinLector(QProcess& p) {
    int tubo[2];
    QCOMPARE(::pipe(tubo), 0);
    ::close(tubo[0]);
    const int escritura = tubo[1];
    p.setChildProcessModifier([escritura] { ::dup2(escritura, STDERR_FILENO); });
    QObject::connect(&p, &QProcess::started, [escritura] { ::close(escritura); });
}

} // namespace

class TstSenales : public QObject {
    Q_OBJECT
private slots:
    void rafagaDeSenales_data();
    void rafagaDeSenales();
    void errorEstandarCerrado();
    void segundaCopiaConErrorEstandarCerrado();
};

void TstSenales::rafagaDeSenales_data() {
    QTest::addColumn<QString>("senal");
    QTest::newRow("SIGHUP") << "hup";
    QTest::newRow("SIGTERM") << "term";
}

void TstSenales::rafagaDeSenales() {
    QFETCH(QString, senal);
    QProcess hijo;
    hijo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hijo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rafaga"), senal});
    QVERIFY(hijo.waitForStarted(10000));
    const bool acabado = hijo.waitForFinished(60000);
    if (!acabado) {
        hijo.kill();
        hijo.waitForFinished(5000);
    }
    QVERIFY2(acabado, "the signal handler blocked");
    QCOMPARE(hijo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(hijo.exitCode(), 0);
}

void TstSenales::errorEstandarCerrado() {
    QProcess hijo;
    errorEstandarSinLector(hijo);
    hijo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--stderr")});
    QVERIFY(hijo.waitForStarted(10000));
    QVERIFY(hijo.waitForFinished(30000));
    QCOMPARE(hijo.exitStatus(), QProcess::NormalExit); // not ended by SIGPIPE
    QCOMPARE(hijo.exitCode(), 0);
}

// The program itself: a second copy tells on standard error that one is running; with nobody
// reading it, it still ends normally.
void TstSenales::segundaCopiaConErrorEstandarCerrado() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString original = qEnvironmentVariable("PELLUMBRA_EJECUTABLE");
    QVERIFY2(QFile::exists(original), "PELLUMBRA_EJECUTABLE names no program");
    const QString programa = dir.filePath(QStringLiteral("pellumbra-publica"));
    QVERIFY(QFile::copy(original, programa));
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    entorno.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    QProcess primera;
    primera.setProcessEnvironment(entorno);
    primera.start(programa, {});
    QVERIFY(primera.waitForStarted(10000));
    const QString bloqueo = runtime + QStringLiteral("/Pellumbra pública.lock");
    for (int i = 0; i < 400 && !QFile::exists(bloqueo); ++i) {
        QTest::qWait(25);
    }
    QVERIFY(QFile::exists(bloqueo));

    QProcess segunda;
    segunda.setProcessEnvironment(entorno);
    errorEstandarSinLector(segunda);
    segunda.start(programa, {});
    QVERIFY(segunda.waitForStarted(10000));
    QVERIFY(segunda.waitForFinished(30000));
    QCOMPARE(segunda.exitStatus(), QProcess::NormalExit);
    QCOMPARE(segunda.exitCode(), 0);

    primera.terminate();
    QVERIFY(primera.waitForFinished(15000));
    QCOMPARE(primera.exitStatus(), QProcess::NormalExit);
    QCOMPARE(primera.exitCode(), 0);
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--rafaga") == 0) {
        return rafaga(argc, argv, std::strcmp(argv[2], "term") == 0 ? SIGTERM : SIGHUP);
    }
    if (argc == 2 && std::strcmp(argv[1], "--stderr") == 0) {
        return escribirErrorEstandar();
    }
    QCoreApplication app(argc, argv);
    TstSenales t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_senales.moc"
