#include "FicheroAtomico.h"

#include "Errores.h"
#include "MotivoSistema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ficheroAtomico {

namespace {

QString textoErrno(int e) {
    return motivoSistema(e);
}

// Past a file-size limit (RLIMIT_FSIZE) a write raises SIGXFSZ, whose default action ends the
// process. Ignored, the write fails with EFBIG instead, which is reported as a failed save.
void sinSIGXFSZ() {
    static std::once_flag hecho;
    std::call_once(hecho, [] {
        struct sigaction actual {};
        if (::sigaction(SIGXFSZ, nullptr, &actual) == 0 && actual.sa_handler == SIG_DFL) {
            struct sigaction sa {};
            sa.sa_handler = SIG_IGN;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGXFSZ, &sa, nullptr);
        }
    });
}

// Writes all of `datos` to `fd`, retrying short writes and interrupted calls.
bool escribirTodo(int fd, const QByteArray& datos, int& error) {
    const char* p = datos.constData();
    qsizetype resto = datos.size();
    while (resto > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(resto));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        p += n;
        resto -= n;
    }
    return true;
}

Identidad identidadDe(const struct stat& st) {
    Identidad id;
    id.dispositivo = st.st_dev;
    id.inodo = st.st_ino;
    id.tamano = st.st_size;
    id.modificadoNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.cambiadoNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

// The file that a write to `ruta` must replace: a symbolic link's final target, else the path.
QByteArray destinoReal(const QString& ruta) {
    const QFileInfo info(ruta);
    if (info.isSymLink()) {
        const QString canonica = info.canonicalFilePath();
        if (!canonica.isEmpty()) {
            return QFile::encodeName(canonica);
        }
        // A dangling link: write where it points.
        return QFile::encodeName(QFileInfo(info.symLinkTarget()).absoluteFilePath());
    }
    return QFile::encodeName(info.absoluteFilePath());
}

QByteArray carpetaDe(const QByteArray& ruta) {
    const qsizetype barra = ruta.lastIndexOf('/');
    return barra <= 0 ? QByteArray("/") : ruta.left(barra);
}

// Makes the rename durable. Filesystems that cannot sync a folder say EINVAL; that is no
// failure of the save.
int sincronizarCarpeta(const QByteArray& carpeta) {
    const int fd = ::open(carpeta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0; // the file is in place; a folder we may not open is not the save's failure
    }
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
    }
    ::close(fd);
    return error;
}

// A file the user has marked read-only: no write permission for this process, or (for the
// superuser, whom access() always lets write) no write bit at all.
bool protegidoContraEscritura(const QByteArray& ruta, const struct stat& st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return ::access(ruta.constData(), W_OK) != 0 && errno == EACCES;
}

