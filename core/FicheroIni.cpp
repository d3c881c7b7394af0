#include "FicheroIni.h"

#include "Cifrado.h"
#include "Errores.h"
#include "Texto.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <optional>
#include <vector>

// The file is handled as lines of bytes so that a write can give back every line it does not
// change exactly as it was (comments, odd lines, their line ends). Each line is read as
// Windows-1252 text, one character per byte, so positions in the text are positions in the
// bytes.
//
// Line kinds (after trimming blanks): empty; ';' comment; "[name]" section header (anything
// after the ']' is ignored); "key=value" with a non-empty key; anything else is kept but never
// read. Key lines before the first header belong to no section. When a section or a key appears
// twice, the first one is used for reading and for writing.
//
// Scrambled values. A scrambled value is stored as its bytes when they come back unchanged
// through the reading rules: no zero byte, CR or LF, no blank or tab at either end, not wrapped
// in a matching pair of quotes, at most 2047 bytes, and not beginning with the escape marker.
// Any other scrambled value is stored escaped: the marker "{hex}" followed by the scrambled
// bytes as hexadecimal digits (two per byte, upper case), with no length cut. A value read back
// is taken as escaped when it is the marker followed by an even number of hexadecimal digits;
// otherwise it is taken as plain scrambled bytes. Plainly stored values are the bytes that
// other copies of the program write and read.

namespace {

const QString claseError = QStringLiteral("EFicheroIni");
const QString marcaEscape = QStringLiteral("{hex}");

struct Linea {
    QByteArray texto; // without its line end
    QByteArray fin;   // "\r\n", "\n", "\r" or empty for a last line without one
};

enum class Tipo { Otra, Seccion, Clave };

struct Analisis {
    Tipo tipo = Tipo::Otra;
    QString nombre; // section or key name
    int inicioValor = 0;
};

bool esBlanco(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString sinBlancos(const QString& s) {
    qsizetype ini = 0;
    qsizetype fin = s.size();
    while (ini < fin && esBlanco(s[ini])) {
        ++ini;
    }
    while (fin > ini && esBlanco(s[fin - 1])) {
        --fin;
    }
    return s.mid(ini, fin - ini);
}

bool mismoNombre(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

std::vector<Linea> partirLineas(const QByteArray& datos) {
    std::vector<Linea> lineas;
    qsizetype ini = 0;
    const qsizetype n = datos.size();
    while (ini < n) {
        qsizetype i = ini;
        while (i < n && datos[i] != '\r' && datos[i] != '\n') {
            ++i;
        }
        Linea l{datos.mid(ini, i - ini), {}};
        if (i < n) {
            const qsizetype largoFin =
                (datos[i] == '\r' && i + 1 < n && datos[i + 1] == '\n') ? 2 : 1;
            l.fin = datos.mid(i, largoFin);
            i += largoFin;
        }
        lineas.push_back(std::move(l));
        ini = i;
    }
    return lineas;
}

Analisis analizar(const Linea& linea) {
    const QString s = texto::desdeAnsi(linea.texto);
    const QString t = sinBlancos(s);
    Analisis a;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype cierre = t.indexOf(QLatin1Char(']'));
        if (cierre > 0) {
            a.tipo = Tipo::Seccion;
            a.nombre = sinBlancos(t.mid(1, cierre - 1));
        }
        return a;
    }
    if (t.isEmpty() || t.startsWith(QLatin1Char(';'))) {
        return a;
    }
    const qsizetype igual = s.indexOf(QLatin1Char('='));
    if (igual < 0) {
        return a;
    }
    const QString clave = sinBlancos(s.left(igual));
    if (!clave.isEmpty()) {
        a.tipo = Tipo::Clave;
        a.nombre = clave;
        a.inicioValor = int(igual + 1);
    }
    return a;
}

// Where a key is, or where it would be added.
struct Posicion {
    std::optional<size_t> clave;     // the key's line
    std::optional<size_t> insercion; // the line after which a new key goes (section found)
};

Posicion buscar(const std::vector<Linea>& lineas, const QString& seccion, const QString& clave) {
    Posicion p;
    bool dentro = false;
    for (size_t i = 0; i < lineas.size(); ++i) {
        const Analisis a = analizar(lineas[i]);
        if (a.tipo == Tipo::Seccion) {
            if (dentro) {
                break; // end of the first matching section
            }
            dentro = mismoNombre(a.nombre, seccion);
            if (dentro) {
                p.insercion = i;
            }
        } else if (dentro && a.tipo == Tipo::Clave) {
            if (mismoNombre(a.nombre, clave)) {
                p.clave = i;
                return p;
            }
            p.insercion = i;
        }
    }
    return p;
}

// The file's bytes; nullopt when it does not exist or cannot be read.
std::optional<QByteArray> leerFichero(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return f.readAll();
}

// The stored value: trimmed of blanks, less one surrounding pair of matching quotes, not cut.
std::optional<QString> valorCompleto(const std::optional<QByteArray>& datos, const QString& seccion,
                                     const QString& clave) {
    if (!datos) {
        return std::nullopt;
    }
    const std::vector<Linea> lineas = partirLineas(*datos);
    const Posicion p = buscar(lineas, seccion, clave);
    if (!p.clave) {
        return std::nullopt;
    }
    const Linea& l = lineas[*p.clave];
    QString v = sinBlancos(texto::desdeAnsi(l.texto).mid(analizar(l).inicioValor));
    if (v.size() >= 2 && v.front() == v.back() &&
        (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))) {
        v = v.mid(1, v.size() - 2);
    }
    return v;
}

std::optional<QString> valor(const std::optional<QByteArray>& datos, const QString& seccion,
                             const QString& clave) {
    std::optional<QString> v = valorCompleto(datos, seccion, clave);
    if (v) {
        v->truncate(FicheroIni::longitudMaxima);
    }
    return v;
}

// A number as written in the file: decimal digits with an optional sign, or "0x"/"0X"
// followed by hexadecimal digits (up to 32 bits). Anything else is not a number.
struct Numero {
    qint64 valor = 0;
    bool hex = false;
};

int digito(QChar c, int base) {
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= '0' && u <= '9') {
        d = u - '0';
    } else if (u >= 'a' && u <= 'f') {
        d = u - 'a' + 10;
    } else if (u >= 'A' && u <= 'F') {
        d = u - 'A' + 10;
    }
    return d < base ? d : -1;
}

