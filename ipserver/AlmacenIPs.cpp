#include "AlmacenIPs.h"

#include "Cifrado.h"
#include "Errores.h"
#include "FicheroAtomico.h"
#include "LineasBytes.h"
#include "Texto.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <array>
#include <ctime>

#include <sys/stat.h>
#include <zlib.h>

namespace {

const QString claseError = QStringLiteral("EAlmacenIPs");
const QByteArray claveNombre = QByteArrayLiteral("Nombre");
const QByteArray claveContrasena = QByteArrayLiteral("Contrase\xF1"
                                                     "a");
const QByteArray claveIP = QByteArrayLiteral("IP");
const QByteArray claveFecha = QByteArrayLiteral("Fecha cambio");
const QByteArray claveHora = QByteArrayLiteral("Hora cambio");
const QByteArray marcaEscape = QByteArrayLiteral("{hex}");
const QByteArray crlf = QByteArrayLiteral("\r\n");
constexpr int longitudMaxima = 2047;
// The journal: this line, then one line per change: "D", the five values in hex and the CRC-32
// of everything before it, separated by blanks.
const QByteArray cabeceraDiario = QByteArrayLiteral("PELLUMBRA-DIARIO-IPS 1\n");

QString plegado(const QByteArray& nombre) {
    return texto::desdeAnsi(nombre).toCaseFolded();
}

// The section name of a header line ("[" ... last "]", after leading blanks), or nullopt.
std::optional<QByteArray> cabecera(const QByteArray& linea) {
    qsizetype i = 0;
    while (i < linea.size() && esBlancoIni(linea[i])) {
        ++i;
    }
    if (i >= linea.size() || linea[i] != '[') {
        return std::nullopt;
    }
    const qsizetype cierre = linea.lastIndexOf(']');
    if (cierre <= i) {
        return std::nullopt;
    }
    return sinBlancosIni(linea.mid(i + 1, cierre - i - 1));
}

// The five keys of a user's section, in the order new ones are written.
enum ClaveUsuario { kNombre, kContrasena, kIP, kFecha, kHora, numClaves };
const QByteArray* const nombresClaves[numClaves] = {&claveNombre, &claveContrasena, &claveIP,
                                                    &claveFecha, &claveHora};

// Which of the five keys a key name is (without regard to case, as the settings file reads
// them), or -1. Names as the program writes them match without folding.
int claveUsuario(QByteArrayView k) {
    for (int i = 0; i < numClaves; ++i) {
        if (k == *nombresClaves[i]) {
            return i;
        }
    }
    static const QString plegados[numClaves] = {plegado(claveNombre), plegado(claveContrasena),
                                                plegado(claveIP), plegado(claveFecha),
                                                plegado(claveHora)};
    const QString p = plegado(k.toByteArray());
    for (int i = 0; i < numClaves; ++i) {
        if (p == plegados[i]) {
            return i;
        }
    }
    return -1;
}

// A section block (its header line first) read in one pass, in place: where the value of
// each of the five keys lies (the first line of a key when it is repeated), and where the
// section's last key line (of any key; the header when there is none) ends. Lines end at CRLF,
// LF or a lone CR.
struct SeccionUsuario {
    const QByteArray& bloque;
    qsizetype inicioValor[numClaves] = {-1, -1, -1, -1, -1}; // -1: the key is missing
    qsizetype finValor[numClaves] = {0, 0, 0, 0, 0};         // the end of its line's text
    qsizetype finUltima = 0;                                 // end of the last key line's text
    qsizetype trasUltima = 0;                                // after that line's end

    explicit SeccionUsuario(const QByteArray& b) : bloque(b) {
        const TramoLinea cabecera = tramoLinea(bloque, 0);
        finUltima = cabecera.finTexto;
        trasUltima = cabecera.siguiente;
        for (qsizetype ini = cabecera.siguiente; ini < bloque.size();) {
            const TramoLinea t = tramoLinea(bloque, ini);
            leerLinea(ini, t.finTexto, t.siguiente);
            ini = t.siguiente;
        }
    }

