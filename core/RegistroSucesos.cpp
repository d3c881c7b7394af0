#include "RegistroSucesos.h"

#include "Errores.h"
#include "Texto.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString claseEscritura = QStringLiteral("EEscrituraLog");

// Lines beyond the bound that may pile up before a trim, so each trim pays for many appends.
qsizetype holgura(int maximo) {
    return std::max<qsizetype>(1, maximo / 4);
}

QString clave(const QString& ruta) {
    return QFileInfo(ruta).absoluteFilePath();
}

} // namespace

RegistroSucesos::RegistroSucesos(QObject* padre, int maximoLineas)
    : QObject(padre), maximoLineas_(std::max(1, maximoLineas)) {}

QString RegistroSucesos::lineaSuceso(const QString& mensaje) {
    // One reading of the clock, so date and time agree across midnight.
    const QDateTime ahora = QDateTime::currentDateTime();
    return texto::fechaCorta(ahora.date()) + QStringLiteral(" - ") +
           texto::horaLarga(ahora.time()) + mensaje;
}

void RegistroSucesos::registrarSuceso(const QString& mensaje) {
    const QString linea = lineaSuceso(mensaje);
    lineas_.append(linea);
    recortar();
    emit lineaAnadida(linea);
}

QStringList RegistroSucesos::lineas() const {
    if (lineas_.size() <= maximoLineas_) {
        return lineas_;
    }
    return lineas_.mid(lineas_.size() - maximoLineas_);
}

int RegistroSucesos::numeroLineas() const {
    return static_cast<int>(std::min<qsizetype>(lineas_.size(), maximoLineas_));
}

void RegistroSucesos::recortar() {
    if (lineas_.size() > maximoLineas_ + holgura(maximoLineas_)) {
        lineas_.remove(0, lineas_.size() - maximoLineas_);
    }
}

void RegistroSucesos::cargarFichero(const QString& ruta) {
    incorporarFichero(ruta, false);
}

void RegistroSucesos::incorporarFichero(const QString& ruta, bool obligatorio) {
    const QString k = clave(ruta);
    if (ficherosIncorporados_.contains(k)) {
        return;
    }
    QStringList anteriores;
    QString error;
    if (!leerLineas(ruta, &anteriores, &error) && !error.isEmpty()) {
        // The file is there but could not be read: writing now would destroy it.
        if (obligatorio) {
            throw ErrorPellumbra(claseEscritura,
                                 QStringLiteral("No se pudo leer el fichero de log \"%1\": %2")
                                     .arg(QDir::toNativeSeparators(ruta), error));
        }
        return;
    }
    ficherosIncorporados_.insert(k);
    if (anteriores.isEmpty()) {
        return;
    }
    const qsizetype sitio = maximoLineas_ - std::min<qsizetype>(lineas_.size(), maximoLineas_);
    if (sitio <= 0) {
        return;
    }
    if (anteriores.size() > sitio) {
        anteriores.remove(0, anteriores.size() - sitio);
    }
    anteriores.append(lineas_);
    lineas_ = std::move(anteriores);
    recortar();
}

void RegistroSucesos::escribirFichero(const QString& ruta) {
    incorporarFichero(ruta, true);
    escribirLineas(ruta, lineas());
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
    if (error) {
        error->clear();
    }
    QFile f(ruta);
    if (!QFileInfo(ruta).isFile()) {
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = f.errorString();
        }
        return false;
    }
    *lineas = partirLineas(texto::desdeAnsi(f.readAll()));
    return true;
}

void RegistroSucesos::escribirLineas(const QString& ruta, const QStringList& lineas) {
    QByteArray datos;
    qsizetype tam = 0;
    for (const QString& l : lineas) {
        tam += l.size() + 2;
    }
    datos.reserve(tam);
    for (const QString& l : lineas) {
        datos.append(texto::aAnsi(l));
        datos.append("\r\n", 2);
    }
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly) || f.write(datos) != datos.size() || !f.commit()) {
        throw ErrorPellumbra(claseEscritura,
                             QStringLiteral("No se pudo escribir el fichero de log \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(ruta), f.errorString()));
    }
}
