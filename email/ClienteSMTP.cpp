#include "ClienteSMTP.h"

#include "BibliotecaDiferida.h"
#include "CertificadoCA.h"
#include "ObtenerIPPublica.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

void iniciarCurl() {
    static std::once_flag hecho;
    std::call_once(hecho, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct LiberarCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberarUrl {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct LiberarLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The message, handed to libcurl piece by piece.
struct Lectura {
    const QByteArray* datos = nullptr;
    qsizetype posicion = 0;
};

size_t leerMensaje(char* destino, size_t tamano, size_t n, void* usuario) {
    auto* l = static_cast<Lectura*>(usuario);
    const qsizetype cabe = static_cast<qsizetype>(tamano * n);
    const qsizetype resto = l->datos->size() - l->posicion;
    const qsizetype copia = qMin(cabe, resto);
    std::memcpy(destino, l->datos->constData() + l->posicion, static_cast<size_t>(copia));
    l->posicion += copia;
    return static_cast<size_t>(copia);
}

// What the dialogue shows of the session's progress. Only command verbs are looked at; the
// lines of a login (the user name and password in base64) are skipped, never kept.
struct Dialogo {
    bool saludo = false;            // the server's "220" greeting arrived
    bool comandoEnviado = false;    // a command went out
    bool starttlsPendiente = false; // STARTTLS sent, TLS not yet in use
    bool starttlsAceptado = false;  // the server answered STARTTLS with "220"
    bool tls = false;               // the session went on over TLS
    bool enLogin = false;           // between AUTH and its final answer
    bool esperandoStarttls = false; // the next answer is STARTTLS's
    bool enEhlo = false;            // between EHLO and its last answer line
    bool authEnviado = false;       // an AUTH command went out
    QList<QByteArray> mecanismos;   // AUTH mechanisms of the last EHLO answer
    QByteArray ultimoRechazo;       // the server's last answer of class 4 or 5

    void respuesta(const QByteArray& linea) {
        if (linea.isEmpty()) {
            return;
        }
        if (linea.startsWith('4') || linea.startsWith('5')) {
            ultimoRechazo = linea;
        }
        if (!comandoEnviado && linea.startsWith("220")) {
            saludo = true;
        }
        if (esperandoStarttls) {
            esperandoStarttls = false;
            starttlsAceptado = linea.startsWith("220");
        }
        if (enLogin && !linea.startsWith("334")) {
            enLogin = false;
        }
        if (enEhlo && linea.size() >= 4 && linea.startsWith("250")) {
            // "250-AUTH LOGIN PLAIN", or the older "250-AUTH=LOGIN" form.
            const QByteArray resto = linea.mid(4).trimmed();
            const QByteArray palabra = resto.left(5).toUpper();
            if (palabra == "AUTH " || palabra == "AUTH=") {
                for (const QByteArray& m : resto.mid(5).simplified().split(' ')) {
                    if (!m.isEmpty() && !mecanismos.contains(m.toUpper())) {
                        mecanismos << m.toUpper();
                    }
                }
            }
            enEhlo = linea.at(3) == '-';
        } else if (enEhlo) {
            enEhlo = false;
        }
    }

    void comando(const QByteArray& linea) {
        if (linea.isEmpty() || enLogin) {
            return; // nothing, or credentials
        }
        const qsizetype blanco = linea.indexOf(' ');
        const QByteArray verbo = (blanco < 0 ? linea : linea.left(blanco)).toUpper();
        comandoEnviado = true;
        if (starttlsPendiente) {
            // The first command after STARTTLS goes out once the handshake is done.
            starttlsPendiente = false;
            tls = tls || starttlsAceptado;
        }
        if (verbo == "STARTTLS") {
            starttlsPendiente = true;
            esperandoStarttls = true;
        } else if (verbo == "AUTH") {
            enLogin = true;
            authEnviado = true;
        } else if (verbo == "EHLO") {
            // Each greeting (again after STARTTLS) lists what the server offers now.
            enEhlo = true;
            mecanismos.clear();
        }
    }

    // The link is ready for the session: greeted, and not in the middle of setting up TLS.
    bool enlaceListo() const { return saludo && !starttlsPendiente; }
};

void trozosEnLineas(const char* datos, size_t n, void (Dialogo::*que)(const QByteArray&),
                    Dialogo* d) {
    const QByteArray bloque(datos, static_cast<qsizetype>(n));
    for (const QByteArray& linea : bloque.split('\n')) {
        (d->*que)(linea.trimmed());
    }
}

int verDialogo(CURL*, curl_infotype tipo, char* datos, size_t n, void* usuario) {
    auto* d = static_cast<Dialogo*>(usuario);
    try {
        if (tipo == CURLINFO_HEADER_IN) {
            trozosEnLineas(datos, n, &Dialogo::respuesta, d);
        } else if (tipo == CURLINFO_HEADER_OUT) {
            trozosEnLineas(datos, n, &Dialogo::comando, d);
        }
    } catch (...) {
    }
    return 0;
}

bool esErrorTLS(CURLcode c) {
    switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

ResultadoSMTP fallo(ResultadoSMTP::Fase fase, const QString& clase, const QString& mensaje) {
    ResultadoSMTP r;
    r.fase = fase;
    r.clase = clase;
    r.mensaje = mensaje;
    return r;
}

// The name this PC gives in EHLO: its host name when it is a plain DNS name.
QByteArray dominioEHLO() {
    const QByteArray nombre = QSysInfo::machineHostName().toLatin1();
    bool valido = !nombre.isEmpty() && nombre.size() < 254;
    for (char c : nombre) {
        valido = valido && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.');
    }
    return valido ? nombre : QByteArrayLiteral("localhost");
}

// An address for the envelope, in angle brackets, without anything that could end the
// command line early.
QByteArray direccionSobre(const QString& direccion) {
    QByteArray d = direccion.trimmed().toUtf8();
    d.replace('\r', "").replace('\n', "").replace('\0', "").replace('<', "").replace('>', "");
    return '<' + d + '>';
}

// One connection with the whole exchange, logging in (when wanted) with `mecanismo` only,
// within `msTotal`. `dialogo` is what was seen of the session.
ResultadoSMTP intentar(const PeticionSMTP& p, const OpcionesSMTP& o, const char* mecanismo,
                       long msTotal, Dialogo& dialogo, CURLcode* codigoFinal) {
    using Fase = ResultadoSMTP::Fase;
    *codigoFinal = CURLE_FAILED_INIT;

    // Declared before the handle, so that they outlive it.
    Lectura lectura{&p.mensaje, 0};
    char bufferError[CURL_ERROR_SIZE] = {};
    QByteArray certificados;

    QString sinBiblioteca;
    if (!bibliotecaCurl().abrir(&sinBiblioteca)) {
        return fallo(Fase::conexion, claseSMTP::conexion, sinBiblioteca);
    }
    std::unique_ptr<CURL, LiberarCurl> curl(curl_easy_init());
    std::unique_ptr<CURLU, LiberarUrl> url(curl_url());
    if (!curl || !url) {
        return fallo(Fase::conexion, claseSMTP::conexion,
                     QStringLiteral("No se pudo crear el cliente SMTP"));
    }
    CURL* c = curl.get();

    if (p.puerto < 1 || p.puerto > 65535) {
        return fallo(Fase::conexion, claseSMTP::conexion,
                     QStringLiteral("Puerto no válido: %1").arg(p.puerto));
    }
    const bool smtps = p.tlsImplicito;
    QString host = p.servidor.trimmed();
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    // The host goes in as a host and nothing else: a name holding "/", "@" or blanks is refused.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, smtps ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, host.toUtf8().constData(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(p.puerto).constData(), 0) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, ("/" + dominioEHLO()).constData(), 0) !=
            CURLUE_OK) {
        return fallo(Fase::conexion, claseSMTP::conexion,
                     QStringLiteral("Nombre de servidor no válido: \"%1\"").arg(p.servidor));
    }

    QString errorCertificado;
    if (!p.certificadoCA.isEmpty() &&
        !leerCertificadosCA(c, p.certificadoCA, &certificados, &errorCertificado)) {
        return fallo(Fase::conexion, claseSMTP::tls, errorCertificado);
    }

    // curl_slist_append returns the list's head, which stays the same once there is one.
    std::unique_ptr<curl_slist, LiberarLista> destinatarios;
    for (const QString& d : p.destinatarios) {
        curl_slist* cabeza = curl_slist_append(destinatarios.get(), direccionSobre(d).constData());
        if (!cabeza) {
            return fallo(Fase::conexion, claseSMTP::conexion,
                         QStringLiteral("Sin memoria para los destinatarios"));
        }
        if (!destinatarios) {
            destinatarios.reset(cabeza);
        }
    }
    const QByteArray remitente = direccionSobre(p.remitente);
    const QByteArray usuario = p.usuario.toUtf8();
    const QByteArray contrasena = p.contrasena.toUtf8();

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, bufferError);
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o.msConexion);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, msTotal);
    pararCuandoSeAbandone(c);
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     static_cast<long>(smtps ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificados.isEmpty()) {
        curl_blob blob{certificados.data(), static_cast<size_t>(certificados.size()),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (p.autenticacion) {
        curl_easy_setopt(c, CURLOPT_USERNAME, usuario.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, contrasena.constData());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, ("AUTH=" + QByteArray(mecanismo)).constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, remitente.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, destinatarios.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, leerMensaje);
    curl_easy_setopt(c, CURLOPT_READDATA, &lectura);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, verDialogo);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &dialogo);

    const CURLcode codigo = curl_easy_perform(c);
    *codigoFinal = codigo;
    if (smtps) {
        dialogo.tls = dialogo.saludo;
    }

    ResultadoSMTP r;
    r.tls = dialogo.tls;
    r.codigoCurl = static_cast<int>(codigo);
    if (codigo == CURLE_OK) {
        r.fase = Fase::correcto;
        return r;
    }

    long respuesta = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &respuesta);
    r.fase = dialogo.enlaceListo() ? Fase::envio : Fase::conexion;
    if (esErrorTLS(codigo)) {
        r.clase = claseSMTP::tls;
    } else if (codigo == CURLE_OPERATION_TIMEDOUT) {
        r.clase = claseSMTP::tiempo;
    } else if (r.fase == Fase::conexion) {
        r.clase = claseSMTP::conexion;
    } else if (codigo == CURLE_LOGIN_DENIED) {
        r.clase = claseSMTP::autenticacion;
    } else if (respuesta >= 400) {
        r.clase = claseSMTP::rechazo;
    } else {
        r.clase = claseSMTP::envio;
    }

    r.mensaje = bufferError[0] != '\0' ? QString::fromLocal8Bit(bufferError).trimmed()
                                       : QString::fromUtf8(curl_easy_strerror(codigo));
    const QString rechazo = QString::fromUtf8(dialogo.ultimoRechazo);
    if (!rechazo.isEmpty() && !r.mensaje.contains(rechazo)) {
        r.mensaje += QStringLiteral(" (respuesta del servidor: ") + rechazo + QLatin1Char(')');
    }
    curl_off_t conectado = 0;
    if (codigo == CURLE_OPERATION_TIMEDOUT && !smtps && !dialogo.saludo &&
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &conectado) == CURLE_OK && conectado > 0) {
        // Connected, and not a word: what a server that speaks TLS from the first byte does.
        r.mensaje += QStringLiteral(" (el servidor aceptó la conexión pero no saludó; si espera "
                                    "TLS desde el primer byte, active \"TLS implícito\" en la "
                                    "sección [E-Mail] de la configuración)");
    }
    return r;
}

} // namespace