    // A key line ("name=value", not a comment or a header) is the last key line so far.
    void leerLinea(qsizetype ini, qsizetype fin, qsizetype tras) {
        const QByteArrayView linea(bloque.constData() + ini, fin - ini);
        const QByteArrayView t = sinBlancosIni<QByteArrayView>(linea);
        if (t.isEmpty() || t.front() == ';' || t.front() == '[') {
            return;
        }
        const qsizetype igual = linea.indexOf('=');
        if (igual < 0) {
            return;
        }
        const QByteArrayView k = sinBlancosIni<QByteArrayView>(linea.first(igual));
        if (k.isEmpty()) {
            return;
        }
        finUltima = fin;
        trasUltima = tras;
        const int c = claveUsuario(k);
        if (c >= 0 && inicioValor[c] < 0) {
            inicioValor[c] = ini + igual + 1;
            finValor[c] = fin;
        }
    }

    // A key's stored value, as written (only the zero-byte cut, the blanks and one pair of
    // quotes removed); nullopt when the key is missing.
    std::optional<QByteArray> bruto(int c) const {
        if (inicioValor[c] < 0) {
            return std::nullopt;
        }
        QByteArrayView v(bloque.constData() + inicioValor[c], finValor[c] - inicioValor[c]);
        const qsizetype cero = v.indexOf('\0');
        if (cero >= 0) {
            v.truncate(cero);
        }
        v = sinBlancosIni<QByteArrayView>(v);
        if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'')) {
            v = v.sliced(1, v.size() - 2);
        }
        return v.toByteArray();
    }
    QByteArray valor(int c) const { return bruto(c).value_or(QByteArray()).left(longitudMaxima); }

    // The block with the keys given set (a null pointer leaves a key alone): a key's line keeps
    // everything up to the "=" and its line end; new keys go after the section's last key line
    // (or its header), in order, each on a line of its own.
    QByteArray escribir(const QByteArray* const valores[numClaves]) const {
        struct Cambio {
            qsizetype ini, fin;
            const QByteArray* valor;
        };
        Cambio cambios[numClaves];
        int numCambios = 0;
        QByteArray nuevas;
        for (int c = 0; c < numClaves; ++c) {
            if (!valores[c]) {
                continue;
            }
            if (inicioValor[c] >= 0) {
                cambios[numCambios++] = Cambio{inicioValor[c], finValor[c], valores[c]};
            } else {
                nuevas += *nombresClaves[c] + '=' + *valores[c] + crlf;
            }
        }
        for (int i = 1; i < numCambios; ++i) { // the keys' lines in the block's order
            for (int j = i; j > 0 && cambios[j - 1].ini > cambios[j].ini; --j) {
                std::swap(cambios[j - 1], cambios[j]);
            }
        }
        // The exact size: every pushed section stays in memory as this array.
        const bool sinFin = !nuevas.isEmpty() && trasUltima == finUltima;
        qsizetype total = bloque.size() + nuevas.size() + (sinFin ? crlf.size() : 0);
        for (int i = 0; i < numCambios; ++i) {
            total += cambios[i].valor->size() - (cambios[i].fin - cambios[i].ini);
        }
        QByteArray salida;
        salida.reserve(total);
        qsizetype hecho = 0;
        const auto copiarHasta = [&](qsizetype hasta) {
            salida.append(bloque.constData() + hecho, hasta - hecho);
            hecho = hasta;
        };
        for (int i = 0; i < numCambios; ++i) {
            copiarHasta(cambios[i].ini);
            salida += *cambios[i].valor;
            hecho = cambios[i].fin;
        }
        if (!nuevas.isEmpty()) {
            copiarHasta(trasUltima);
            if (sinFin) {
                salida += crlf; // the last key line ended the block without a line end
            }
            salida += nuevas;
        }
        copiarHasta(bloque.size());
        return salida;
    }
};

bool esHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QByteArray descifrar(const QByteArray& guardado, std::uint32_t semilla) {
    const QByteArray hex = guardado.mid(marcaEscape.size());
    if (guardado.startsWith(marcaEscape) && hex.size() % 2 == 0 &&
        std::all_of(hex.begin(), hex.end(), esHex)) {
        return cifrarBytes(QByteArray::fromHex(hex), semilla);
    }
    return cifrarBytes(guardado.left(longitudMaxima), semilla);
}

