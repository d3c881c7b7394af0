#include "FicheroAtomico.h"

#include "Errores.h"
#include "MotivoSistema.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ficheroAtomico {

namespace {

QString textoErrno(int e) {
    return motivoSistema(e);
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
        p += n;
        resto -= n;
    }
    return true;
}

} // namespace

void guardar(const QString& ruta, const QByteArray& datos, const QString& clase,
             const QString& mensaje) {
    const QFileInfo info(ruta);
    const QByteArray destino = QFile::encodeName(info.absoluteFilePath());
    QByteArray plantilla = destino + sufijoTemporal + "XXXXXX";
    const auto fallar = [&](int e) {
        throw ErrorPellumbra(clase, mensaje + QStringLiteral(": ") + textoErrno(e));
    };

    const int fd = ::mkstemp(plantilla.data());
    if (fd < 0) {
        fallar(errno);
    }
    // Keep the permissions of the file being replaced; a new file gets the usual 0666 less
    // the umask instead of mkstemp's 0600.
    struct stat st {};
    mode_t modo;
    if (::stat(destino.constData(), &st) == 0) {
        modo = st.st_mode & 07777;
    } else {
        const mode_t mascara = ::umask(0);
        ::umask(mascara);
        modo = 0666 & ~mascara;
    }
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
    if (::close(fd) != 0 && bien) {
        error = errno;
        bien = false;
    }
    if (bien && ::rename(plantilla.constData(), destino.constData()) != 0) {
        error = errno;
        bien = false;
    }
    if (!bien) {
        ::unlink(plantilla.constData());
        fallar(error);
    }
}

} // namespace ficheroAtomico
