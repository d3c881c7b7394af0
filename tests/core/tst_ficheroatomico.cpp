// The checked writer and bounded reader behind every file the program keeps.
#include "Errores.h"
#include "FicheroAtomico.h"
#include "FicheroIni.h"
#include "RegistroSucesos.h"

#include "Soporte.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString clase = QStringLiteral("EPrueba");

// Lists every entry in a folder, hidden and system ones included, skipping only "." and "..", so a
// leftover temporary file shows up in the comparisons that follow.
QStringList contenido(const QString& carpeta) {
    return QDir(carpeta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
}

// Builds the name of one of this program's temporaries for ruta: the path, then
// ficheroAtomico::sufijoTemporal, then the given tail. limpiarTemporales treats a six-character
// tail such as "AbC123" as ours and "AbC1234" as not.
QString temporalDe(const QString& ruta, const char* sufijo) {
    return ruta + QLatin1String(ficheroAtomico::sufijoTemporal) + QLatin1String(sufijo);
}

// Two versions of a file that a killed save must never mix.
QByteArray versionA() {
    // The two versions differ in both size and bytes (307200 'a' against 204800 'b' plus "fin"),
    // so any mix or truncation of them equals neither.
    return QByteArray(300 * 1024, 'a');
}
QByteArray versionB() {
    return QByteArray(200 * 1024, 'b') + "fin";
}

} // namespace

class TstFicheroAtomico : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row, so every case starts in a fresh, empty
    // folder and the contenido checks see only what that case made.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void guardaYConservaPermisos();
    void sigueEnlaces();
    void ficherosDelProgramaSoloDelUsuario();
    void protegidoContraEscritura_data();
    void protegidoContraEscritura();
    void discoLleno_data();
    void discoLleno();
    void falloSinCarpeta();

    void anadir();
    void anadirOtraVersion();
    void anadirDiscoLleno();

    void leer_data();
    void leer();
    void leerFinal();

    void limpiarTemporales();
    void sigkillNuncaRompeElFichero();

private:
    // Resolves a name inside the current case's temporary folder.
    QString ruta(const QString& nombre) const { return dir_->filePath(nombre); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TstFicheroAtomico::guardaYConservaPermisos() {
    const QString r = ruta(QStringLiteral("ajustes.ini"));
    // A umask of 022 would let a new file be 0644. The checks below expect 0600, so guardar must
    // narrow new files beyond what the umask allows. The old mask is restored at once so it does
    // not carry into other cases.
    const mode_t mascara = ::umask(022);
    ficheroAtomico::guardar(r, "uno", clase, QStringLiteral("x"));
    ::umask(mascara);
    QCOMPARE(soporte::leerBytes(r), QByteArray("uno"));
    // A new file is the user's alone, whatever the umask lets through.
    QCOMPARE(QFileInfo(r).permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(r).constData(), &st), 0);
    // Repeats the Qt permission check on the raw mode, masking with 07777 so setuid, setgid and
    // sticky bits would also show.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    // An existing file keeps the mode the user gave it.
    QVERIFY(QFile::setPermissions(r, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                         QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther));
    // The file is now 0644, and this second save must leave that mode as it is.
    ficheroAtomico::guardar(r, "dos", clase, QStringLiteral("x"));
    QCOMPARE(soporte::leerBytes(r), QByteArray("dos"));
    QCOMPARE(::stat(QFile::encodeName(r).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    // An empty byte array is a valid save: it yields a file of size 0, and no temporary file stays
    // beside it.
    ficheroAtomico::guardar(r, QByteArray(), clase, QStringLiteral("x"));
    QCOMPARE(QFileInfo(r).size(), 0);
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("ajustes.ini")});
}

// A symbolic link stays a link; its target gets the new bytes.
void TstFicheroAtomico::sigueEnlaces() {
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("real")));
    const QString destino = ruta(QStringLiteral("real/ajustes.ini"));
    const QString enlace = ruta(QStringLiteral("ajustes.ini"));
    soporte::escribirBytes(destino, "viejo");
    QVERIFY(QFile::link(destino, enlace));
    // guardar is given the link's path. The new bytes must land in the target inside "real", and
    // the folder must hold only the target afterwards.
    ficheroAtomico::guardar(enlace, "nuevo", clase, QStringLiteral("x"));
    QVERIFY(QFileInfo(enlace).isSymLink());
    QCOMPARE(soporte::leerBytes(destino), QByteArray("nuevo"));
    QCOMPARE(contenido(ruta(QStringLiteral("real"))), QStringList{QStringLiteral("ajustes.ini")});
}

