#include "MensajeEMail.h"

#include "Constantes.h"
#include "Plantilla.h"
#include "RegistroSucesos.h"

#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QUuid>

namespace {

constexpr qsizetype anchoQP = 76;         // longest encoded body line, "=" of a soft break included
constexpr qsizetype bytesPorPalabra = 45; // UTF-8 bytes per encoded word: 60 base64 characters

const char hex[] = "0123456789ABCDEF";

QByteArray escapeQP(unsigned char b) {
    const char trio[] = {'=', hex[b >> 4], hex[b & 0x0F]};
    return QByteArray(trio, 3);
}

// One body line in quoted-printable, folded with soft breaks. A "." that would begin an
// encoded line is encoded too, so no relay can take it for the end of the data.
QByteArray lineaQP(const QString& linea) {
    const QByteArray bytes = linea.toUtf8();
    QByteArray salida;
    qsizetype enLinea = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        const bool ultimo = i + 1 == bytes.size();
        QByteArray trozo;
        if ((b == ' ' || b == '\t') && !ultimo) {
            trozo = QByteArray(1, static_cast<char>(b));
        } else if (b >= 33 && b <= 126 && b != '=' && !(b == '.' && enLinea == 0)) {
            trozo = QByteArray(1, static_cast<char>(b));
        } else {
            trozo = escapeQP(b);
        }
        if (enLinea + trozo.size() > anchoQP - 1) {
            salida += "=\r\n";
            enLinea = 0;
            if (trozo == ".") {
                trozo = escapeQP('.');
            }
        }
        salida += trozo;
        enLinea += trozo.size();
    }
    return salida;
}

// Text for a header: without line breaks or control characters, which would end it early.
QString limpio(const QString& s) {
    QString r;
    r.reserve(s.size());
    for (QChar c : s) {
        r.append(c.unicode() < 0x20 || c.unicode() == 0x7F ? QChar(u' ') : c);
    }
    return r;
}

bool asciiImprimible(const QString& s) {
    for (QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            return false;
        }
    }
    return true;
}

// RFC 2047 "B" encoded words, each at most 75 characters and each holding whole characters,
// separated by folding white space.
QByteArray palabrasCodificadas(const QString& s) {
    QList<QByteArray> palabras;
    QByteArray actual;
    for (const char32_t cp : s.toUcs4()) {
        const QByteArray caracter = QString::fromUcs4(&cp, 1).toUtf8();
        if (actual.size() + caracter.size() > bytesPorPalabra) {
            palabras.append(actual);
            actual.clear();
        }
        actual += caracter;
    }
    if (!actual.isEmpty()) {
        palabras.append(actual);
    }
    QByteArray r;
    for (const QByteArray& p : palabras) {
        if (!r.isEmpty()) {
            r += "\r\n ";
        }
        r += "=?UTF-8?B?" + p.toBase64() + "?=";
    }
    return r;
}

// An unstructured header's text (the subject): as it is when it is short plain ASCII that no
// reader could take for an encoded word, encoded words otherwise.
QByteArray textoCabecera(const QString& s) {
    if (asciiImprimible(s) && s.size() <= 900 && !s.contains(QLatin1String("=?"))) {
        return s.toLatin1();
    }
    return palabrasCodificadas(s);
}

// A display name: a quoted string when it is plain ASCII, encoded words otherwise.
QByteArray nombreCabecera(const QString& s) {
    if (asciiImprimible(s) && s.size() <= 200 && !s.contains(QLatin1String("=?"))) {
        QByteArray r = s.toLatin1();
        r.replace('\\', "\\\\").replace('"', "\\\"");
        return '"' + r + '"';
    }
    return palabrasCodificadas(s);
}

QByteArray direccion(const QString& s) {
    QString d = limpio(s).trimmed();
    d.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    return d.toUtf8();
}

// The Date header: RFC 5322 with English names, whatever the PC's language.
QByteArray fechaCabecera(const QDateTime& fecha) {
    const QLocale c = QLocale::c();
    const int desfase = fecha.offsetFromUtc() / 60;
    const QString zona = QStringLiteral("%1%2%3")
                             .arg(desfase < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(desfase) / 60, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(desfase) % 60, 2, 10, QLatin1Char('0'));
    return (c.toString(fecha, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")) + zona).toLatin1();
}

bool dominioValido(const QString& d) {
    if (d.isEmpty() || d.size() > 253) {
        return false;
    }
    for (QChar ch : d) {
        const char16_t u = ch.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
              u == '-' || u == '.')) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray componerMensaje(const MensajeEMail& m, const QDateTime& fecha,
                           const QString& idMensaje) {
    const QByteArray origen = direccion(m.origen);
    const QString nombre = limpio(m.nombreEmisor).trimmed();
    QByteArray r;
    r += "From: ";
    if (!nombre.isEmpty()) {
        r += nombreCabecera(nombre) + ' ';
    }
    r += '<' + origen + ">\r\n";
    r += "To: " + direccion(m.destinatario) + "\r\n";
    if (!direccion(m.cc).isEmpty()) {
        r += "Cc: " + direccion(m.cc) + "\r\n";
    }
    r += "Reply-To: " + origen + "\r\n";
    r += "Subject: " + textoCabecera(limpio(m.asunto)) + "\r\n";
    r += "Date: " + fechaCabecera(fecha) + "\r\n";
    r += "Message-ID: <" + direccion(idMensaje) + ">\r\n";
    r += "MIME-Version: 1.0\r\n";
    r += "Content-Type: text/plain; charset=utf-8\r\n";
    r += "Content-Transfer-Encoding: quoted-printable\r\n";
    r += "\r\n";
    for (const QString& linea : m.cuerpo) {
        r += lineaQP(linea) + "\r\n";
    }
    return r;
}

QString nuevoIdMensaje(const QString& origen) {
    QString dominio = origen.mid(origen.lastIndexOf(QLatin1Char('@')) + 1).trimmed();
    if (!origen.contains(QLatin1Char('@')) || !dominioValido(dominio)) {
        dominio = QSysInfo::machineHostName();
        if (!dominioValido(dominio)) {
            dominio = QStringLiteral("localhost");
        }
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('@') + dominio;
}

QString rutaFicheroCuerpo(const QString& carpetaPrograma) {
    return carpetaPrograma + QLatin1Char('/') + nombreFicheroCuerpo;
}

QStringList cuerpoPorDefecto(const QString& ip) {
    return {QStringLiteral("La IP pública ha cambiado, la nueva es: ") + ip, QString(), QString(),
            QString(), QStringLiteral("Por gentileza de ") + webFabricante};
}

bool leerCuerpo(const QString& ruta, const QString& ip, QStringList* lineas, QString* error) {
    error->clear();
    if (!QFileInfo::exists(ruta)) {
        *lineas = cuerpoPorDefecto(ip);
        return true;
    }
    QStringList plantilla;
    if (!RegistroSucesos::leerLineas(ruta, &plantilla, error)) {
        if (error->isEmpty()) {
            *error = QStringLiteral("no es un fichero");
        }
        return false;
    }
    lineas->clear();
    for (const QString& l : plantilla) {
        lineas->append(sustituirIP(l, ip));
    }
    return true;
}

QString plantillaCuerpoPorDefecto() {
    return QStringLiteral(
               "Su IP pública ha cambiado, la nueva es <<<IP>>>.\n\n\nPor gentileza de ") +
           hostFabricante();
}
