/*
 * Starts a Python script from the support folder, reads the port it prints as its first line
 * within 15 seconds, and keeps that port only when it is valid. When the port is not valid, the
 * child is killed and puerto_ stays 0, so enMarcha() is false.
 */
#include "ServidorPrueba.h"

#include "Soporte.h"

#include <QDeadlineTimer>
#include <QDir>

ServidorPrueba::ServidorPrueba(const QStringList& argumentos, const QString& script) {
    const QString ruta = QDir(soporte::carpetaSoporte()).filePath(script);
    proceso_.setProcessChannelMode(QProcess::SeparateChannels);
    // "-u" makes Python's output unbuffered, so the port line arrives as soon as the script prints
    // it.
    proceso_.start(soporte::python(), QStringList{QStringLiteral("-u"), ruta} + argumentos);
    if (!proceso_.waitForStarted(10000)) {
        error_ = QStringLiteral("no arranca %1: %2").arg(ruta, proceso_.errorString());
        return;
    }
    // One deadline covers the whole wait, and each wait gets only the time left, at least 1 ms. A
    // partial line with no newline keeps the loop going until a full line arrives, the process
    // ends or the 15 s run out.
    const QDeadlineTimer plazo(15000);
    while (!proceso_.canReadLine() && proceso_.state() == QProcess::Running &&
           !plazo.hasExpired()) {
        proceso_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, plazo.remainingTime())));
    }
    const QByteArray linea = proceso_.readLine().trimmed();
    bool ok = false;
    const uint puerto = linea.toUInt(&ok);
    // An empty line after a timeout fails toUInt, and "70000" parses but is rejected by the range
    // check.
    if (!ok || puerto == 0 || puerto > 65535) {
        error_ = QStringLiteral("%1 no dio su puerto (salida \"%2\", errores \"%3\")")
                     .arg(script, QString::fromLocal8Bit(linea),
                          QString::fromLocal8Bit(proceso_.readAllStandardError()));
        parar();
        return;
    }
    puerto_ = static_cast<quint16>(puerto);
}

ServidorPrueba::~ServidorPrueba() {
    parar();
}

QString ServidorPrueba::url(const QString& ruta) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(puerto_).arg(ruta);
}

QString ServidorPrueba::urlSegura(const QString& ruta) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(puerto_).arg(ruta);
}

void ServidorPrueba::parar() {
    if (proceso_.state() != QProcess::NotRunning) {
        // kill() ends the child at once, with no chance to clean up. The bounded wait reaps it so
        // no running process is left behind.
        proceso_.kill();
        proceso_.waitForFinished(5000);
    }
}
