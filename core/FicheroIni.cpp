#include "FicheroIni.h"

#include "Cifrado.h"
#include "Errores.h"
#include "LineasBytes.h"
#include "Texto.h"

#include "FicheroAtomico.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

// The file is handled as lines of bytes so that a write can give back every line it does not
// change exactly as it was (comments, odd lines, their line ends). Each line is read as
// Windows-1252 text, one character per byte, so positions in the text are positions in the
// bytes.
//
// Line kinds (after trimming blanks): empty; ';' comment; "[name]" section header (the name
// runs to the line's last ']'; anything after it is ignored); "key=value" with a non-empty key;
// anything else is kept but never read. Key lines before the first header belong to no section.
// When a section or a key appears twice, the first one is used for reading and for writing.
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

using Linea = LineaBytes;

enum class Tipo { Otra, Seccion, Clave };

struct Analisis {
    Tipo tipo = Tipo::Otra;
    QString nombre; // section or key name
    int inicioValor = 0;
};

Analisis analizar(const Linea& linea) {
    const QString s = texto::desdeAnsi(linea.texto);
    const QString t = sinBlancosIni(s);
    Analisis a;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype cierre = t.lastIndexOf(QLatin1Char(']'));
        if (cierre > 0) {
            a.tipo = Tipo::Seccion;
            a.nombre = sinBlancosIni(t.mid(1, cierre - 1));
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
    const QString clave = sinBlancosIni(s.left(igual));
    if (!clave.isEmpty()) {
        a.tipo = Tipo::Clave;
        a.nombre = clave;
        a.inicioValor = int(igual + 1);
    }
    return a;
}

// Where a key's value ends: at its first zero byte, as the private-profile routines read it.
QString hastaCero(QString v) {
    const qsizetype cero = v.indexOf(QChar(0));
    if (cero >= 0) {
        v.truncate(cero);
    }
    return v;
}

QString plegado(const QString& nombre) {
    return nombre.toCaseFolded();
}

// A file saved as UTF-8 by another editor: valid UTF-8 that holds more than ASCII, or a BOM.
// Its text is taken into Windows-1252, the file's own encoding, for reading and writing.
QByteArray comoAnsi(const QByteArray& bruto) {
    static const QByteArray bom("\xEF\xBB\xBF");
    const bool conBom = bruto.startsWith(bom);
    const bool soloAscii = std::all_of(bruto.begin(), bruto.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (soloAscii) {
        return bruto;
    }
    const QByteArray cuerpo = conBom ? bruto.mid(bom.size()) : bruto;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = utf8.decode(cuerpo);
    if (!conBom && utf8.hasError()) {
        return bruto; // Windows-1252, as it should be
    }
    return texto::aAnsi(texto);
}

} // namespace

// A parsed file: its lines as they are, what each one is, and where every section's keys are.
struct FicheroIni::Documento {
    struct Tipo_ {
        Tipo tipo = Tipo::Otra;
        int inicioValor = 0;
    };

    std::vector<Linea> lineas;
    std::vector<Tipo_> tipos;
    // Only the first occurrence of a section counts, and in it the first occurrence of a key.
    QHash<QString, size_t> secciones; // folded name -> its last key line, or its header
    QHash<QString, size_t> claves;    // folded section, a zero, folded key -> its line

    static QString claveDe(const QString& seccionPlegada, const QString& nombre) {
        return seccionPlegada + QChar(0) + plegado(nombre);
    }

    explicit Documento(const QByteArray& datos = {}) : lineas(partirLineasBytes(datos)) {
        tipos.reserve(lineas.size());
        secciones.reserve(qsizetype(lineas.size() / 4));
        claves.reserve(qsizetype(lineas.size()));
        QSet<QString> vistas;
        QString actual; // folded name of the section whose keys count; empty: none
        bool dentro = false;
        for (size_t i = 0; i < lineas.size(); ++i) {
            const Analisis a = analizar(lineas[i]);
            tipos.push_back({a.tipo, a.inicioValor});
            if (a.tipo == Tipo::Seccion) {
                actual = plegado(a.nombre);
                dentro = !secciones.contains(actual);
                if (dentro) {
                    secciones.insert(actual, i);
                }
            } else if (a.tipo == Tipo::Clave && dentro) {
                const QString k = claveDe(actual, a.nombre);
                if (!claves.contains(k)) {
                    claves.insert(k, i);
                }
                secciones[actual] = i;
            }
        }
    }

    std::optional<size_t> clave(const QString& seccion, const QString& nombre) const {
        const auto c = claves.constFind(claveDe(plegado(seccion), nombre));
        if (c == claves.cend()) {
            return std::nullopt;
        }
        return *c;
    }

    // The stored value: trimmed of blanks, less one surrounding pair of matching quotes, up to
    // its first zero byte, not cut in length.
    std::optional<QString> valorCompleto(const QString& seccion, const QString& nombre) const {
        const std::optional<size_t> i = clave(seccion, nombre);
        if (!i) {
            return std::nullopt;
        }
        QString v = sinBlancosIni(texto::desdeAnsi(lineas[*i].texto).mid(tipos[*i].inicioValor));
        if (v.size() >= 2 && v.front() == v.back() &&
            (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))) {
            v = v.mid(1, v.size() - 2);
        }
        return hastaCero(v);
    }

    // A line goes in at `donde`: the lines from there on move one down.
    void insertar(size_t donde, const Linea& linea) {
        for (size_t& v : secciones) {
            v += v >= donde;
        }
        for (size_t& v : claves) {
            v += v >= donde;
        }
        const Analisis a = analizar(linea);
        lineas.insert(lineas.begin() + std::ptrdiff_t(donde), linea);
        tipos.insert(tipos.begin() + std::ptrdiff_t(donde), {a.tipo, a.inicioValor});
    }

    void escribir(const QString& seccion, const QString& nombre, const QByteArray& bytesValor) {
        static const QByteArray crlf("\r\n");
        if (bytesValor.contains('\r') || bytesValor.contains('\n')) {
            // The value splits its line: write it, then read the result as the file will be.
            escribirSinPartir(seccion, nombre, bytesValor);
            *this = Documento(bytes());
            return;
        }
        escribirSinPartir(seccion, nombre, bytesValor);
    }

    void escribirSinPartir(const QString& seccion, const QString& nombre,
                           const QByteArray& bytesValor) {
        static const QByteArray crlf("\r\n");
        if (const std::optional<size_t> i = clave(seccion, nombre)) {
            Linea& l = lineas[*i];
            const qsizetype inicio = tipos[*i].inicioValor;
            // Most saves write back what the file holds: leave such a line as it is.
            if (QByteArrayView(l.texto).sliced(inicio) != bytesValor) {
                l.texto = l.texto.left(inicio) + bytesValor;
            }
            return; // the line stays a key line of the same name
        }
        // The new line goes after the section's last key (or its header), or at the end of the
        // file under a new header; a line it follows must end first.
        const QString s = plegado(seccion);
        const Linea nueva{texto::aAnsi(nombre) + '=' + bytesValor, crlf};
        const Analisis comoClave = analizar(nueva);
        const auto sec = secciones.constFind(s);
        QString real = s; // the section as a reader will find it
        bool cuenta = true;
        size_t donde;
        if (sec != secciones.cend()) {
            const size_t tras = *sec;
            if (tras == lineas.size() - 1 && lineas.back().fin.isEmpty()) {
                lineas.back().fin = crlf;
            }
            donde = tras + 1;
            insertar(donde, nueva);
        } else {
            if (!lineas.empty() && lineas.back().fin.isEmpty()) {
                lineas.back().fin = crlf;
            }
            const Linea cabecera{'[' + texto::aAnsi(seccion) + ']', crlf};
            const Analisis a = analizar(cabecera);
            lineas.push_back(cabecera);
            tipos.push_back({a.tipo, a.inicioValor});
            real = plegado(a.nombre);
            cuenta = a.tipo == Tipo::Seccion && !secciones.contains(real);
            if (cuenta) {
                secciones.insert(real, lineas.size() - 1);
            }
            donde = lineas.size();
            insertar(donde, nueva);
        }
        if (cuenta && comoClave.tipo == Tipo::Clave) {
            const QString k = claveDe(real, comoClave.nombre);
            if (!claves.contains(k)) {
                claves.insert(k, donde);
            }
            secciones[real] = donde;
        }
    }

    QByteArray bytes() const {
        qsizetype tam = 0;
        for (const Linea& l : lineas) {
            tam += l.texto.size() + l.fin.size();
        }
        QByteArray salida;
        salida.reserve(tam);
        for (const Linea& l : lineas) {
            salida += l.texto;
            salida += l.fin;
        }
        return salida;
    }
};