// The settings file and the log hold passwords and addresses: created by the program, they are
// readable by the user alone even under a permissive umask; a file the user opened up keeps
// its mode.
void TstFicheroAtomico::ficherosDelProgramaSoloDelUsuario() {
    // A umask of 0 is the most permissive setting; both files must still come out 0600.
    const mode_t mascara = ::umask(0);
    const QString ini = ruta(QStringLiteral("pellumbra-publica.ini"));
    const QString log = ruta(QStringLiteral("log.txt"));
    FicheroIni(ini).escribirTexto(QStringLiteral("E-Mail"), QStringLiteral("Usuario"),
                                  QStringLiteral("ana"));
    RegistroSucesos::escribirLineas(log, {QStringLiteral("16/12/2026 - 06:00:00 uno")});
    ::umask(mascara);
    struct stat st {};
    for (const QString& r : {ini, log}) {
        QCOMPARE(::stat(QFile::encodeName(r).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
    // After the user widens the settings file to 0640, a later write through FicheroIni must keep
    // that mode.
    QCOMPARE(::chmod(QFile::encodeName(ini).constData(), 0640), 0);
    FicheroIni(ini).escribirTexto(QStringLiteral("E-Mail"), QStringLiteral("Usuario"),
                                  QStringLiteral("bea"));
    QCOMPARE(::stat(QFile::encodeName(ini).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

// A file the user made read-only is not replaced, not even by the superuser the tests run as
// (whom the permission bits do not stop): the write fails, the file keeps its bytes and mode,
// and no temporary file stays. An append is refused too.
void TstFicheroAtomico::protegidoContraEscritura_data() {
    QTest::addColumn<int>("modo");
    QTest::addColumn<bool>("enlace"); // reached through a symbolic link
    QTest::newRow("0444") << 0444 << false;
    QTest::newRow("0400") << 0400 << false;
    QTest::newRow("0444 tras un enlace") << 0444 << true;
}

void TstFicheroAtomico::protegidoContraEscritura() {
    QFETCH(int, modo);
    QFETCH(bool, enlace);
    const QString real = ruta(QStringLiteral("IPs.ini"));
    soporte::escribirBytes(real, "[A]\r\nNombre=A\r\n");
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), mode_t(modo)), 0);
    // The identity is taken before the attempt, so the later anadir call uses the current version.
    // Its refusal then comes from the protection, not from a stale identity.
    const auto id = ficheroAtomico::identidad(real);
    QVERIFY(id);
    QString r = real;
    if (enlace) {
        r = ruta(QStringLiteral("enlace.ini"));
        QVERIFY(QFile::link(real, r));
    }
    try {
        ficheroAtomico::guardar(r, "nuevo", clase, QStringLiteral("No se pudo guardar"));
        // Reached only if guardar did not throw.
        QFAIL("a write-protected file was replaced");
    } catch (const ErrorPellumbra& e) {
        QCOMPARE(e.clase(), clase);
        // The error text is the caller's message followed by ": " and the cause.
        QVERIFY2(e.mensaje().startsWith(QStringLiteral("No se pudo guardar: ")),
                 qPrintable(e.mensaje()));
    }
    QVERIFY(!ficheroAtomico::anadir(real, "más", *id, clase, QStringLiteral("x")));
    QCOMPARE(soporte::leerBytes(real), QByteArray("[A]\r\nNombre=A\r\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), modo);
    // With a link, the listing also holds the link, which must stay a link next to the untouched
    // file.
    QStringList esperado{QStringLiteral("IPs.ini")};
    if (enlace) {
        esperado.prepend(QStringLiteral("enlace.ini"));
    }
    QCOMPARE(contenido(dir_->path()), esperado);
}

// A write past the file-size limit fails as on a full disk: reported, the old file whole,
// no temporary file left, and the process alive (SIGXFSZ does not end it).
void TstFicheroAtomico::discoLleno_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("cabe");
    // The limit below is 4096 bytes: 16384 and 4097 exceed it, and 4096 fits exactly, so the last
    // row must succeed.
    QTest::newRow("16 KB") << 16 * 1024 << false;
    QTest::newRow("un byte de más") << 4097 << false;
    QTest::newRow("justo el límite") << 4096 << true;
}

void TstFicheroAtomico::discoLleno() {
    QFETCH(int, bytes);
    QFETCH(bool, cabe);
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, "anterior\r\n");
    const QByteArray datos(bytes, 'z');
    bool lanzado = false;
    {
        // The limit is scoped to this block, so the reads after it run without it.
        soporte::LimiteTamano limite(4096);
        try {
            ficheroAtomico::guardar(r, datos, clase, QStringLiteral("No se pudo escribir"));
        } catch (const ErrorPellumbra& e) {
            lanzado = true;
            QCOMPARE(e.clase(), clase);
            QVERIFY2(e.mensaje().startsWith(QStringLiteral("No se pudo escribir: ")),
                     qPrintable(e.mensaje()));
        }
    }
    // An exception must occur exactly when the data does not fit.
    QCOMPARE(lanzado, !cabe);
    QCOMPARE(soporte::leerBytes(r), cabe ? datos : QByteArray("anterior\r\n"));
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("log.txt")});
}

void TstFicheroAtomico::falloSinCarpeta() {
    // The folder is missing, so guardar throws and creates nothing on the way.
    const QString r = ruta(QStringLiteral("no existe/x.ini"));
    QVERIFY_THROWS_EXCEPTION(ErrorPellumbra,
                             ficheroAtomico::guardar(r, "x", clase, QStringLiteral("x")));
    QVERIFY(!QFileInfo::exists(r));
}

void TstFicheroAtomico::anadir() {
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, "uno\r\n");
    const auto id = ficheroAtomico::identidad(r);
    QVERIFY(id);
    const auto nueva = ficheroAtomico::anadir(r, "dos\r\n", *id, clase, QStringLiteral("x"));
    QVERIFY(nueva);
    QCOMPARE(soporte::leerBytes(r), QByteArray("uno\r\ndos\r\n"));
    // 5 bytes of "uno\r\n" plus 5 of "dos\r\n" gives a size of 10.
    QCOMPARE(nueva->tamano, 10);
    // The returned identity equals a fresh one, so it can be handed straight to the next append.
    QCOMPARE(ficheroAtomico::identidad(r), nueva);
    // The identity it returned serves the next append.
    QVERIFY(ficheroAtomico::anadir(r, "tres\r\n", *nueva, clase, QStringLiteral("x")));
    QCOMPARE(soporte::leerBytes(r), QByteArray("uno\r\ndos\r\ntres\r\n"));
}

