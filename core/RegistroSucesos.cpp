#include "RegistroSucesos.h"

#include "Errores.h"
#include "Texto.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

const QString claseEscritura = QStringLiteral("EEscrituraLog");

// How far past a bound the log may grow before a trim, so each trim (a rewrite of the file)
// pays for many appends.
qsizetype holgura(qsizetype maximo) {
    return std::max<qsizetype>(1, maximo / 4);
}

QString clave(const QString& ruta) {
    return QFileInfo(ruta).absoluteFilePath();
}

qint64 bytesDe(const QString& linea) {
    return linea.size() + 2; // one byte per character in cp1252, then CRLF
}

QByteArray bytesArchivo(const QStringList& lineas, qsizetype desde = 0) {
    qsizetype tam = 0;
    for (qsizetype i = desde; i < lineas.size(); ++i) {
        tam += lineas[i].size() + 2;
    }
    QByteArray datos;
    datos.reserve(tam);
    for (qsizetype i = desde; i < lineas.size(); ++i) {
        datos.append(texto::aAnsi(lineas[i]));
        datos.append("\r\n", 2);
    }
    return datos;
}

bool esFinDeLinea(char c) {
    return c == '\r' || c == '\n';
}

// Where the newest `n` lines of `d` start (0 when it has no more than `n`).
qsizetype inicioUltimas(const QByteArray& d, qsizetype n) {
    qsizetype fin = d.size();
    // The final line end does not start another line.
    if (fin > 0 && d[fin - 1] == '\n') {
        --fin;
        if (fin > 0 && d[fin - 1] == '\r') {
            --fin;
        }
    } else if (fin > 0 && d[fin - 1] == '\r') {
        --fin;
    }
    qsizetype cuenta = 0;
    for (qsizetype i = fin; i > 0; --i) {
        const char c = d[i - 1];
        if (esFinDeLinea(c)) {
            if (++cuenta == n) {
                return i;
            }
            if (c == '\n' && i >= 2 && d[i - 2] == '\r') {
                --i; // CRLF is one line end
            }
        }
    }
    return 0;
}

// The bytes after the first line end: what is left of a file read from somewhere in a line.
qsizetype trasPrimeraLinea(const QByteArray& d) {
    for (qsizetype i = 0; i < d.size(); ++i) {
        if (esFinDeLinea(d[i])) {
            return (d[i] == '\r' && i + 1 < d.size() && d[i + 1] == '\n') ? i + 2 : i + 1;
        }
    }
    return d.size();
}

} // namespace

RegistroSucesos::RegistroSucesos(QObject* padre, int maximoLineas, qint64 maximoBytes)
    : QObject(padre), maximoLineas_(std::max(1, maximoLineas)),
      maximoBytes_(std::max<qint64>(1024, maximoBytes)) {}

QString RegistroSucesos::mensajeAcotado(const QString& mensaje) {
    QString m = mensaje.size() > maximoMensaje ? mensaje.left(maximoMensaje) + marcaCorte : mensaje;
    // One event, one line of the file.
    for (QChar& c : m) {
        if (c == u'\r' || c == u'\n') {
            c = u' ';
        }
    }
    return m;
}

QString RegistroSucesos::lineaSuceso(const QString& mensaje) {
    // One reading of the clock, so date and time agree across midnight.
    const QDateTime ahora = QDateTime::currentDateTime();
    return texto::fechaCorta(ahora.date()) + QStringLiteral(" - ") +
           texto::horaLarga(ahora.time()) + mensajeAcotado(mensaje);
}

void RegistroSucesos::registrarSuceso(const QString& mensaje) {
    const QString linea = lineaSuceso(mensaje);
    anadirLinea(linea);
    recortar();
    emit lineaAnadida(linea);
}

void RegistroSucesos::anadirLinea(const QString& linea) {
    lineas_.append(linea);
    bytes_ += bytesDe(linea);
}

QStringList RegistroSucesos::lineas() const {
    return lineas_;
}

int RegistroSucesos::numeroLineas() const {
    return static_cast<int>(lineas_.size());
}

void RegistroSucesos::recortar() {
    if (lineas_.size() <= maximoLineas_ + holgura(maximoLineas_) &&
        bytes_ <= maximoBytes_ + holgura(maximoBytes_)) {
        return;
    }
    qsizetype quitar = 0;
    qint64 bytes = bytes_;
    // Keep at least the newest line, however long.
    while (quitar + 1 < lineas_.size() &&
           (lineas_.size() - quitar > maximoLineas_ || bytes > maximoBytes_)) {
        bytes -= bytesDe(lineas_[quitar]);
        ++quitar;
    }
    lineas_.remove(0, quitar);
    bytes_ = bytes;
    recortado_ = true;
}

void RegistroSucesos::cargarFichero(const QString& ruta) {
    incorporarFichero(ruta, false);
}