namespace {

// The parses of the files read lately, shared by every FicheroIni on the same path. An entry
// serves a read while the file keeps its identity. A file changed within the same tick of its
// timestamps as the entry was made could keep it, so an entry made less than `margenNs` after
// the file's modification time is confirmed by comparing the bytes.
struct Entrada {
    ficheroAtomico::Identidad identidad;
    qint64 hechaNs = 0; // wall clock just before the bytes were read or written
    QByteArray bruto;   // the file's bytes
    std::shared_ptr<const FicheroIni::Documento> documento;
    quint64 uso = 0;
};

constexpr qint64 margenNs = 2'000'000'000; // covers the coarsest timestamps (FAT: 2 s)
constexpr int maximoEntradas = 3;

std::mutex cerrojoCache;
QHash<QString, Entrada> cache;
quint64 usos = 0;

qint64 ahoraNs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString claveCache(const QString& ruta) {
    return QFileInfo(ruta).absoluteFilePath();
}

void recordar(const QString& ruta, Entrada e) {
    const std::lock_guard<std::mutex> cerrojo(cerrojoCache);
    e.uso = ++usos;
    cache.insert(claveCache(ruta), std::move(e));
    while (cache.size() > maximoEntradas) {
        auto viejo = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->uso < viejo->uso) {
                viejo = it;
            }
        }
        cache.erase(viejo);
    }
}