// A file that is not the version the caller knows (replaced, changed, gone) is left alone.
void TstFicheroAtomico::anadirOtraVersion() {
    const QString r = ruta(QStringLiteral("log.txt"));
    soporte::escribirBytes(r, "uno\r\n");
    const auto id = ficheroAtomico::identidad(r);
    QVERIFY(id);
    // Replacing the file makes id stale, so the append below must refuse.
    ficheroAtomico::guardar(r, "otro\r\n", clase, QStringLiteral("x")); // another inode
    QVERIFY(!ficheroAtomico::anadir(r, "dos\r\n", *id, clase, QStringLiteral("x")));
    QCOMPARE(soporte::leerBytes(r), QByteArray("otro\r\n"));
    QVERIFY(QFile::remove(r));
    // With the file gone, anadir reports failure without creating it.
    QVERIFY(!ficheroAtomico::anadir(r, "dos\r\n", *id, clase, QStringLiteral("x")));
    QVERIFY(!QFileInfo::exists(r));
}

// A failed append takes back what it wrote: the file holds exactly what it held before.
void TstFicheroAtomico::anadirDiscoLleno() {
    const QString r = ruta(QStringLiteral("log.txt"));
    // The file holds 3002 bytes; adding 5000 would reach 8002, past the 4096 limit. The part that
    // fits must be taken back.
    const QByteArray antes = QByteArray(3000, 'l') + "\r\n";
    soporte::escribirBytes(r, antes);
    const auto id = ficheroAtomico::identidad(r);
    QVERIFY(id);
    bool lanzado = false;
    {
        soporte::LimiteTamano limite(4096);
        try {
            ficheroAtomico::anadir(r, QByteArray(5000, 'n'), *id, clase, QStringLiteral("x"));
        } catch (const ErrorPellumbra& e) {
            lanzado = true;
            QCOMPARE(e.clase(), clase);
        }
    }
    QVERIFY(lanzado);
    QCOMPARE(soporte::leerBytes(r), antes);
}