// The stored form of a password: its scrambled bytes, or the escaped form when the file could
// not give them back unchanged (the settings file's rule).
QByteArray cifrar(const QByteArray& claro, std::uint32_t semilla) {
    const QByteArray c = cifrarBytes(claro, semilla);
    bool talCual = c.size() <= longitudMaxima && !c.startsWith(marcaEscape) && !c.contains('\0') &&
                   !c.contains('\r') && !c.contains('\n');
    if (talCual && !c.isEmpty()) {
        talCual =
            !esBlancoIni(c.front()) && !esBlancoIni(c.back()) &&
            !(c.size() >= 2 && c.front() == c.back() && (c.front() == '"' || c.front() == '\''));
    }
    return talCual ? c : marcaEscape + c.toHex().toUpper();
}

bool terminaEnLinea(const QByteArray& b) {
    return b.isEmpty() || b.endsWith('\n') || b.endsWith('\r');
}

// An IP from the network is a value of one line: control characters inside it become '?'.
QByteArray limpiarValor(QByteArray v) {
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 32; };
    if (std::none_of(v.cbegin(), v.cend(), control)) {
        return v; // the usual case: shared, not copied
    }
    std::replace_if(v.begin(), v.end(), control, '?');
    return v;
}

// Appends `v` in lower-case hex, as QByteArray::toHex writes it.
void anadirHex(QByteArray& destino, QByteArrayView v) {
    static constexpr char digitos[] = "0123456789abcdef";
    const qsizetype ini = destino.size();
    destino.resize(ini + 2 * v.size());
    char* d = destino.data() + ini;
    for (const char c : v) {
        const auto u = static_cast<unsigned char>(c);
        *d++ = digitos[u >> 4];
        *d++ = digitos[u & 15];
    }
}

// The CRC-32 of `datos` as 8 lower-case hex digits.
QByteArray crc(QByteArrayView datos) {
    const auto c =
        quint32(::crc32(0L, reinterpret_cast<const Bytef*>(datos.constData()), uInt(datos.size())));
    const char bytes[4] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
    QByteArray texto;
    anadirHex(texto, QByteArrayView(bytes, 4));
    return texto;
}

// Now, in nanoseconds since the epoch (the clock of file times).
qint64 ahoraNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A file without a line end after its last line may still be being written: it must stand
// unchanged this many times longer before it is taken.
constexpr int reposoSinFinDeLinea = 15;
// The file times' clock may lag the fine one by up to a timer tick.
constexpr qint64 margenTiempoNs = 20 * 1000000;
// Notices of one hand edit about single users; beyond them, one line sums up the rest.
constexpr int avisosPorEdicion = 20;

// Splits a store file into blocks (the lines before the first section, then one block per
// section header) and indexes the first block of each section name.
void analizar(const QByteArray& datos, std::vector<QByteArray>& bloques,
              QHash<QString, int>& indice) {
    bloques.clear();
    indice.clear();
    bloques.emplace_back();
    qsizetype inicioBloque = 0;
    qsizetype ini = 0;
    const qsizetype n = datos.size();
    while (ini < n) {
        const TramoLinea t = tramoLinea(datos, ini);
        const qsizetype i = t.finTexto;
        // Only a line that begins, after blanks, with "[" can be a header.
        qsizetype j = ini;
        while (j < i && esBlancoIni(datos[j])) {
            ++j;
        }
        if (j < i && datos[j] == '[') {
            if (auto nombre = cabecera(datos.mid(ini, i - ini))) {
                bloques.back() = datos.mid(inicioBloque, ini - inicioBloque);
                inicioBloque = ini;
                bloques.emplace_back();
                const QString clave = plegado(*nombre);
                if (!indice.contains(clave)) {
                    indice.insert(clave, int(bloques.size() - 1));
                }
            }
        }
        ini = t.siguiente;
    }
    bloques.back() = datos.mid(inicioBloque);
}

// A section's five values as stored (each nullopt when its key is missing); nullopt when the
// section is missing.
using ValoresSeccion = std::optional<std::array<std::optional<QByteArray>, numClaves>>;
ValoresSeccion valoresDe(const std::vector<QByteArray>& bloques, const QHash<QString, int>& indice,
                         const QString& clave) {
    const int b = indice.value(clave, -1);
    if (b < 0) {
        return std::nullopt;
    }
    const SeccionUsuario s(bloques[size_t(b)]);
    std::array<std::optional<QByteArray>, numClaves> v;
    for (int c = 0; c < numClaves; ++c) {
        v[size_t(c)] = s.bruto(c);
    }
    return v;
}