void olvidar(const QString& ruta) {
    const std::lock_guard<std::mutex> cerrojo(cerrojoCache);
    cache.remove(claveCache(ruta));
}

std::optional<Entrada> recordada(const QString& ruta) {
    const std::lock_guard<std::mutex> cerrojo(cerrojoCache);
    const auto it = cache.find(claveCache(ruta));
    if (it == cache.end()) {
        return std::nullopt;
    }
    it->uso = ++usos;
    return *it;
}

// The file's parse as it is now: nullptr when it is missing or cannot be used (`error` then
// says why, unless it is simply missing).
// Whether what was recorded of a file can stand for it without reading it: the file is still
// that version, and was last changed well before it was read or written (a change within the
// timestamps' granularity would leave them equal).
bool confiable(const Entrada& e, const ficheroAtomico::Identidad& id) {
    return e.identidad == id && e.hechaNs - id.modificadoNs > margenNs &&
           e.hechaNs - id.cambiadoNs > margenNs;
}

std::shared_ptr<const FicheroIni::Documento> leerDocumento(const QString& ruta, QString* error) {
    error->clear();
    const std::optional<ficheroAtomico::Identidad> id = ficheroAtomico::identidad(ruta);
    std::optional<Entrada> e = id ? recordada(ruta) : std::nullopt;
    if (e && confiable(*e, *id)) {
        return e->documento;
    }
    const qint64 antes = ahoraNs();
    const std::optional<ficheroAtomico::Contenido> c =
        ficheroAtomico::leer(ruta, FicheroIni::tamanoMaximo, error);
    if (!c) {
        olvidar(ruta);
        return nullptr;
    }
    if (e && e->identidad == c->identidad && e->bruto == c->datos) {
        e->hechaNs = antes; // confirmed: the same bytes
        std::shared_ptr<const FicheroIni::Documento> doc = e->documento;
        recordar(ruta, std::move(*e));
        return doc;
    }
    auto doc = std::make_shared<const FicheroIni::Documento>(comoAnsi(c->datos));
    recordar(ruta, Entrada{c->identidad, antes, c->datos, doc, 0});
    return doc;
}

// Whether the file at `ruta` holds exactly `bytes`, as this process last read or wrote it and
// untouched since (same identity: a chmod, an edit or a replacement changes it). A file changed
// within the timestamps' margin is read again to be sure.
bool yaContiene(const QString& ruta, const QByteArray& bytes) {
    const std::optional<ficheroAtomico::Identidad> id = ficheroAtomico::identidad(ruta);
    const std::optional<Entrada> e = id ? recordada(ruta) : std::nullopt;
    if (!e || e->identidad != *id || e->bruto != bytes) {
        return false;
    }
    if (confiable(*e, *id)) {
        return true;
    }
    QString error;
    const std::optional<ficheroAtomico::Contenido> c =
        ficheroAtomico::leer(ruta, FicheroIni::tamanoMaximo, &error);
    return c && c->identidad == *id && c->datos == bytes;
}