// An open descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::optional<Contenido> leerComun(const QString& ruta, qint64 maximo, bool final, QString* error) {
    if (error) {
        error->clear();
    }
    const QString nativa = QDir::toNativeSeparators(ruta);
    auto fallar = [&](const QString& motivo) -> std::optional<Contenido> {
        if (error) {
            *error = motivo;
        }
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    Descriptor d(::open(QFile::encodeName(ruta).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (d.fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return fallar(
            QStringLiteral("No se puede abrir \"%1\": %2").arg(nativa, textoErrno(errno)));
    }
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) {
        return fallar(QStringLiteral("No se puede leer \"%1\": %2").arg(nativa, textoErrno(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return fallar(QStringLiteral("\"%1\" no es un fichero normal").arg(nativa));
    }
    Contenido c;
    c.identidad = identidadDe(st);
    qint64 desde = 0;
    if (st.st_size > maximo) {
        if (!final) {
            return fallar(QStringLiteral("El fichero \"%1\" es demasiado grande (%2 bytes; el "
                                         "máximo es %3)")
                              .arg(nativa)
                              .arg(qint64(st.st_size))
                              .arg(maximo));
        }
        desde = st.st_size - maximo;
        c.cortado = true;
    }
    // Read at most `maximo` bytes from `desde`, whatever the file does meanwhile.
    c.datos.resize(qsizetype(std::min<qint64>(maximo, st.st_size - desde)));
    qint64 leidos = 0;
    while (leidos < c.datos.size()) {
        const ssize_t n = ::pread(d.fd, c.datos.data() + leidos, size_t(c.datos.size() - leidos),
                                  off_t(desde + leidos));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fallar(
                QStringLiteral("No se puede leer \"%1\": %2").arg(nativa, textoErrno(errno)));
        }
        if (n == 0) {
            break; // the file got shorter
        }
        leidos += n;
    }
    c.datos.truncate(qsizetype(leidos));
    return c;
}

} // namespace

void guardar(const QString& ruta, const QByteArray& datos, const QString& clase,
             const QString& mensaje) {
    sinSIGXFSZ();
    const QByteArray destino = destinoReal(ruta);
    QByteArray plantilla = destino + sufijoTemporal + "XXXXXX";
    const auto fallar = [&](int e) {
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(e));
    };

    // Keep the permissions of the file being replaced; a new file is the user's alone (0600,
    // mkstemp's own mode): the files the program keeps hold passwords, and their scrambling
    // is no protection. A write-protected file is refused, as a write into it would be.
    struct stat st {};
    mode_t modo = S_IRUSR | S_IWUSR;
    if (::stat(destino.constData(), &st) == 0) {
        modo = st.st_mode & 07777;
        if (protegidoContraEscritura(destino, st)) {
            fallar(EACCES);
        }
    }
    const int fd = ::mkostemp(plantilla.data(), O_CLOEXEC);
    if (fd < 0) {
        fallar(errno);
    }
    // Held until the temporary file is renamed: limpiarTemporales leaves a locked one alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    int error = 0;
    bool bien = escribirTodo(fd, datos, error);
    if (bien && ::fchmod(fd, modo) != 0) {
        error = errno;
        bien = false;
    }
    if (bien && ::fsync(fd) != 0) {
        error = errno;
        bien = false;
    }
    if (bien && ::rename(plantilla.constData(), destino.constData()) != 0) {
        error = errno;
        bien = false;
    }
    if (!bien) {
        ::unlink(plantilla.constData());
    }
    ::close(fd); // after fsync a close has nothing left to report
    if (!bien) {
        fallar(error);
    }
    if (const int e = sincronizarCarpeta(carpetaDe(destino))) {
        fallar(e);
    }
}

std::optional<Identidad> identidad(const QString& ruta) {
    return identidad(QFile::encodeName(ruta));
}

std::optional<Identidad> identidad(const QByteArray& rutaCodificada) {
    struct stat st {};
    if (::stat(rutaCodificada.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return identidadDe(st);
}

std::optional<Identidad> anadir(const QString& ruta, const QByteArray& datos,
                                const Identidad& esperada, const QString& clase,
                                const QString& mensaje) {
    sinSIGXFSZ();
    Descriptor d(
        ::open(QFile::encodeName(ruta).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
    if (d.fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode) || identidadDe(st) != esperada ||
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return std::nullopt; // a write-protected file is left to guardar, which refuses it
    }
    int error = 0;
    bool bien = escribirTodo(d.fd, datos, error);
    if (bien && ::fdatasync(d.fd) != 0) {
        error = errno;
        bien = false;
    }
    if (!bien) {
        // Give back the file as it was: no half line may stay at its end.
        while (::ftruncate(d.fd, st.st_size) != 0 && errno == EINTR) {
        }
        ::fdatasync(d.fd);
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(error));
    }
    if (::fstat(d.fd, &st) != 0) {
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(errno));
    }
    return identidadDe(st);
}

std::optional<Contenido> leer(const QString& ruta, qint64 maximo, QString* error) {
    return leerComun(ruta, maximo, false, error);
}

std::optional<Contenido> leerFinal(const QString& ruta, qint64 maximo, QString* error) {
    return leerComun(ruta, maximo, true, error);
}

void comprobarEscribible(const QString& ruta, const QString& clase, const QString& mensaje) {
    const QByteArray destino = destinoReal(ruta);
    struct stat st {};
    if (::stat(destino.constData(), &st) == 0 && protegidoContraEscritura(destino, st)) {
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(EACCES));
    }
}

void borrar(const QString& ruta, const QString& clase, const QString& mensaje) {
    const QByteArray r = QFile::encodeName(QFileInfo(ruta).absoluteFilePath());
    if (::unlink(r.constData()) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(errno));
    }
    if (const int e = sincronizarCarpeta(carpetaDe(r)); e != 0) {
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(e));
    }
}

QString apartar(const QString& ruta, const QString& destino, const QString& clase,
                const QString& mensaje) {
    const QByteArray r = QFile::encodeName(QFileInfo(ruta).absoluteFilePath());
    for (int i = 0; i < 1000; ++i) {
        const QString d = i == 0 ? destino : destino + QLatin1Char('.') + QString::number(i);
        const QByteArray dc = QFile::encodeName(QFileInfo(d).absoluteFilePath());
        // A hard link never replaces a file; then the old name goes.
        if (::link(r.constData(), dc.constData()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            if (errno != EPERM && errno != EOPNOTSUPP) {
                throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(errno));
            }
            // A file system without hard links: a rename onto a name just seen free.
            struct stat st {};
            if (::lstat(dc.constData(), &st) == 0) {
                continue;
            }
            if (::rename(r.constData(), dc.constData()) != 0) {
                throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(errno));
            }
        } else if (::unlink(r.constData()) != 0) {
            const int e = errno;
            ::unlink(dc.constData());
            throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(e));
        }
        if (const int e = sincronizarCarpeta(carpetaDe(r)); e != 0) {
            throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(e));
        }
        return d;
    }
    throw ErrorPellumbra(clase, mensaje + QStringLiteral(": demasiadas copias apartadas"));
}

int limpiarTemporales(const QString& ruta) {
    const QFileInfo info(QFile::decodeName(destinoReal(ruta)));
    const QString prefijo = info.fileName() + QLatin1String(sufijoTemporal);
    const QDir carpeta = info.absoluteDir();
    int quitados = 0;
    const QStringList nombres =
        carpeta.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& nombre : nombres) {
        if (!nombre.startsWith(prefijo) || nombre.size() != prefijo.size() + 6) {
            continue;
        }
        const QByteArray r = QFile::encodeName(carpeta.filePath(nombre));
        Descriptor d(::open(r.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        if (::flock(d.fd, LOCK_EX | LOCK_NB) != 0) {
            continue; // a save in progress holds it
        }
        // Still the same file under that name (a save may have renamed it meanwhile)?
        struct stat ahora {};
        if (::lstat(r.constData(), &ahora) != 0 || ahora.st_ino != st.st_ino ||
            ahora.st_dev != st.st_dev) {
            continue;
        }
        if (::unlink(r.constData()) == 0) {
            ++quitados;
        }
    }
    return quitados;
}

} // namespace ficheroAtomico