void TstFicheroAtomico::leer_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("legible");
    QTest::addColumn<bool>("conError");
    QTest::newRow("fichero") << "fichero" << true << false;
    QTest::newRow("vacío") << "vacio" << true << false;
    QTest::newRow("no existe") << "falta" << false << false;
    QTest::newRow("FIFO") << "fifo" << false << true;
    QTest::newRow("enlace a /dev/zero") << "zero" << false << true;
    QTest::newRow("carpeta") << "carpeta" << false << true;
    // Holds 6 bytes, one past the bound of 5 passed to leer.
    QTest::newRow("demasiado grande") << "grande" << false << true;
}

void TstFicheroAtomico::leer() {
    QFETCH(QString, caso);
    QFETCH(bool, legible);
    QFETCH(bool, conError);
    const QString r = ruta(QStringLiteral("f"));
    if (caso == QLatin1String("fichero")) {
        soporte::escribirBytes(r, "12345");
    } else if (caso == QLatin1String("vacio")) {
        soporte::escribirBytes(r, QByteArray());
    } else if (caso == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(r).constData(), 0600), 0);
    } else if (caso == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), r));
    } else if (caso == QLatin1String("carpeta")) {
        QVERIFY(QDir().mkdir(r));
    } else if (caso == QLatin1String("grande")) {
        soporte::escribirBytes(r, "123456");
    }
    // The error string is preset so the check can tell it was touched. On success or a missing
    // file, leer must leave it empty; on failure it must hold a message naming the path.
    QString error = QStringLiteral("sin tocar");
    // Reads at most 5 bytes. A FIFO, a device reached through a link, a folder, or a longer file
    // yields no content and an error.
    const auto c = ficheroAtomico::leer(r, 5, &error);
    QCOMPARE(bool(c), legible);
    QCOMPARE(!error.isEmpty(), conError);
    if (conError) {
        QVERIFY2(error.contains(r), qPrintable(error));
    }
    if (c) {
        QCOMPARE(c->datos, soporte::leerBytes(r));
        // The identity read along with the data must match one taken separately from the same
        // file.
        QCOMPARE(c->identidad, ficheroAtomico::identidad(r));
        QVERIFY(!c->cortado);
    }
}

void TstFicheroAtomico::leerFinal() {
    const QString r = ruta(QStringLiteral("f"));
    soporte::escribirBytes(r, "0123456789");
    // With a bound of 4, only the last four bytes of ten come back and cortado is set. A bound
    // equal to the size returns everything, uncut.
    auto c = ficheroAtomico::leerFinal(r, 4);
    QVERIFY(c);
    QCOMPARE(c->datos, QByteArray("6789"));
    QVERIFY(c->cortado);
    c = ficheroAtomico::leerFinal(r, 10);
    QVERIFY(c);
    QCOMPARE(c->datos, QByteArray("0123456789"));
    QVERIFY(!c->cortado);
    QVERIFY(QFile::remove(r));
    QCOMPARE(::mkfifo(QFile::encodeName(r).constData(), 0600), 0);
    QString error;
    // leerFinal refuses a FIFO just as leer does, and reports why.
    QVERIFY(!ficheroAtomico::leerFinal(r, 4, &error));
    QVERIFY(!error.isEmpty());
}

