/*
 * Small test helpers: finding the support folder and Python, reading and writing whole files,
 * building log bytes, and finding a library's loaded path through dlopen and dlinfo. Also two
 * scope guards, one lowering RLIMIT_FSIZE and one installing a message-box handler, each undoing
 * its change in its destructor.
 */
#include "Soporte.h"

#include "Texto.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>

namespace soporte {

QString carpetaSoporte() {
    const QString desdeEntorno = qEnvironmentVariable("PELLUMBRA_SOPORTE");
    // An empty variable counts as unset and falls back to the build-time default.
    return desdeEntorno.isEmpty() ? QStringLiteral(PELLUMBRA_SOPORTE_DEFECTO) : desdeEntorno;
}

QString python() {
    // Falls back to a PATH search by name when /usr/bin/python3 is absent.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStringLiteral("python3");
}

QByteArray leerBytes(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString rutaBiblioteca(const char* nombre) {
    // RTLD_LOCAL keeps the library's symbols out of global lookup. canonicalFilePath resolves
    // symlinks such as the soname link to the real file.
    void* b = dlopen(nombre, RTLD_NOW | RTLD_LOCAL);
    if (!b) {
        return {};
    }
    link_map* mapa = nullptr;
    QString ruta;
    if (dlinfo(b, RTLD_DI_LINKMAP, &mapa) == 0 && mapa && mapa->l_name) {
        ruta = QFileInfo(QString::fromLocal8Bit(mapa->l_name)).canonicalFilePath();
    }
    dlclose(b);
    return ruta;
}

void escribirBytes(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    // On failure these macros return from this helper only and mark the test as failed; the
    // caller's code still runs afterwards.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(ruta));
    QCOMPARE(f.write(datos), datos.size());
}

QByteArray bytesLog(const QStringList& lineas) {
    QByteArray r;
    for (const QString& l : lineas) {
        r += texto::aAnsi(l) + "\r\n";
    }
    return r;
}

LimiteTamano::LimiteTamano(qint64 bytes) {
    struct rlimit r {};
    if (::getrlimit(RLIMIT_FSIZE, &r) == 0) {
        // Only the soft limit changes, and its old value is kept for the destructor. If setrlimit
        // fails, for example with bytes above the hard limit, activo_ stays false and the
        // destructor changes nothing.
        blando_ = quint64(r.rlim_cur);
        r.rlim_cur = rlim_t(bytes);
        activo_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
}

LimiteTamano::~LimiteTamano() {
    struct rlimit r {};
    if (activo_ && ::getrlimit(RLIMIT_FSIZE, &r) == 0) {
        r.rlim_cur = rlim_t(blando_);
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
}

CapturaMensajes::CapturaMensajes(QMessageBox::StandardButton respuesta) : respuesta_(respuesta) {
    // The handler captures this and reads respuesta_ on each call, so ponerRespuesta affects later
    // messages. The object must outlive every message shown while it is installed.
    mensajes::ponerManejador([this](const mensajes::Mensaje& m) {
        recibidos_.append(m);
        return respuesta_;
    });
}

CapturaMensajes::~CapturaMensajes() {
    mensajes::ponerManejador(nullptr);
}

} // namespace soporte
