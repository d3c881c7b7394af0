/*
 * Turns Opciones into command-line flags for servidor_smtp.py, run through ServidorPrueba, and
 * passes a temporary mailbox folder as --buzon. The files the script writes there are read back:
 * the mensaje-N.json files as JSON objects in numeric order, and eventos.txt as lines. Also
 * provides a loopback port that was free a moment ago, and builds a test CA and server certificate
 * with three openssl runs.
 */
#include "ServidorSMTP.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <algorithm>

ServidorSMTP::ServidorSMTP(const Opciones& o) {
    // buzon_ is declared before servidor_, so its folder already exists when its path is taken
    // here.
    QStringList argumentos{QStringLiteral("--buzon"), buzon_.path()};
    // The password goes out only together with a non-empty user; a password alone is dropped. The
    // key is handled the same way, only with a certificate.
    if (!o.usuario.isEmpty()) {
        argumentos << QStringLiteral("--usuario") << o.usuario << QStringLiteral("--contrasena")
                   << o.contrasena;
    }
    if (!o.mecanismos.isEmpty()) {
        argumentos << QStringLiteral("--mecanismos") << o.mecanismos.join(QLatin1Char(','));
    }
    if (!o.certificado.isEmpty()) {
        argumentos << QStringLiteral("--certificado") << o.certificado << QStringLiteral("--clave")
                   << o.clave;
    }
    if (o.smtps) {
        argumentos << QStringLiteral("--smtps");
    }
    if (!o.rechazar.isEmpty()) {
        argumentos << QStringLiteral("--rechazar") << o.rechazar;
    }
    if (!o.cortar.isEmpty()) {
        argumentos << QStringLiteral("--cortar") << o.cortar;
    }
    if (o.mudo) {
        argumentos << QStringLiteral("--mudo");
    }
    // A vida of 0 or less adds no flag and leaves the script's default.
    if (o.vida > 0) {
        argumentos << QStringLiteral("--vida") << QString::number(o.vida);
    }
    servidor_ = std::make_unique<ServidorPrueba>(argumentos, QStringLiteral("servidor_smtp.py"));
}

QString ServidorSMTP::error() const {
    // A missing mailbox folder is reported ahead of any error from the server.
    if (!buzon_.isValid()) {
        return QStringLiteral("no hay carpeta temporal para el buzón");
    }
    return servidor_ ? servidor_->error() : QString();
}

QList<QJsonObject> ServidorSMTP::mensajes() const {
    QDir d(buzon_.path());
    QStringList nombres = d.entryList({QStringLiteral("mensaje-*.json")}, QDir::Files);
    auto numero = [](const QString& n) {
        // Strips the 8-character prefix and the 5-character suffix: "mensaje-12.json" (15
        // characters) gives mid(8, 2), which is "12". Sorting on this number puts 10 after 9,
        // where a text order would put "mensaje-10" before "mensaje-2".
        return n.mid(8, n.size() - 8 - 5).toInt(); // "mensaje-" N ".json"
    };
    std::sort(nombres.begin(), nombres.end(),
              [&](const QString& a, const QString& b) { return numero(a) < numero(b); });
    QList<QJsonObject> r;
    for (const QString& n : nombres) {
        QFile f(d.filePath(n));
        // A file that cannot be opened is skipped. Content that is not a JSON object yields an
        // empty object.
        if (f.open(QIODevice::ReadOnly)) {
            r.append(QJsonDocument::fromJson(f.readAll()).object());
        }
    }
    return r;
}

QStringList ServidorSMTP::eventos() const {
    QFile f(QDir(buzon_.path()).filePath(QStringLiteral("eventos.txt")));
    // No events file yet gives an empty list.
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

quint16 puertoCerrado() {
    QTcpServer s;
    // Listening on port 0 lets the system choose a free port, and closing frees it again. Another
    // process may take it before it is used. Returns 0 when listening fails.
    if (!s.listen(QHostAddress::LocalHost)) {
        return 0;
    }
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

bool generarCertificados(const QString& carpeta, CertificadosPrueba* c, QString* error) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("openssl no está instalado");
        return false;
    }
    // Only ca, certificado and clave are handed back. ca.key, the request and ext.cnf stay in
    // carpeta as intermediate files.
    const QDir d(carpeta);
    c->ca = d.filePath(QStringLiteral("ca.pem"));
    c->certificado = d.filePath(QStringLiteral("servidor.pem"));
    c->clave = d.filePath(QStringLiteral("servidor.key"));
    const QString claveCA = d.filePath(QStringLiteral("ca.key"));
    const QString peticion = d.filePath(QStringLiteral("servidor.csr"));
    const QString extensiones = d.filePath(QStringLiteral("ext.cnf"));
    QFile ext(extensiones);
    // Gives the server certificate the IP and DNS names a client matches against and marks it as a
    // non-CA server certificate.
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                                     "basicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n") < 0) {
        *error = QStringLiteral("no se puede escribir ") + extensiones;
        return false;
    }
    ext.close();

    // The order matters, since each step reads what an earlier one wrote. The first makes the
    // self-signed CA and its key, the second the server key and request, and the third signs that
    // request with the CA using ext.cnf. "-nodes" leaves the keys unencrypted, and both
    // certificates last 2 days.
    const QList<QStringList> pasos = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=CA de pruebas de Pellumbra", "-keyout", claveCA, "-out", c->ca},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", c->clave,
         "-out", peticion},
        {"x509", "-req", "-in", peticion, "-CA", c->ca, "-CAkey", claveCA, "-CAcreateserial",
         "-days", "2", "-extfile", extensiones, "-out", c->certificado},
    };
    for (const QStringList& argumentos : pasos) {
        QProcess p;
        // Merged channels put stdout and stderr of a failing step into the one error text.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(openssl, argumentos);
        // A step that runs past 60 s, crashes or exits nonzero stops the sequence. Files from
        // earlier steps remain in carpeta.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            *error =
                QStringLiteral("openssl %1: %2")
                    .arg(argumentos.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
            return false;
        }
    }
    return true;
}