QByteArray leerAlmacen(const QString& ruta, bool existe) {
    if (!existe) {
        return {};
    }
    QString motivo;
    std::optional<ficheroAtomico::Contenido> c =
        ficheroAtomico::leer(ruta, AlmacenIPs::maximoBytes, &motivo);
    if (!c && !motivo.isEmpty()) {
        throw ErrorPellumbra(claseError,
                             QStringLiteral("No se puede leer el fichero de IPs: ") + motivo);
    }
    return c ? std::move(c->datos) : QByteArray();
}

} // namespace

AlmacenIPs::AlmacenIPs(QString ruta, std::uint32_t semilla)
    : ruta_(std::move(ruta)), rutaDiario_(ruta_ + sufijoDiarioIPs),
      rutaCodificada_(QFile::encodeName(ruta_)),
      rutaDiarioCodificada_(QFile::encodeName(rutaDiario_)), semilla_(semilla) {
    reloj_.start();
}

bool AlmacenIPs::nombreValido(const QByteArray& usuario) {
    if (usuario.isEmpty() || usuario.startsWith(';')) {
        return false;
    }
    if (usuario.size() >= 2 && usuario.front() == usuario.back() &&
        (usuario.front() == '"' || usuario.front() == '\'')) {
        return false;
    }
    for (char c : usuario) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '[' || c == ']' || c == '=') {
            return false;
        }
    }
    return true;
}

