/*
 * Fits the push to the remote PC's IP server into the Notificador interface. tomarConfiguracion
 * keeps the settings, and ejecutar builds the push conversation from them and starts it on the
 * shared client. The client's read and error signals clear the address in flight, and alCerrar
 * records a push still in flight as abandoned.
 */
#include "NotificadorPCRemoto.h"

#include "Configuracion.h"

NotificadorPCRemoto::NotificadorPCRemoto(QObject* padre)
    : Notificador(QStringLiteral("pcRemoto"), seccion::servidorIPs, padre) {}

void NotificadorPCRemoto::ponerCliente(ClienteIPs* cliente) {
    cliente_ = cliente;
    // Any read ends the flight, whether or not the owner recognises it as a reply.
    connect(cliente, &ClienteIPs::leido, this, [this] { enVuelo_.clear(); });
    connect(cliente, &ClienteIPs::error, this, [this] { enVuelo_.clear(); });
}

void NotificadorPCRemoto::alCerrar() {
    // A push is reported as abandoned only while its conversation is still open; one already
    // finished or failed owes nothing.
    if (!enVuelo_.isEmpty() && cliente_ && cliente_->activo()) {
        anotarAbandono(enVuelo_);
    }
    enVuelo_.clear();
}

void NotificadorPCRemoto::tomarConfiguracion(const FicheroIni&, const DatosConfiguracion& c,
                                             const QString&, const OpcionesDescarga&) {
    datos_ = c;
}

QString NotificadorPCRemoto::lineaInicio() {
    return QStringLiteral(" Guardando IP Pública en PC Remoto");
}

QString NotificadorPCRemoto::estadoInicio() {
    return QStringLiteral("Guardando IP pública en PC remoto");
}

std::optional<ClienteIPs::Conversacion>
NotificadorPCRemoto::conversacion(const DatosConfiguracion& c, const QString& ip) {
    // The user, server address and password must all be set; the port is not checked here.
    if (c.servidorIPsUsuario.isEmpty() || c.servidorIPsIP.isEmpty() ||
        c.servidorIPsContrasena.isEmpty()) {
        return std::nullopt;
    }
    ClienteIPs::Conversacion envio;
    envio.servidor = c.servidorIPsIP;
    envio.puerto = static_cast<quint16>(c.servidorIPsPuerto);
    envio.modo = ClienteIPs::Modo::Envio;
    envio.usuario = c.servidorIPsUsuario;
    envio.contrasena = c.servidorIPsContrasena;
    envio.ip = ip;
    return envio;
}

ResultadoAviso NotificadorPCRemoto::empezar(ClienteIPs& cliente, const DatosConfiguracion& c,
                                            const QString& ip) {
    ResultadoAviso a;
    if (const auto envio = conversacion(c, ip)) {
        cliente.iniciar(*envio);
        return a; // the conversation's events settle the flag
    }
    // Incomplete settings ask for a retry instead of starting a conversation.
    a.reintentar = true;
    if (c.guardarLog) {
        a.lineas << QStringLiteral(" Faltan datos para guardar IP en PC remoto");
    }
    return a;
}

void NotificadorPCRemoto::ejecutar(const QString& ip, Fin fin) {
    emit suceso(lineaInicio());
    emit estado(0, estadoInicio());
    // Requires ponerCliente to have been called first, since cliente_ is dereferenced without a
    // check.
    ResultadoAviso a = empezar(*cliente_, datos_, ip);
    if (a.reintentar) {
        emit estado(0, QStringLiteral("Faltan datos para guardar la IP en PC remoto"));
    } else {
        marcarEnVuelo(ip);
    }
    // fin is called at once either way; a started push settles later through the client's events.
    fin(std::move(a));
}
