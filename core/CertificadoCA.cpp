/*
 * Turns an extra CA certificate file into PEM and appends it to the bundle curl would otherwise
 * use. A file containing a PEM header passes through as it is. Any other file must be one DER
 * certificate, checked by shape only (a SEQUENCE holding two SEQUENCEs and a BIT STRING, filling
 * the file), and is then base64-encoded between PEM markers. leerCertificadosCA reads the extra
 * file first, so a bad one fails before the bundle is touched.
 */
#include "CertificadoCA.h"

#include "FicheroAtomico.h"

#include <QDir>
#include <QFile>
#include <curl/curl.h>

namespace {

// Far above any CA certificate or bundle.
constexpr qint64 maximoFichero = 4 * 1024 * 1024;

// One DER element (tag, definite length) starting at `pos` of `d`: its tag and the position
// just past it. Nothing when the bytes are not one whole element.
struct Elemento {
    unsigned char etiqueta = 0;
    // Offset of the first content byte, just after the tag and length bytes.
    qsizetype inicioContenido = 0;
    qsizetype fin = 0;
};

// limite bounds the element: content ending past it fails, so an inner element cannot overrun its
// parent.
std::optional<Elemento> leerElemento(const QByteArray& d, qsizetype pos, qsizetype limite) {
    if (pos + 2 > limite) {
        return std::nullopt;
    }
    Elemento e;
    e.etiqueta = static_cast<unsigned char>(d.at(pos));
    const auto primero = static_cast<unsigned char>(d.at(pos + 1));
    qsizetype p = pos + 2;
    qint64 largo = 0;
    if (primero < 0x80) {
        largo = primero;
    } else {
        // Long form: 0x82 0x01 0x0A gives n = 2 and length 0x010A = 266; more than four length
        // bytes are refused.
        const int n = primero & 0x7F;
        if (n == 0 || n > 4 || p + n > limite) {
            return std::nullopt; // indefinite lengths are not DER
        }
        for (int i = 0; i < n; ++i) {
            largo = (largo << 8) | static_cast<unsigned char>(d.at(p++));
        }
    }
    if (largo > limite - p) {
        return std::nullopt;
    }
    e.inicioContenido = p;
    e.fin = p + static_cast<qsizetype>(largo);
    return e;
}

// The shape of an X.509 certificate in DER, filling the whole file: a SEQUENCE of the signed
// part (SEQUENCE), the signature algorithm (SEQUENCE) and the signature (BIT STRING).
bool esCertificadoDER(const QByteArray& d) {
    constexpr unsigned char secuencia = 0x30;
    constexpr unsigned char cadenaBits = 0x03;
    const auto exterior = leerElemento(d, 0, d.size());
    if (!exterior || exterior->etiqueta != secuencia || exterior->fin != d.size()) {
        return false;
    }
    qsizetype pos = exterior->inicioContenido;
    // Each element must start where the previous one ended, with these tags in this order;
    // anything trailing fails below.
    for (const unsigned char esperada : {secuencia, secuencia, cadenaBits}) {
        const auto e = leerElemento(d, pos, exterior->fin);
        if (!e || e->etiqueta != esperada) {
            return false;
        }
        pos = e->fin;
    }
    return pos == exterior->fin;
}

} // namespace

namespace certificadoCA {

std::optional<QByteArray> enPEM(const QByteArray& contenido) {
    // The header anywhere in the file is enough; the rest is not checked.
    if (contenido.contains("-----BEGIN CERTIFICATE-----")) {
        return contenido;
    }
    if (!esCertificadoDER(contenido)) {
        return std::nullopt;
    }
    const QByteArray base64 = contenido.toBase64();
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    // A 1000-byte DER file gives 1336 base64 characters: 20 lines of 64 and one of 56.
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        pem += base64.mid(i, 64) + '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

bool leer(const QString& ruta, QByteArray* pem, QString* error) {
    const QString nombre = QDir::toNativeSeparators(ruta);
    QString motivo;
    const auto c = ficheroAtomico::leer(ruta, maximoFichero, &motivo);
    // An empty reason from ficheroAtomico::leer is reported as a missing file.
    if (!c) {
        *error =
            QStringLiteral("No se puede leer el certificado CA \"%1\": %2")
                .arg(nombre, motivo.isEmpty() ? QStringLiteral("el fichero no existe") : motivo);
        return false;
    }
    const auto convertido = enPEM(c->datos);
    if (!convertido) {
        *error = QStringLiteral("El fichero \"%1\" no es un certificado CA en formato PEM ni DER")
                     .arg(nombre);
        return false;
    }
    *pem = *convertido;
    return true;
}

} // namespace certificadoCA

bool leerCertificadosCA(void* curl, const QString& extra, QByteArray* bundle, QString* error) {
    QByteArray propio;
    if (!certificadoCA::leer(extra, &propio, error)) {
        return false;
    }
    bundle->clear();
    char* porDefecto = nullptr;
    if (curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_CAINFO, &porDefecto) == CURLE_OK &&
        porDefecto) {
        QFile sistema(QFile::decodeName(porDefecto));
        if (sistema.open(QIODevice::ReadOnly)) {
            *bundle = sistema.readAll() + '\n';
        }
    }
    *bundle += propio;
    return true;
}