// A value as the readers take it: cut at 2047 characters.
std::optional<QString> valor(const std::shared_ptr<const FicheroIni::Documento>& doc,
                             const QString& seccion, const QString& clave) {
    std::optional<QString> v = doc ? doc->valorCompleto(seccion, clave) : std::nullopt;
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
    if (!s.isEmpty() && (esBlancoIni(s.front()) || esBlancoIni(s.back()))) {
        return false;
    }
    const bool entreComillas = s.size() >= 2 && s.front() == s.back() &&
                               (s.front() == QLatin1Char('"') || s.front() == QLatin1Char('\''));
    return !entreComillas;
}

} // namespace

FicheroIni::FicheroIni(QString ruta) : ruta_(std::move(ruta)) {}

std::shared_ptr<const FicheroIni::Documento> FicheroIni::documento() const {
    if (lote_) {
        return lote_;
    }
    return leerDocumento(ruta_, &errorLectura_);
}

QString FicheroIni::errorLectura() const {
    return errorLectura_;
}

QString FicheroIni::leerTexto(const QString& seccion, const QString& clave,
                              const QString& defecto) const {
    return valor(documento(), seccion, clave).value_or(defecto);
}

int FicheroIni::leerEntero(const QString& seccion, const QString& clave, int defecto) const {
    const std::optional<QString> v = valor(documento(), seccion, clave);
    return v ? entero(*v).value_or(defecto) : defecto;
}

std::uint32_t FicheroIni::leerSinSigno(const QString& seccion, const QString& clave,
                                       std::uint32_t defecto) const {
    const std::optional<QString> v = valor(documento(), seccion, clave);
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
    const std::optional<QString> v = valor(documento(), seccion, clave);
    if (!v) {
        return defecto;
    }
    const std::optional<int> n = entero(*v);
    return n ? *n != 0 : defecto;
}

double FicheroIni::leerReal(const QString& seccion, const QString& clave, double defecto) const {
    const std::optional<QString> v = valor(documento(), seccion, clave);
    double r = 0;
    return v && texto::textoAReal(*v, &r) ? r : defecto;
}

std::shared_ptr<FicheroIni::Documento> FicheroIni::documentoParaEscribir() const {
    if (lote_) {
        return lote_;
    }
    QString error;
    const std::shared_ptr<const Documento> actual = leerDocumento(ruta_, &error);
    errorLectura_ = error;
    if (!actual && !error.isEmpty()) {
        // A file that is there but cannot be read is never replaced: its keys would be lost.
        throw ErrorPellumbra(
            claseError,
            QStringLiteral("No se puede leer el fichero de configuración: %1").arg(error));
    }
    return actual ? std::make_shared<Documento>(*actual) : std::make_shared<Documento>();
}

void FicheroIni::iniciarLote() {
    lote_ = documentoParaEscribir();
}

void FicheroIni::confirmarLote() {
    if (!lote_) {
        return;
    }
    std::shared_ptr<Documento> doc = std::move(lote_);
    lote_.reset();
    reemplazar(doc);
}

void FicheroIni::reemplazar(const std::shared_ptr<Documento>& doc) const {
    const QByteArray salida = doc->bytes();
    if (yaContiene(ruta_, salida)) {
        return; // nothing to write: no disk flush, no wear, for a save that changes nothing
    }
    const qint64 antes = ahoraNs();
    try {
        ficheroAtomico::guardar(
            ruta_, salida, claseError,
            QStringLiteral("No se puede escribir el fichero \"%1\"").arg(ruta_));
    } catch (...) {
        olvidar(ruta_);
        throw;
    }
    // The next reader finds the parse of what was just written.
    if (const std::optional<ficheroAtomico::Identidad> id = ficheroAtomico::identidad(ruta_)) {
        recordar(ruta_, Entrada{*id, antes, salida, doc, 0});
    } else {
        olvidar(ruta_);
    }
}

void FicheroIni::escribirTexto(const QString& seccion, const QString& clave, const QString& valor) {
    const std::shared_ptr<Documento> doc = documentoParaEscribir();
    doc->escribir(seccion, clave, texto::aAnsi(valor));
    if (!lote_) {
        reemplazar(doc);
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
    const std::shared_ptr<const Documento> doc = documento();
    std::optional<QString> v = doc ? doc->valorCompleto(seccion, clave) : std::nullopt;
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
