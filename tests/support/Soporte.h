#pragma once

#include "Mensajes.h"

#include <QList>
#include <QString>
#include <QStringList>

// Helpers shared by the tests.
namespace soporte {

// The folder with the test servers' scripts.
QString carpetaSoporte();

// The Python interpreter that has Debian's modules.
QString python();

// The file the dynamic loader opens for a library's name ("libcurl.so.4"); empty when none.
QString rutaBiblioteca(const char* nombre);

// A file's bytes (empty when it cannot be read), and a file made of the given bytes (the
// running test fails when it cannot be written).
QByteArray leerBytes(const QString& ruta);
void escribirBytes(const QString& ruta, const QByteArray& datos);

// The bytes of a log file holding these lines: Windows-1252, each line ended by CRLF.
QByteArray bytesLog(const QStringList& lineas);

// A file-size limit (RLIMIT_FSIZE) for this process while alive: a write past it fails as on a
// full disk. The program itself must keep SIGXFSZ from ending the process.
class LimiteTamano {
public:
    explicit LimiteTamano(qint64 bytes);
    ~LimiteTamano();
    LimiteTamano(const LimiteTamano&) = delete;
    LimiteTamano& operator=(const LimiteTamano&) = delete;

private:
    bool activo_ = false;
    quint64 blando_ = 0;
};

// Records every message box and answers each with `respuesta`, while alive.
class CapturaMensajes {
public:
    explicit CapturaMensajes(QMessageBox::StandardButton respuesta = QMessageBox::Ok);
    ~CapturaMensajes();
    CapturaMensajes(const CapturaMensajes&) = delete;
    CapturaMensajes& operator=(const CapturaMensajes&) = delete;

    const QList<mensajes::Mensaje>& recibidos() const { return recibidos_; }
    void ponerRespuesta(QMessageBox::StandardButton r) { respuesta_ = r; }
    void limpiar() { recibidos_.clear(); }

private:
    QList<mensajes::Mensaje> recibidos_;
    QMessageBox::StandardButton respuesta_;
};

} // namespace soporte
