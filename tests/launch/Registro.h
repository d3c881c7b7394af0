#pragma once

// The argument recorder the launch tests start: a real program that writes the arguments it
// received to the file named by PELLUMBRA_REGISTRO.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

class Registro {
public:
    Registro() {
        ruta_ = dir_.filePath(QStringLiteral("argumentos"));
        qputenv("PELLUMBRA_REGISTRO", QFile::encodeName(ruta_));
    }

    static QString programa() { return QStringLiteral(PELLUMBRA_REGISTRAR); }
    const QString& ruta() const { return ruta_; }
    QString carpeta() const { return dir_.path(); }

    // Waits (bounded) for the recorder's file; the arguments, or nothing when it never came.
    std::optional<QStringList> esperar(int ms = 10000) const {
        if (!QTest::qWaitFor([this] { return QFile::exists(ruta_); }, ms)) {
            return std::nullopt;
        }
        QFile f(ruta_);
        if (!f.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QStringList args;
        const QByteArray datos = f.readAll();
        qsizetype inicio = 0;
        for (qsizetype i = 0; i < datos.size(); ++i) {
            if (datos[i] == '\0') {
                args << QString::fromLocal8Bit(datos.mid(inicio, i - inicio));
                inicio = i + 1;
            }
        }
        return args;
    }

    // True when nothing was started within `ms`.
    bool nadaIniciado(int ms = 500) const {
        QTest::qWait(ms);
        return !QFile::exists(ruta_);
    }

    void olvidar() const { QFile::remove(ruta_); }

private:
    QTemporaryDir dir_;
    QString ruta_;
};