AlmacenIPs::Firma AlmacenIPs::firmaActual() const {
    Firma f;
    struct stat st {};
    if (::stat(rutaCodificada_.constData(), &st) == 0) {
        f.existe = true;
        f.inodo = st.st_ino;
        f.dispositivo = st.st_dev;
        f.tamano = st.st_size;
        f.mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        f.ctime = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    return f;
}

// Whether the file `f` has stood unchanged for `reposoMs`: its times are that old, or it has
// been seen as it is for that long.
bool AlmacenIPs::asentado(const Firma& f, int reposoMs) const {
    if (reposoMs <= 0) {
        return true;
    }
    if (f.existe) {
        const qint64 ahora = ahoraNs();
        const qint64 ultimo = std::max(f.mtime, f.ctime);
        if (ultimo <= ahora && ahora - ultimo >= qint64(reposoMs) * 1000000) {
            return true;
        }
    }
    return f == firmaVista_ && reloj_.elapsed() - vistaDesde_ >= reposoMs;
}

// Whether the whole file may be replaced now: it is still the one memory is based on, and (with
// the journal, where nothing forces the write) settled.
bool AlmacenIPs::ficheroLibre() const {
    if (esperando_) {
        return false;
    }
    const Firma f = firmaActual();
    return f == firma_ && (!diario_ || baseFirme_ || asentado(f, reposoMs_));
}

// The first read: the file as it is (answers need it), then the journal on top.
void AlmacenIPs::cargar() {
    const Firma f = firmaActual();
    const QByteArray datos = leerAlmacen(ruta_, f.existe);
    analizar(datos, base_, indiceBase_);
    firma_ = f;
    firmaVista_ = f;
    vistaDesde_ = reloj_.elapsed();
    baseFirme_ = !f.existe || asentado(f, reposoMs_);
    esperando_ = false;
    firmaRechazada_.reset();
    leerDiario();
    reconstruir();
    cargado_ = true;
}

// Reads the journal's records (not applied): every whole line that is a valid record, past
// any damaged one.
void AlmacenIPs::leerDiario() {
    firmaDiario_.reset();
    registros_.clear();
    diarioCortado_ = false;
    diarioAjeno_ = false;
    diarioSuperado_ = false;
    danados_ = 0;
    bytesDiario_ = 0;
    QString motivo;
    std::optional<ficheroAtomico::Contenido> c =
        ficheroAtomico::leer(rutaDiario(), maximoBytes, &motivo);
    if (!c) {
        if (!motivo.isEmpty()) {
            throw ErrorPellumbra(claseError,
                                 QStringLiteral("No se puede leer el diario de IPs: ") + motivo);
        }
        return;
    }
    firmaDiario_ = c->identidad;
    const QByteArray& d = c->datos;
    diarioAjeno_ = !d.isEmpty() && !d.startsWith(cabeceraDiario);
    diarioCortado_ = d.isEmpty(); // not even its header: folded (and removed) before appending
    qsizetype ini = diarioAjeno_ ? 0 : cabeceraDiario.size();
    while (ini < d.size()) {
        const qsizetype fin = d.indexOf('\n', ini);
        if (fin < 0) {
            diarioCortado_ = true; // a crash cut the last record short: never acknowledged
            break;
        }
        const QByteArrayView linea = QByteArrayView(d).sliced(ini, fin - ini);
        ini = fin + 1;
        const qsizetype blanco = linea.lastIndexOf(' ');
        if (diarioAjeno_ || blanco < 0 || crc(linea.first(blanco)) != linea.sliced(blanco + 1)) {
            ++danados_;
            continue;
        }
        const QList<QByteArray> campos = linea.first(blanco).toByteArray().split(' ');
        if (campos.size() != 6 || campos[0] != "D") {
            ++danados_;
            continue;
        }
        Operacion op{QByteArray::fromHex(campos[1]), QByteArray::fromHex(campos[2]),
                     QByteArray::fromHex(campos[3]), QByteArray::fromHex(campos[4]),
                     QByteArray::fromHex(campos[5])};
        if (!nombreValido(op.usuario)) {
            ++danados_;
            continue;
        }
        registros_.push_back(std::move(op));
    }
    bytesDiario_ = ini;
    if (danados_ > 0 || diarioAjeno_) {
        urgente_ = true; // kept aside by the next fold, with its notice
    }
}

// What is served, from the file as last taken, the journal's records and the pending changes.
void AlmacenIPs::reconstruir() {
    bloques_ = base_;
    indice_ = indiceBase_;
    for (const Operacion& op : registros_) {
        aplicar(op);
    }
    for (const Operacion& op : operaciones_) {
        aplicar(op);
    }
}

void AlmacenIPs::revalidar() {
    if (!cargado_) {
        cargar();
        return;
    }
    const Firma f = firmaActual();
    if (!(f == firmaVista_)) {
        firmaVista_ = f;
        vistaDesde_ = reloj_.elapsed();
    }
    if (!(f == firma_)) {
        esperando_ = !tomarEdicion(f);
        if (esperando_) {
            return; // answers come from memory meanwhile; the journal is looked at with the edit
        }
    } else {
        esperando_ = false;
        firmaRechazada_.reset();
        baseFirme_ = baseFirme_ || asentado(f, reposoMs_);
    }
    if (ficheroAtomico::identidad(rutaDiarioCodificada_) != firmaDiario_) {
        leerDiario();
        reconstruir();
    }
}

// A file on disk that is not the one memory is based on (a hand edit, or another instance's
// fold): taken once settled, whole and without dropping too many sections. Returns whether it
// was taken.
bool AlmacenIPs::tomarEdicion(const Firma& f) {
    if ((firmaRechazada_ && *firmaRechazada_ == f) || !asentado(f, reposoMs_)) {
        return false;
    }
    QByteArray datos = leerAlmacen(ruta_, f.existe);
    if (!(firmaActual() == f) ||
        (!terminaEnLinea(datos) && !asentado(f, reposoSinFinDeLinea * reposoMs_))) {
        return false;
    }
    std::vector<QByteArray> bloques;
    QHash<QString, int> indice;
    analizar(datos, bloques, indice);
    datos.clear();
    int borrados = 0;
    for (auto it = indiceBase_.cbegin(); it != indiceBase_.cend(); ++it) {
        borrados += indice.contains(it.key()) ? 0 : 1;
    }
    if (borrados > borradosMaximos_) {
        firmaRechazada_ = f;
        avisos_.push_back(
            QStringLiteral(
                "El fichero de IPs \"%1\" se cambió y quitaría %2 usuarios a la vez (más "
                "de %3): no se aplica, y los envíos siguen en el diario; para quitar "
                "tantos usuarios, detenga el servidor de IPs antes de editarlo")
                .arg(ruta_)
                .arg(borrados)
                .arg(borradosMaximos_));
        return false;
    }
    firmaRechazada_.reset();
    if (ficheroAtomico::identidad(rutaDiarioCodificada_) != firmaDiario_) {
        leerDiario(); // changed by another instance: its records, of unknown time
    }

    // The users with records or pending changes whose section the edit changed, and that the
    // edit does not already hold as they left it.
    QSet<QString> enDisputa;
    {
        QSet<QString> vistos;
        const auto mirar = [&](const Operacion& op) {
            const QString clave = plegado(op.usuario);
            if (vistos.contains(clave)) {
                return;
            }
            vistos.insert(clave);
            const ValoresSeccion e = valoresDe(bloques, indice, clave);
            if (e != valoresDe(base_, indiceBase_, clave) &&
                e != valoresDe(bloques_, indice_, clave)) {
                enDisputa.insert(clave);
            }
        };
        std::for_each(registros_.begin(), registros_.end(), mirar);
        std::for_each(operaciones_.begin(), operaciones_.end(), mirar);
    }
    if (!enDisputa.isEmpty()) {
        // In those sections a change stays only when it came after the edit and its password
        // fits the edited section (no password there, or the same one); the rest are dropped.
        // File times come from a clock that may lag the fine one by a tick: a push counts as
        // later than the edit only past that.
        const qint64 edicion = (f.existe ? f.mtime : ahoraNs()) + margenTiempoNs;
        QHash<QString, std::pair<QByteArray, QByteArray>> ultimo; // user -> name, IP
        QSet<QString> ganaEnvio;
        const auto sigue = [&](const Operacion& op) {
            const QString clave = plegado(op.usuario);
            if (!enDisputa.contains(clave)) {
                return true;
            }
            ultimo.insert(clave, {op.usuario, op.ip});
            bool vale = op.momento > edicion;
            if (vale) {
                const ValoresSeccion e = valoresDe(bloques, indice, clave);
                const QByteArray guardada =
                    e ? (*e)[kContrasena].value_or(QByteArray()) : QByteArray();
                const QByteArray nombre = e ? (*e)[kNombre].value_or(QByteArray()) : QByteArray();
                const QByteArray clara = descifrar(guardada, semilla_);
                vale = nombre.isEmpty() || clara.isEmpty() ||
                       clara == descifrar(op.contrasenaCifrada, semilla_);
            }
            if (vale) {
                ganaEnvio.insert(clave);
            }
            return vale;
        };
        const auto antes = registros_.size();
        std::erase_if(registros_, [&](const Operacion& op) { return !sigue(op); });
        diarioSuperado_ = diarioSuperado_ || registros_.size() != antes;
        std::erase_if(operaciones_, [&](const Operacion& op) { return !sigue(op); });
        int avisados = 0;
        for (auto it = ultimo.cbegin(); it != ultimo.cend(); ++it) {
            if (++avisados > avisosPorEdicion) {
                avisos_.push_back(QStringLiteral("... y %1 usuarios más editados a mano en \"%2\" "
                                                 "con envíos pendientes")
                                      .arg(ultimo.size() - avisosPorEdicion)
                                      .arg(ruta_));
                break;
            }
            const QString nombre = texto::desdeAnsi(it.value().first);
            const QString ip = texto::desdeAnsi(it.value().second);
            const bool existe = indice.contains(it.key());
            if (ganaEnvio.contains(it.key())) {
                avisos_.push_back(
                    QStringLiteral("El usuario \"%1\" se %2 a mano en \"%3\", pero "
                                   "un envío posterior (IP %4) gana a la edición")
                        .arg(nombre, existe ? QStringLiteral("cambió") : QStringLiteral("borró"),
                             ruta_, ip));
            } else {
                avisos_.push_back(
                    QStringLiteral("El usuario \"%1\" se %2 a mano en \"%3\" con un "
                                   "envío pendiente (IP %4): gana la edición y el "
                                   "envío no se aplica")
                        .arg(nombre, existe ? QStringLiteral("cambió") : QStringLiteral("borró"),
                             ruta_, ip));
            }
        }
    }
    base_ = std::move(bloques);
    indiceBase_ = std::move(indice);
    firma_ = f;
    baseFirme_ = true;
    reconstruir();
    if (!registros_.empty() || diarioSuperado_) {
        urgente_ = true; // the file gets both now
    }
    return true;
}
int AlmacenIPs::bloqueDe(const QByteArray& usuario) const {
    return indice_.value(plegado(usuario), -1);
}

std::optional<AlmacenIPs::Usuario> AlmacenIPs::buscar(const QByteArray& usuario) {
    revalidar();
    const int b = bloqueDe(usuario);
    if (b < 0) {
        return std::nullopt;
    }
    const SeccionUsuario seccion(bloques_[size_t(b)]);
    Usuario u;
    u.nombre = seccion.valor(kNombre);
    u.contrasena = descifrar(seccion.bruto(kContrasena).value_or(QByteArray()), semilla_);
    u.ip = seccion.valor(kIP);
    u.fecha = seccion.valor(kFecha);
    u.hora = seccion.valor(kHora);
    return u;
}

void AlmacenIPs::aplicar(const Operacion& op) {
    int b = bloqueDe(op.usuario);
    if (b < 0) {
        if (!terminaEnLinea(bloques_.back())) {
            bloques_.back() += crlf;
        }
        bloques_.push_back('[' + op.usuario + ']' + crlf);
        b = int(bloques_.size() - 1);
        indice_.insert(plegado(op.usuario), b);
    }
    QByteArray& bloque = bloques_[size_t(b)];
    SeccionUsuario seccion(bloque);
    const QByteArray* const valores[numClaves] = {
        seccion.valor(kNombre).isEmpty() ? &op.usuario : nullptr, &op.contrasenaCifrada, &op.ip,
        &op.fecha, &op.hora};
    bloque = seccion.escribir(valores);
}

AlmacenIPs::ResultadoEnvio AlmacenIPs::registrar(const QByteArray& usuario,
                                                 const QByteArray& contrasena, const QByteArray& ip,
                                                 const QByteArray& fecha, const QByteArray& hora) {
    if (!nombreValido(usuario)) {
        return ResultadoEnvio::NombreNoValido;
    }
    return registrar(usuario, contrasena, ip, fecha, hora, buscar(usuario));
}

AlmacenIPs::ResultadoEnvio AlmacenIPs::registrar(const QByteArray& usuario,
                                                 const QByteArray& contrasena, const QByteArray& ip,
                                                 const QByteArray& fecha, const QByteArray& hora,
                                                 const std::optional<Usuario>& u) {
    if (!nombreValido(usuario)) {
        return ResultadoEnvio::NombreNoValido;
    }
    if (u && !u->nombre.isEmpty() && !u->contrasena.isEmpty() && u->contrasena != contrasena) {
        return ResultadoEnvio::ContrasenaNoValida;
    }
    Operacion op{usuario,
                 cifrar(contrasena, semilla_),
                 limpiarValor(ip),
                 limpiarValor(fecha),
                 limpiarValor(hora),
                 ahoraNs()};
    aplicar(op);
    operaciones_.push_back(std::move(op));
    return ResultadoEnvio::Aceptado;
}

// After a failed write: the pending changes are dropped and memory goes back to the file and
// the journal. A failed append has cut the journal back to what it held, so the next batch
// appends again; a journal changed otherwise is read again.
void AlmacenIPs::recuperar() {
    operaciones_.clear();
    if (!cargado_) {
        return;
    }
    const std::optional<ficheroAtomico::Identidad> id =
        ficheroAtomico::identidad(rutaDiarioCodificada_);
    if (id != firmaDiario_) {
        if (!id || !firmaDiario_ || id->tamano != firmaDiario_->tamano) {
            cargado_ = false;
            return;
        }
        firmaDiario_ = id;
    }
    reconstruir();
}

bool AlmacenIPs::guardar() {
    if (operaciones_.empty()) {
        return true;
    }
    if (!diario_) {
        return consolidar();
    }
    try {
        revalidar();
        if (operaciones_.empty()) {
            return true; // a hand edit overrode them
        }
        if (!firma_.existe ||
            (firmaDiario_ && (diarioCortado_ || diarioAjeno_ || diarioSuperado_))) {
            // A new store is written whole, so that the file people read exists at once. A
            // journal that ends in a record cut short, is not this program's, or holds records
            // a hand edit overrode, is folded first, so that appends never follow them.
            if (!ficheroLibre()) {
                return false;
            }
            escribirFichero();
            return true;
        }
        const QString mensajeFichero =
            QStringLiteral("No se puede guardar el fichero de IPs \"%1\"").arg(ruta_);
        // A store the user made read-only takes no pushes, journal or not.
        ficheroAtomico::comprobarEscribible(ruta_, claseError, mensajeFichero);
        QByteArray registros;
        qsizetype total = 0;
        for (const Operacion& op : operaciones_) {
            total += 2 * (op.usuario.size() + op.contrasenaCifrada.size() + op.ip.size() +
                          op.fecha.size() + op.hora.size()) +
                     16;
        }
        registros.reserve(total);
        for (const Operacion& op : operaciones_) {
            // Built in place: "D", the five values in hex, then the CRC-32 of all that.
            const qsizetype ini = registros.size();
            registros += 'D';
            for (const QByteArray* v :
                 {&op.usuario, &op.contrasenaCifrada, &op.ip, &op.fecha, &op.hora}) {
                registros += ' ';
                anadirHex(registros, *v);
            }
            const QByteArray suma = crc(QByteArrayView(registros).sliced(ini));
            registros += ' ';
            registros += suma;
            registros += '\n';
        }
        const QString mensaje =
            QStringLiteral("No se puede guardar el diario de IPs \"%1\"").arg(rutaDiario());
        std::optional<ficheroAtomico::Identidad> id;
        if (firmaDiario_) {
            id =
                ficheroAtomico::anadir(rutaDiario(), registros, *firmaDiario_, claseError, mensaje);
            if (!id) {
                // Changed under this instance since its last look: the whole file is written.
                if (!ficheroLibre()) {
                    return false;
                }
                escribirFichero();
                return true;
            }
        } else {
            ficheroAtomico::guardar(rutaDiario(), cabeceraDiario + registros, claseError, mensaje);
            id = ficheroAtomico::identidad(rutaDiario());
            bytesDiario_ = cabeceraDiario.size();
        }
        firmaDiario_ = id;
        bytesDiario_ += registros.size();
    } catch (...) {
        recuperar();
        throw;
    }
    for (Operacion& op : operaciones_) {
        registros_.push_back(std::move(op));
    }
    operaciones_.clear();
    return true;
}

bool AlmacenIPs::consolidar() {
    try {
        revalidar();
        if (operaciones_.empty() && !firmaDiario_) {
            return true;
        }
        if (!ficheroLibre()) {
            return false;
        }
        escribirFichero();
    } catch (...) {
        recuperar();
        throw;
    }
    return true;
}

// The file as held in memory (file, journal and pending changes) replaces the one on disk;
// then the journal, now folded in, goes (kept aside when it was damaged).
void AlmacenIPs::escribirFichero() {
    qsizetype total = 0;
    for (const QByteArray& b : bloques_) {
        total += b.size();
    }
    QByteArray datos;
    datos.reserve(total);
    for (const QByteArray& b : bloques_) {
        datos += b;
    }
    ficheroAtomico::guardar(
        ruta_, datos, claseError,
        QStringLiteral("No se puede guardar el fichero de IPs \"%1\"").arg(ruta_));
    firma_ = firmaActual();
    firmaVista_ = firma_;
    vistaDesde_ = reloj_.elapsed();
    baseFirme_ = true;
    esperando_ = false;
    firmaRechazada_.reset();
    base_ = bloques_;
    indiceBase_ = indice_;
    operaciones_.clear();
    if (firmaDiario_ || QFile::exists(rutaDiario())) {
        // Should this fail, the journal is read again on top of the file: its records are
        // already there, so nothing changes.
        if (danados_ > 0 || diarioAjeno_) {
            const QString destino = ficheroAtomico::apartar(
                rutaDiario(), rutaDiario() + sufijoDiarioDanado, claseError,
                QStringLiteral("No se puede apartar el diario de IPs dañado \"%1\"")
                    .arg(rutaDiario()));
            avisos_.push_back(
                diarioAjeno_
                    ? QStringLiteral("El diario de IPs \"%1\" no es de este programa: no se "
                                     "aplicó y se guarda como \"%2\"")
                          .arg(rutaDiario(), destino)
                    : QStringLiteral("El diario de IPs \"%1\" tenía %2 (los demás registros, "
                                     "sí); se guarda como \"%3\"")
                          .arg(rutaDiario(),
                               danados_ == 1
                                   ? QStringLiteral("un registro dañado, que no se aplicó")
                                   : QStringLiteral("%1 registros dañados, que no se aplicaron")
                                         .arg(danados_),
                               destino));
        } else {
            ficheroAtomico::borrar(
                rutaDiario(), claseError,
                QStringLiteral("No se puede vaciar el diario de IPs \"%1\"").arg(rutaDiario()));
        }
    }
    firmaDiario_.reset();
    registros_.clear();
    diarioCortado_ = false;
    diarioAjeno_ = false;
    diarioSuperado_ = false;
    danados_ = 0;
    bytesDiario_ = 0;
    urgente_ = false;
}