void RegistroSucesos::incorporarFichero(const QString& ruta, bool obligatorio) {
    const QString k = clave(ruta);
    if (ficherosIncorporados_.contains(k)) {
        return;
    }
    QString error;
    // Two bytes more than fit: a cut that falls just after a line end keeps that line.
    const std::optional<ficheroAtomico::Contenido> c =
        ficheroAtomico::leerFinal(ruta, maximoBytes_ + 2, &error);
    if (!c && !error.isEmpty()) {
        // The file is there but could not be read: writing now would destroy it.
        if (obligatorio) {
            throw ErrorPellumbra(claseEscritura,
                                 QStringLiteral("No se pudo leer el fichero de log \"%1\": %2")
                                     .arg(QDir::toNativeSeparators(ruta), error));
        }
        return;
    }
    ficherosIncorporados_.insert(k);
    if (!c) {
        return; // no file yet
    }
    const QByteArray& d = c->datos;
    // Room within both bounds, and only the newest lines that fit.
    const qsizetype sitio = maximoLineas_ - std::min<qsizetype>(lineas_.size(), maximoLineas_);
    const qint64 sitioBytes = maximoBytes_ - std::min(bytes_, maximoBytes_);
    qsizetype desde = c->cortado ? trasPrimeraLinea(d) : 0;
    desde = std::max(desde, sitio > 0 ? inicioUltimas(d, sitio) : d.size());
    QStringList anteriores = partirLineas(texto::desdeAnsi(d.mid(desde)));
    qint64 bytesAnteriores = 0;
    for (const QString& l : anteriores) {
        bytesAnteriores += bytesDe(l);
    }
    qsizetype quitar = 0;
    while (quitar < anteriores.size() && bytesAnteriores > sitioBytes) {
        bytesAnteriores -= bytesDe(anteriores[quitar]);
        ++quitar;
    }
    anteriores.remove(0, quitar);
    // The file stays in step when the log now begins with all of it, as it will be written.
    const bool entero = desde == 0 && quitar == 0 && !c->cortado;
    const bool terminado = d.isEmpty() || esFinDeLinea(d.back());
    const QByteArray reescrito = bytesArchivo(anteriores);
    const bool alDia = entero && terminado && reescrito == d;
    const qsizetype cuantas = anteriores.size();
    anteriores.append(lineas_);
    lineas_ = std::move(anteriores);
    bytes_ += bytesAnteriores;
    if (alDia && (ficheroAlDia_.isEmpty() || ficheroAlDia_ == k)) {
        ficheroAlDia_ = k;
        identidadFichero_ = c->identidad;
        enFichero_ = cuantas;
        recortado_ = false;
    } else {
        // The file holds something else than the log will: the next save rewrites it.
        ficheroAlDia_.clear();
        identidadFichero_.reset();
    }
    recortar();
}

void RegistroSucesos::escribirFichero(const QString& ruta) {
    incorporarFichero(ruta, true);
    const QString k = clave(ruta);
    const QString mensaje = QStringLiteral("No se pudo escribir el fichero de log \"%1\"")
                                .arg(QDir::toNativeSeparators(ruta));
    if (!recortado_ && ficheroAlDia_ == k && identidadFichero_ && enFichero_ <= lineas_.size() &&
        ficheroAtomico::identidad(ruta) == identidadFichero_) {
        if (enFichero_ == lineas_.size()) {
            return; // nothing new
        }
        try {
            if (const auto id =
                    ficheroAtomico::anadir(ruta, bytesArchivo(lineas_, enFichero_),
                                           *identidadFichero_, claseEscritura, mensaje)) {
                identidadFichero_ = id;
                enFichero_ = lineas_.size();
                return;
            }
        } catch (...) {
            ficheroAlDia_.clear(); // cut back, but its times changed: rewrite next time
            identidadFichero_.reset();
            throw;
        }
    }
    ficheroAlDia_.clear();
    identidadFichero_.reset();
    ficheroAtomico::guardar(ruta, bytesArchivo(lineas_), claseEscritura, mensaje);
    ficheroAlDia_ = k;
    identidadFichero_ = ficheroAtomico::identidad(ruta);
    enFichero_ = lineas_.size();
    recortado_ = false;
}

QString RegistroSucesos::rutaPorDefecto() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/log.txt");
}

QStringList RegistroSucesos::partirLineas(const QString& texto) {
    QStringList r;
    const qsizetype n = texto.size();
    qsizetype inicio = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = texto.at(i);
        if (c == u'\r' || c == u'\n') {
            r.append(texto.mid(inicio, i - inicio));
            if (c == u'\r' && i + 1 < n && texto.at(i + 1) == u'\n') {
                ++i;
            }
            inicio = i + 1;
        }
    }
    if (inicio < n) {
        r.append(texto.mid(inicio));
    }
    return r;
}

bool RegistroSucesos::leerLineas(const QString& ruta, QStringList* lineas, QString* error) {
    lineas->clear();
    QString motivo;
    const std::optional<ficheroAtomico::Contenido> c =
        ficheroAtomico::leerFinal(ruta, maximoLectura, &motivo);
    if (error) {
        *error = motivo;
    }
    if (!c) {
        return false;
    }
    const qsizetype desde = c->cortado ? trasPrimeraLinea(c->datos) : 0;
    *lineas = partirLineas(texto::desdeAnsi(c->datos.mid(desde)));
    return true;
}

void RegistroSucesos::escribirLineas(const QString& ruta, const QStringList& lineas) {
    ficheroAtomico::guardar(ruta, bytesArchivo(lineas), claseEscritura,
                            QStringLiteral("No se pudo escribir el fichero de log \"%1\"")
                                .arg(QDir::toNativeSeparators(ruta)));
}