std::optional<Numero> numero(const QString& s) {
    Numero n;
    qsizetype i = 0;
    bool negativo = false;
    int base = 10;
    if (s.size() > 2 && s[0] == QLatin1Char('0') &&
        (s[1] == QLatin1Char('x') || s[1] == QLatin1Char('X'))) {
        n.hex = true;
        base = 16;
        i = 2;
    } else if (!s.isEmpty() && (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-'))) {
        negativo = s[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == s.size()) {
        return std::nullopt;
    }
    for (; i < s.size(); ++i) {
        const int d = digito(s[i], base);
        if (d < 0) {
            return std::nullopt;
        }
        n.valor = n.valor * base + d;
        if (n.valor > 0xFFFFFFFFll) {
            return std::nullopt;
        }
    }
    if (negativo) {
        n.valor = -n.valor;
    }
    return n;
}

// A 32-bit integer: decimal in range, or hexadecimal taken as the 32-bit pattern
// ("0xFFFFFFFF" is -1).
std::optional<int> entero(const QString& s) {
    const std::optional<Numero> n = numero(s);
    if (!n) {
        return std::nullopt;
    }
    if (n->hex) {
        return int(std::int32_t(std::uint32_t(n->valor)));
    }
    if (n->valor < INT32_MIN || n->valor > INT32_MAX) {
        return std::nullopt;
    }
    return int(n->valor);
}

bool esHex(QChar c) {
    return digito(c, 16) >= 0;
}

// Whether scrambled bytes (one character per byte) come back unchanged when stored plainly.
bool seGuardaTalCual(const QString& s) {
    if (s.size() > FicheroIni::longitudMaxima || s.startsWith(marcaEscape)) {
        return false;
    }
    for (QChar c : s) {
        if (c == QChar(0) || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            return false;
        }
    }
    if (!s.isEmpty() && (esBlanco(s.front()) || esBlanco(s.back()))) {
        return false;
    }
    const bool entreComillas = s.size() >= 2 && s.front() == s.back() &&
                               (s.front() == QLatin1Char('"') || s.front() == QLatin1Char('\''));
    return !entreComillas;
}

} // namespace

FicheroIni::FicheroIni(QString ruta) : ruta_(std::move(ruta)) {}

QString FicheroIni::leerTexto(const QString& seccion, const QString& clave,
                              const QString& defecto) const {
    return valor(contenido(), seccion, clave).value_or(defecto);
}

int FicheroIni::leerEntero(const QString& seccion, const QString& clave, int defecto) const {
    const std::optional<QString> v = valor(contenido(), seccion, clave);
    return v ? entero(*v).value_or(defecto) : defecto;
}

std::uint32_t FicheroIni::leerSinSigno(const QString& seccion, const QString& clave,
                                       std::uint32_t defecto) const {
    const std::optional<QString> v = valor(contenido(), seccion, clave);
    if (!v) {
        return defecto;
    }
    // Unsigned: no sign, decimal or hexadecimal up to 0xFFFFFFFF.
    const std::optional<Numero> n = numero(*v);
    if (!n || v->front() == QLatin1Char('+') || v->front() == QLatin1Char('-')) {
        return defecto;
    }
    return std::uint32_t(n->valor);
}

bool FicheroIni::leerBooleano(const QString& seccion, const QString& clave, bool defecto) const {
    const std::optional<QString> v = valor(contenido(), seccion, clave);
    if (!v) {
        return defecto;
    }
    const std::optional<int> n = entero(*v);
    return n ? *n != 0 : defecto;
}

double FicheroIni::leerReal(const QString& seccion, const QString& clave, double defecto) const {
    const std::optional<QString> v = valor(contenido(), seccion, clave);
    double r = 0;
    return v && texto::textoAReal(*v, &r) ? r : defecto;
}

std::optional<QByteArray> FicheroIni::contenido() const {
    return lote_ ? lote_ : leerFichero(ruta_);
}

QByteArray FicheroIni::contenidoParaEscribir() const {
    if (lote_) {
        return *lote_;
    }
    QByteArray datos;
    if (QFile::exists(ruta_)) {
        // An existing file that cannot be read is never replaced: its keys would be lost.
        QFile f(ruta_);
        if (!f.open(QIODevice::ReadOnly)) {
            throw ErrorPellumbra(claseError,
                                 QStringLiteral("No se puede leer el fichero \"%1\": %2")
                                     .arg(ruta_, f.errorString()));
        }
        datos = f.readAll();
    }
    return datos;
}

void FicheroIni::iniciarLote() {
    lote_ = contenidoParaEscribir();
}

void FicheroIni::confirmarLote() {
    if (!lote_) {
        return;
    }
    const QByteArray salida = *lote_;
    lote_.reset();
    reemplazar(salida);
}

void FicheroIni::reemplazar(const QByteArray& salida) const {
    QSaveFile f(ruta_);
    if (!f.open(QIODevice::WriteOnly) || f.write(salida) != salida.size() || !f.commit()) {
        const QString motivo = f.errorString();
        f.cancelWriting();
        throw ErrorPellumbra(
            claseError,
            QStringLiteral("No se puede escribir el fichero \"%1\": %2").arg(ruta_, motivo));
    }
}

void FicheroIni::escribirTexto(const QString& seccion, const QString& clave, const QString& valor) {
    const QByteArray datos = contenidoParaEscribir();
    std::vector<Linea> lineas = partirLineas(datos);
    const Posicion p = buscar(lineas, seccion, clave);
    const QByteArray bytesValor = texto::aAnsi(valor);
    const QByteArray crlf("\r\n");
    if (p.clave) {
        Linea& l = lineas[*p.clave];
        l.texto = l.texto.left(analizar(l).inicioValor) + bytesValor;
    } else {
        // The new line goes after the section's last key (or its header), or at the end of the
        // file under a new header; a line it follows must end first.
        const size_t tras = p.insercion ? *p.insercion : lineas.size() - 1;
        if (!lineas.empty() && tras == lineas.size() - 1 && lineas.back().fin.isEmpty()) {
            lineas.back().fin = crlf;
        }
        const Linea nueva{texto::aAnsi(clave) + '=' + bytesValor, crlf};
        if (p.insercion) {
            lineas.insert(lineas.begin() + std::ptrdiff_t(*p.insercion + 1), nueva);
        } else {
            lineas.push_back({'[' + texto::aAnsi(seccion) + ']', crlf});
            lineas.push_back(nueva);
        }
    }
    QByteArray salida;
    salida.reserve(datos.size() + bytesValor.size() + 64);
    for (const Linea& l : lineas) {
        salida += l.texto + l.fin;
    }
    if (lote_) {
        lote_ = salida;
    } else {
        reemplazar(salida);
    }
}

void FicheroIni::escribirEntero(const QString& seccion, const QString& clave, int valor) {
    escribirTexto(seccion, clave, QString::number(valor));
}

void FicheroIni::escribirBooleano(const QString& seccion, const QString& clave, bool valor) {
    escribirTexto(seccion, clave, valor ? QStringLiteral("1") : QStringLiteral("0"));
}

void FicheroIni::escribirReal(const QString& seccion, const QString& clave, double valor) {
    escribirTexto(seccion, clave, texto::realATexto(valor));
}

QString FicheroIni::leerCifrado(const QString& seccion, const QString& clave, std::uint32_t semilla,
                                const QString& defecto) const {
    std::optional<QString> v = valorCompleto(contenido(), seccion, clave);
    if (!v) {
        return defecto;
    }
    const QString hex = v->mid(marcaEscape.size());
    if (v->startsWith(marcaEscape) && hex.size() % 2 == 0 &&
        std::all_of(hex.begin(), hex.end(), esHex)) {
        return texto::desdeAnsi(cifrarBytes(QByteArray::fromHex(hex.toLatin1()), semilla));
    }
    v->truncate(longitudMaxima);
    return descifrarTexto(*v, semilla);
}

void FicheroIni::escribirCifrado(const QString& seccion, const QString& clave, const QString& claro,
                                 std::uint32_t semilla) {
    const QByteArray cifrado = cifrarBytes(texto::aAnsi(claro), semilla);
    const QString plano = texto::desdeAnsi(cifrado);
    escribirTexto(seccion, clave,
                  seGuardaTalCual(plano)
                      ? plano
                      : marcaEscape + QString::fromLatin1(cifrado.toHex().toUpper()));
}