ResultadoSMTP intercambiarSMTP(const PeticionSMTP& p, const OpcionesSMTP& o) {
    iniciarCurl();
    QElapsedTimer reloj;
    reloj.start();
    Dialogo dialogo;
    CURLcode codigo = CURLE_OK;
    ResultadoSMTP r = intentar(p, o, "LOGIN", o.msTotal, dialogo, &codigo);
    if (!p.autenticacion || codigo != CURLE_LOGIN_DENIED || dialogo.authEnviado) {
        return r;
    }
    // No login was tried: the server does not offer LOGIN (after TLS, when it offered TLS).
    // PLAIN is the other mechanism for a user name and password; it needs a new session,
    // since the mechanism is fixed when the connection starts.
    const QList<QByteArray> ofrecidos = dialogo.mecanismos;
    if (ofrecidos.contains("PLAIN")) {
        const long resto = o.msTotal - static_cast<long>(reloj.elapsed());
        if (resto <= 0) {
            r.clase = claseSMTP::tiempo;
            r.mensaje = QStringLiteral("Se agotó el tiempo del envío antes de autenticarse");
            return r;
        }
        Dialogo segundo;
        return intentar(p, o, "PLAIN", resto, segundo, &codigo);
    }
    r.clase = claseSMTP::autenticacion;
    r.mensaje =
        ofrecidos.isEmpty()
            ? QStringLiteral("El servidor no ofrece autenticación LOGIN ni PLAIN")
            : QStringLiteral("El servidor no ofrece autenticación LOGIN ni PLAIN; ofrece: ") +
                  QString::fromLatin1(ofrecidos.join(' '));
    return r;
}
