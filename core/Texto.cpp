#include "Texto.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// Windows-1252 0x80..0x9F; the undefined bytes map to the C1 control of the same value.
constexpr char16_t tabla80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char aByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<char>(c);
    }
    for (int i = 0; i < 32; ++i) {
        if (tabla80[i] == c) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// Removes the time zone ("t") that Qt's long time format carries.
QString sinZona(const QString& formato) {
    // Every log line and every time stamp of the IP server comes through here, and the
    // format changes only with the locale: the last result is kept, per thread.
    thread_local QString ultimo;
    thread_local QString resultado;
    if (formato != ultimo || resultado.isEmpty()) {
        // Some locales wrap the zone in brackets ("H:mm:ss (t)"): drop them with it.
        thread_local const QRegularExpression zona(QStringLiteral("\\s*[(\\[]?\\bt+\\b[)\\]]?"));
        resultado = QString(formato).remove(zona).trimmed();
        ultimo = formato;
    }
    return resultado;
}

// The PC's formats for dates and times. A machine left at the C or POSIX locale (servers,
// containers, minimal installs) has English month names and no formats of its own: the
// program's texts are Spanish, so Spain's formats stand in then.
QLocale localidadFechas() {
    const QLocale sistema = QLocale::system();
    if (sistema.language() == QLocale::C) {
        return QLocale(QLocale::Spanish, QLocale::Spain);
    }
    return sistema;
}

} // namespace

namespace texto {

QByteArray aAnsi(const QString& s) {
    QByteArray r;
    r.reserve(s.size());
    for (QChar c : s) {
        r.append(aByte(c.unicode()));
    }
    return r;
}

QString desdeAnsi(const QByteArray& b) {
    QString r;
    r.reserve(b.size());
    for (char ch : b) {
        const auto u = static_cast<unsigned char>(ch);
        r.append(QChar(u >= 0x80 && u < 0xA0 ? tabla80[u - 0x80] : char16_t(u)));
    }
    return r;
}

QString fechaCorta(const QDate& fecha) {
    const QLocale l = localidadFechas();
    // The year in four digits; the last result is kept, as in sinZona.
    const QString formato = l.dateFormat(QLocale::ShortFormat);
    thread_local QString ultimo;
    thread_local QString cuatroCifras;
    if (formato != ultimo || cuatroCifras.isEmpty()) {
        cuatroCifras = formato;
        if (!cuatroCifras.contains(QLatin1String("yyyy"))) {
            cuatroCifras.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        }
        ultimo = formato;
    }
    return l.toString(fecha, cuatroCifras);
}

QString horaLarga(const QTime& hora) {
    const QLocale l = localidadFechas();
    return l.toString(hora, sinZona(l.timeFormat(QLocale::LongFormat)));
}

QString realATexto(double valor) {
    QLocale l = QLocale::system();
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(valor, 'g', 15);
}

bool textoAReal(const QString& s, double* valor) {
    bool ok = false;
    const double v = QLocale::system().toDouble(s.trimmed(), &ok);
    if (ok && valor) {
        *valor = v;
    }
    return ok;
}

} // namespace texto
