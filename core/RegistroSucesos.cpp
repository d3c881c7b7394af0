#include "RegistroSucesos.h"

#include "Errores.h"
#include "Texto.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstring>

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

// Appends the lines of `d` from `desde` on to `datos`, each ended by CRLF whatever end it had
// (a final line without one gets it too), and where each starts to `inicios`.
void anadirLineasDe(const QByteArray& d, qsizetype desde, QByteArray* datos,
                    std::vector<qsizetype>* inicios) {
    qsizetype inicio = desde;
    const qsizetype n = d.size();
    for (qsizetype i = desde; i < n; ++i) {
        const char c = d[i];
        if (c == '\r' || c == '\n') {
            inicios->push_back(datos->size());
            datos->append(d.constData() + inicio, i - inicio);
            datos->append("\r\n", 2);
            if (c == '\r' && i + 1 < n && d[i + 1] == '\n') {
                ++i;
            }
            inicio = i + 1;
        }
    }
    if (inicio < n) {
        inicios->push_back(datos->size());
        datos->append(d.constData() + inicio, n - inicio);
        datos->append("\r\n", 2);
    }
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
    QString m;
    m.reserve(std::min<qsizetype>(mensaje.size(), maximoMensaje) + marcaCorte.size());
    qsizetype i = 0;
    for (; i < mensaje.size(); ++i) {
        const char16_t u = mensaje[i].unicode();
        if (u == u'\r' || u == u'\n') {
            if (m.size() + 1 > maximoMensaje) {
                break;
            }
            m += u' '; // one event, one line of the file
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            // What a terminal would act on: C0, DEL and the C1 controls (the bytes that
            // Windows-1252 leaves undefined read as these).
            if (m.size() + 4 > maximoMensaje) {
                break;
            }
            static constexpr char16_t hex[] = u"0123456789ABCDEF";
            m += u'\\';
            m += u'x';
            m += hex[u >> 4];
            m += hex[u & 0xF];
        } else {
            if (m.size() + 1 > maximoMensaje) {
                break;
            }
            m += mensaje[i];
        }
    }
    if (i < mensaje.size()) {
        m += marcaCorte;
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
    const QByteArray bytes = texto::aAnsi(linea);
    const qsizetype falta = datos_.size() + bytes.size() + 2;
    if (falta > datos_.capacity()) {
        // Grown by a quarter, not doubled: the bound is what memory holds, not twice that.
        datos_.reserve(falta + std::max<qsizetype>(falta / 4, 64 * 1024));
    }
    inicios_.push_back(datos_.size());
    datos_.append(bytes);
    datos_.append("\r\n", 2);
    recortar();
    emit lineaAnadida(linea);
}

QStringList RegistroSucesos::lineas() const {
    QStringList r;
    r.reserve(cuantas());
    for (size_t i = 0; i < inicios_.size(); ++i) {
        const qsizetype fin = i + 1 < inicios_.size() ? inicios_[i + 1] : datos_.size();
        r.append(texto::desdeAnsi(datos_.mid(inicios_[i], fin - inicios_[i] - 2)));
    }
    return r;
}

int RegistroSucesos::numeroLineas() const {
    return static_cast<int>(cuantas());
}

qint64 RegistroSucesos::bytesEnMemoria() const {
    return datos_.capacity() + qint64(inicios_.capacity() * sizeof(qsizetype));
}

void RegistroSucesos::recortar() {
    const qsizetype n = cuantas();
    if (n <= maximoLineas_ + holgura(maximoLineas_) &&
        datos_.size() <= maximoBytes_ + holgura(maximoBytes_)) {
        return;
    }
    qsizetype quitar = 0;
    // Keep at least the newest line, however long.
    while (quitar + 1 < n &&
           (n - quitar > maximoLineas_ || datos_.size() - inicios_[quitar] > maximoBytes_)) {
        ++quitar;
    }
    const qsizetype corte = inicios_[quitar];
    // Moved to the buffer's start, which keeps its size for the lines to come (a plain remove
    // would leave the room at the front, and the next append would double the buffer).
    const qsizetype tam = datos_.size() - corte;
    char* d = datos_.data();
    std::memmove(d, d + corte, size_t(tam));
    datos_.truncate(tam);
    inicios_.erase(inicios_.begin(), inicios_.begin() + quitar);
    for (qsizetype& x : inicios_) {
        x -= corte;
    }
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
    const qsizetype sitio = maximoLineas_ - std::min<qsizetype>(cuantas(), maximoLineas_);
    const qint64 sitioBytes = maximoBytes_ - std::min<qint64>(datos_.size(), maximoBytes_);
    qsizetype desde = c->cortado ? trasPrimeraLinea(d) : 0;
    desde = std::max(desde, sitio > 0 ? inicioUltimas(d, sitio) : d.size());
    QByteArray anteriores;
    std::vector<qsizetype> iniciosAnteriores;
    anadirLineasDe(d, desde, &anteriores, &iniciosAnteriores);
    qsizetype quitar = 0;
    while (quitar < qsizetype(iniciosAnteriores.size()) &&
           anteriores.size() - iniciosAnteriores[quitar] > sitioBytes) {
        ++quitar;
    }
    const qsizetype corte = quitar < qsizetype(iniciosAnteriores.size()) ? iniciosAnteriores[quitar]
                                                                         : anteriores.size();
    // The file stays in step when the log now begins with all of it, as it will be written.
    const bool entero = desde == 0 && quitar == 0 && !c->cortado;
    const bool alDia = entero && anteriores == d;
    const qsizetype cuantasAnteriores = qsizetype(iniciosAnteriores.size()) - quitar;
    const qsizetype bytesAnteriores = anteriores.size() - corte;
    anteriores.remove(0, corte);
    anteriores.append(datos_);
    datos_ = std::move(anteriores);
    std::vector<qsizetype> inicios;
    inicios.reserve(size_t(cuantasAnteriores) + inicios_.size());
    for (qsizetype i = quitar; i < qsizetype(iniciosAnteriores.size()); ++i) {
        inicios.push_back(iniciosAnteriores[i] - corte);
    }
    for (qsizetype x : inicios_) {
        inicios.push_back(x + bytesAnteriores);
    }
    inicios_ = std::move(inicios);
    if (alDia && (ficheroAlDia_.isEmpty() || ficheroAlDia_ == k)) {
        ficheroAlDia_ = k;
        identidadFichero_ = c->identidad;
        enFichero_ = cuantasAnteriores;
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
    if (!recortado_ && ficheroAlDia_ == k && identidadFichero_ && enFichero_ <= cuantas() &&
        ficheroAtomico::identidad(ruta) == identidadFichero_) {
        if (enFichero_ == cuantas()) {
            return; // nothing new
        }
        try {
            if (const auto id =
                    ficheroAtomico::anadir(ruta, datos_.mid(inicios_[size_t(enFichero_)]),
                                           *identidadFichero_, claseEscritura, mensaje)) {
                identidadFichero_ = id;
                enFichero_ = cuantas();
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
    ficheroAtomico::guardar(ruta, datos_, claseEscritura, mensaje);
    ficheroAlDia_ = k;
    identidadFichero_ = ficheroAtomico::identidad(ruta);
    enFichero_ = cuantas();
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
    QByteArray datos;
    for (const QString& l : lineas) {
        datos.append(texto::aAnsi(l));
        datos.append("\r\n", 2);
    }
    ficheroAtomico::guardar(ruta, datos, claseEscritura,
                            QStringLiteral("No se pudo escribir el fichero de log \"%1\"")
                                .arg(QDir::toNativeSeparators(ruta)));
}
