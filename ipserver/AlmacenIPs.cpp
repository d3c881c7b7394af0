#include "AlmacenIPs.h"

#include "Cifrado.h"
#include "Errores.h"
#include "FicheroAtomico.h"
#include "LineasBytes.h"
#include "Texto.h"

#include <QFile>

#include <algorithm>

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

} // namespace

AlmacenIPs::AlmacenIPs(QString ruta, std::uint32_t semilla)
    : ruta_(std::move(ruta)), rutaDiario_(ruta_ + sufijoDiarioIPs),
      rutaCodificada_(QFile::encodeName(ruta_)),
      rutaDiarioCodificada_(QFile::encodeName(rutaDiario_)), semilla_(semilla) {}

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

void AlmacenIPs::cargar() {
    const Firma f = firmaActual();
    QByteArray datos;
    if (f.existe) {
        QString motivo;
        std::optional<ficheroAtomico::Contenido> c =
            ficheroAtomico::leer(ruta_, maximoBytes, &motivo);
        if (!c && !motivo.isEmpty()) {
            cargado_ = false;
            throw ErrorPellumbra(claseError,
                                 QStringLiteral("No se puede leer el fichero de IPs: ") + motivo);
        }
        if (c) {
            datos = std::move(c->datos);
        }
    }
    bloques_.clear();
    indice_.clear();
    bloques_.emplace_back();
    qsizetype inicioBloque = 0;
    qsizetype ini = 0;
    const qsizetype n = datos.size();
    while (ini < n) {
        const TramoLinea t = tramoLinea(datos, ini);
        const qsizetype i = t.finTexto;
        const qsizetype largo = i - ini;
        // Only a line that begins, after blanks, with "[" can be a header.
        qsizetype j = ini;
        while (j < i && esBlancoIni(datos[j])) {
            ++j;
        }
        if (j < i && datos[j] == '[') {
            if (auto nombre = cabecera(datos.mid(ini, largo))) {
                bloques_.back() = datos.mid(inicioBloque, ini - inicioBloque);
                inicioBloque = ini;
                bloques_.emplace_back();
                const QString clave = plegado(*nombre);
                if (!indice_.contains(clave)) {
                    indice_.insert(clave, int(bloques_.size() - 1));
                }
            }
        }
        ini = t.siguiente;
    }
    bloques_.back() = datos.mid(inicioBloque);
    firma_ = f;
    leerDiario();
    cargado_ = true;
}

// Applies the journal's records on top of the file, up to the first one that is not whole.
void AlmacenIPs::leerDiario() {
    firmaDiario_.reset();
    diarioPropio_ = true;
    diarioCortado_ = false;
    registrosDiario_ = 0;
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
    diarioPropio_ = false;
    const QByteArray& d = c->datos;
    const bool nuestro = d.startsWith(cabeceraDiario);
    qsizetype ini = nuestro ? cabeceraDiario.size() : 0;
    while (nuestro && ini < d.size()) {
        const qsizetype fin = d.indexOf('\n', ini);
        if (fin < 0) {
            break;
        }
        const QByteArray linea = d.mid(ini, fin - ini);
        const qsizetype blanco = linea.lastIndexOf(' ');
        const QList<QByteArray> campos = linea.left(blanco).split(' ');
        if (blanco < 0 || crc(linea.left(blanco)) != linea.mid(blanco + 1) || campos.size() != 6 ||
            campos[0] != "D") {
            break;
        }
        Operacion op{QByteArray::fromHex(campos[1]), QByteArray::fromHex(campos[2]),
                     QByteArray::fromHex(campos[3]), QByteArray::fromHex(campos[4]),
                     QByteArray::fromHex(campos[5])};
        if (!nombreValido(op.usuario)) {
            break;
        }
        aplicar(op);
        ++registrosDiario_;
        ini = fin + 1;
    }
    bytesDiario_ = ini;
    diarioCortado_ = !nuestro || ini < d.size();
}

void AlmacenIPs::revalidar() {
    const Firma f = firmaActual();
    if (cargado_ && f == firma_ &&
        ficheroAtomico::identidad(rutaDiarioCodificada_) == firmaDiario_) {
        return;
    }
    const bool editado = cargado_ && !(f == firma_);
    cargar();
    // Changes not yet written apply on top of what the file and the journal hold now.
    for (const Operacion& op : operaciones_) {
        aplicar(op);
    }
    if (editado && registrosDiario_ > 0) {
        urgente_ = true;
    }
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
    Operacion op{usuario, cifrar(contrasena, semilla_), limpiarValor(ip), limpiarValor(fecha),
                 limpiarValor(hora)};
    aplicar(op);
    operaciones_.push_back(std::move(op));
    return ResultadoEnvio::Aceptado;
}

void AlmacenIPs::guardar() {
    if (operaciones_.empty()) {
        return;
    }
    if (!diario_) {
        consolidar();
        return;
    }
    try {
        revalidar();
        if (!firma_.existe || (firmaDiario_ && (!diarioPropio_ || diarioCortado_))) {
            // A new store is written whole, so that the file people read exists at once. A
            // journal this instance has not written since it read it (a crash's, or one read
            // again with a hand edit), or one that ends in a record cut short, is folded
            // first, so that appends never follow records of unknown standing.
            escribirFichero();
            return;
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
        }
        if (!id) {
            if (firmaDiario_) {
                // Changed under this instance since its last look: the whole file is written.
                escribirFichero();
                return;
            }
            ficheroAtomico::guardar(rutaDiario(), cabeceraDiario + registros, claseError, mensaje);
            id = ficheroAtomico::identidad(rutaDiario());
            bytesDiario_ = cabeceraDiario.size();
        }
        firmaDiario_ = id;
        registrosDiario_ += int(operaciones_.size());
        bytesDiario_ += registros.size();
    } catch (...) {
        operaciones_.clear();
        cargado_ = false;
        throw;
    }
    operaciones_.clear();
}

void AlmacenIPs::consolidar() {
    try {
        revalidar();
        if (operaciones_.empty() && !firmaDiario_) {
            return;
        }
        escribirFichero();
    } catch (...) {
        operaciones_.clear();
        cargado_ = false;
        throw;
    }
}

// The file as held in memory (file, journal and pending changes) replaces the one on disk;
// then the journal, now folded in, goes.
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
    operaciones_.clear();
    firma_ = firmaActual();
    if (firmaDiario_ || QFile::exists(rutaDiario())) {
        // Should this fail, the journal is read again on top of the file: its records are
        // already there, so nothing changes.
        ficheroAtomico::borrar(
            rutaDiario(), claseError,
            QStringLiteral("No se puede vaciar el diario de IPs \"%1\"").arg(rutaDiario()));
    }
    firmaDiario_.reset();
    diarioPropio_ = true;
    diarioCortado_ = false;
    registrosDiario_ = 0;
    bytesDiario_ = 0;
    urgente_ = false;
}