// Only this program's stale temporaries beside the file go; one that a save holds stays.
void TstFicheroAtomico::limpiarTemporales() {
    const QString r = ruta(QStringLiteral("ajustes.ini"));
    soporte::escribirBytes(r, "vivo");
    // Two temporaries of ours, both stale: these are the only ones expected to go.
    const QStringList viejos{temporalDe(r, "AbC123"), temporalDe(r, "zzzzzz")};
    for (const QString& v : viejos) {
        soporte::escribirBytes(v, "a medias");
    }
    // A name of another writer's shape, another file's temporary, a tail one character too long,
    // and an unrelated file: none may be removed.
    const QStringList ajenos{
        ruta(QStringLiteral("ajustes.ini.AbC123")),            // another writer's
        temporalDe(ruta(QStringLiteral("log.txt")), "AbC123"), // another file's
        temporalDe(r, "AbC1234"),                              // not our shape
        ruta(QStringLiteral("otro.ini")),
    };
    for (const QString& a : ajenos) {
        soporte::escribirBytes(a, "ajeno");
    }
    const QString enlace = temporalDe(r, "enlace");
    QVERIFY(QFile::link(r, enlace)); // a link is never ours
    const QString enUso = temporalDe(r, "enuso1");
    soporte::escribirBytes(enUso, "guardando");
    // An exclusive flock on this temporary stands for a save still writing it; limpiarTemporales
    // must skip it. That leaves a count of 2.
    const int fd = ::open(QFile::encodeName(enUso).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);

    QCOMPARE(ficheroAtomico::limpiarTemporales(r), 2);
    ::close(fd);
    for (const QString& v : viejos) {
        QVERIFY2(!QFileInfo::exists(v), qPrintable(v));
    }
    // Everything other than the stale pair is still present, and the kept file's bytes are
    // unchanged.
    for (const QString& a : ajenos + QStringList{enlace, enUso, r}) {
        QVERIFY2(QFileInfo::exists(a) || QFileInfo(a).isSymLink(), qPrintable(a));
    }
    QCOMPARE(soporte::leerBytes(r), QByteArray("vivo"));
    // Released, the last one is stale too.
    QCOMPARE(ficheroAtomico::limpiarTemporales(r), 1);
}

// A save killed at any moment leaves the old or the new file; the temporaries it leaves are
// cleared afterwards.
void TstFicheroAtomico::sigkillNuncaRompeElFichero() {
    const QString r = ruta(QStringLiteral("ajustes.ini"));
    soporte::escribirBytes(r, versionA());
    int vistosA = 0;
    int vistosB = 0;
    for (int i = 0; i < 25; ++i) {
        QProcess hijo;
        // Starts this same test binary in the "--guardar" mode that main handles before QTest
        // runs.
        hijo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--guardar"), r});
        QVERIFY(hijo.waitForStarted(10000));
        // Waits for the line the child prints after its first finished save, so every kill lands
        // while the child is already looping over saves.
        QVERIFY(hijo.waitForReadyRead(30000)); // its first save is done
        // A random pause of 0 to 39 ms spreads the kills over different points of a save.
        QTest::qSleep(int(QRandomGenerator::global()->bounded(40)));
        hijo.kill();
        QVERIFY(hijo.waitForFinished(10000));
        const QByteArray ahora = soporte::leerBytes(r);
        QVERIFY2(ahora == versionA() || ahora == versionB(),
                 qPrintable(QStringLiteral("torn file of %1 bytes").arg(ahora.size())));
        (ahora == versionA() ? vistosA : vistosB)++;
    }
    // The counts are only logged; a run may see only one of the two versions without failing.
    qInfo("versions seen: A %d, B %d", vistosA, vistosB);
    // Killed saves may leave temporaries. Cleaning must remove them all, leaving the file alone in
    // the folder.
    ficheroAtomico::limpiarTemporales(r);
    QCOMPARE(contenido(dir_->path()), QStringList{QStringLiteral("ajustes.ini")});
}

// "--guardar PATH" saves the two versions in turn until killed.
int main(int argc, char** argv) {
    // Checked before QCoreApplication is made, so the child never reaches QTest and simply saves
    // until it is killed.
    if (argc == 3 && qstrcmp(argv[1], "--guardar") == 0) {
        const QString r = QFile::decodeName(argv[2]);
        for (unsigned i = 0;; ++i) {
            // The saves alternate: i = 0 writes versionB, i = 1 writes versionA, and so on, so
            // every save changes the file's content.
            ficheroAtomico::guardar(r, i % 2 ? versionA() : versionB(), clase, QStringLiteral("x"));
            // Signals once, after the first save completes, and flushes so the parent's
            // waitForReadyRead sees it while the loop goes on.
            if (i == 0) {
                std::fputs("1\n", stdout);
                std::fflush(stdout);
            }
        }
    }
    QCoreApplication app(argc, argv);
    TstFicheroAtomico t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ficheroatomico.moc"
