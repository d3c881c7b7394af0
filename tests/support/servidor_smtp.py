#!/usr/bin/python3
"""SMTP server for the tests, on 127.0.0.1 only (Debian's aiosmtpd; run it with /usr/bin/python3).

Prints the port it listens on as its first line of output. Every message it accepts is parsed
with Python's own e-mail package and written to the folder given with --buzon as
"mensaje-N.json" (envelope, decoded headers and body, raw bytes) before the server answers the
end of DATA, so a client that has its answer can read the file at once. The command verbs it
receives (never their arguments) and each login attempt are appended to "eventos.txt" there.

Options:
  --usuario U --contrasena P    AUTH (LOGIN or PLAIN) required, for this one user
  --mecanismos M,N              the AUTH mechanisms offered, among LOGIN, PLAIN and CRAM-MD5
                                (default LOGIN,PLAIN); a CRAM-MD5 login is always refused
  --certificado C --clave K     offer STARTTLS with this certificate and require it before any
                                other command; a login is then accepted only over TLS
  --rechazar ADDR               answer "550" to RCPT TO for this address
  --cortar ADDR                 drop the connection, unanswered, at RCPT TO for this address
  --smtps                       with --certificado: TLS from the first byte instead of STARTTLS
  --mudo                        accept connections and never greet (no SMTP at all)
Ends by itself when its parent process goes away or after --vida seconds.
"""

import argparse
import email
import email.policy
import json
import logging
import os
import socket
import ssl
import sys
import threading
import time
import warnings

BUZON = None
CERROJO = threading.Lock()
CONTADOR = [0]
SMTPS = [False]


def anotar(linea):
    with CERROJO:
        with open(os.path.join(BUZON, "eventos.txt"), "a", encoding="utf-8") as f:
            f.write(linea + "\n")


class VerbosRecibidos(logging.Handler):
    """aiosmtpd logs each command line it reads as '%r >> %r'; keep only the verb."""

    def emit(self, registro):
        try:
            if registro.msg == "%r >> %r" and len(registro.args) == 2:
                linea = registro.args[1]
                if isinstance(linea, bytes):
                    verbo = linea.split(b" ", 1)[0].decode("ascii", "replace").upper()
                    anotar(verbo)
        except Exception:
            pass


def direcciones(cabecera):
    if cabecera is None:
        return []
    return [{"nombre": d.display_name, "direccion": d.addr_spec} for d in cabecera.addresses]


class Manejador:
    def __init__(self, rechazar, cortar):
        self.rechazar = rechazar
        self.cortar = cortar

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.cortar and address == self.cortar:
            server.transport.abort()
            return "421 cortado"  # never reaches the client
        if self.rechazar and address == self.rechazar:
            return "550 5.1.1 Usuario desconocido"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def auth_CRAM__MD5(self, server, args):
        """Offered only on demand (--mecanismos); no client of these tests should use it."""
        from aiosmtpd.smtp import AuthResult

        anotar("LOGIN CRAM-MD5 tls=%d correcto=0" % (server.session.ssl is not None or SMTPS[0]))
        return AuthResult(success=False, handled=False)

    async def handle_DATA(self, server, session, envelope):
        crudo = envelope.original_content or envelope.content
        mensaje = email.message_from_bytes(crudo, policy=email.policy.default)
        defectos = [type(d).__name__ for d in mensaje.defects]
        cabeceras = {}
        for nombre in mensaje.keys():
            valor = mensaje[nombre]
            defectos += [nombre + ":" + type(d).__name__ for d in valor.defects]
            cabeceras[nombre.lower()] = str(valor)
        cuerpo = None
        if not mensaje.is_multipart():
            cuerpo = mensaje.get_content()
        datos = {
            "remitente": envelope.mail_from,
            "destinatarios": envelope.rcpt_tos,
            "tls": session.ssl is not None or SMTPS[0],
            "autenticado": session.authenticated,
            "de": direcciones(mensaje["From"]),
            "para": direcciones(mensaje["To"]),
            "cc": direcciones(mensaje["Cc"]),
            "responder": direcciones(mensaje["Reply-To"]),
            "asunto": str(mensaje["Subject"]) if mensaje["Subject"] is not None else None,
            "cabeceras": cabeceras,
            "charset": mensaje.get_content_charset(),
            "tipo": mensaje.get_content_type(),
            "codificacion": mensaje.get("Content-Transfer-Encoding"),
            "cuerpo": cuerpo,
            "defectos": defectos,
            "crudo": crudo.decode("latin-1"),
        }
        with CERROJO:
            CONTADOR[0] += 1
            ruta = os.path.join(BUZON, "mensaje-%d.json" % CONTADOR[0])
        with open(ruta + ".tmp", "w", encoding="utf-8") as f:
            json.dump(datos, f, ensure_ascii=False)
        os.replace(ruta + ".tmp", ruta)
        return "250 Mensaje aceptado"


def autenticador(usuario, contrasena):
    def comprobar(server, session, envelope, mecanismo, datos):
        from aiosmtpd.smtp import AuthResult, LoginPassword

        correcto = (isinstance(datos, LoginPassword)
                    and datos.login == usuario.encode("utf-8")
                    and datos.password == contrasena.encode("utf-8"))
        tls = session.ssl is not None or SMTPS[0]
        anotar("LOGIN %s tls=%d correcto=%d" % (mecanismo, tls, correcto))
        # handled=False: aiosmtpd itself answers "535" to a refused login.
        return AuthResult(success=correcto, handled=False)

    return comprobar


def servidor_mudo():
    """Accepts and holds connections without a word."""
    escucha = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    escucha.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    escucha.bind(("127.0.0.1", 0))
    escucha.listen(16)
    abiertas = []

    def aceptar():
        while True:
            conexion, _ = escucha.accept()
            abiertas.append(conexion)
            anotar("CONEXION")

    threading.Thread(target=aceptar, daemon=True).start()
    return escucha.getsockname()[1]


def vigilar(vida):
    """Ends the process when its parent goes away or its lifetime is over."""
    padre = os.getppid()
    fin = time.monotonic() + vida
    while time.monotonic() < fin and os.getppid() == padre:
        time.sleep(0.5)
    os._exit(0)


def main():
    global BUZON
    p = argparse.ArgumentParser()
    p.add_argument("--buzon", required=True)
    p.add_argument("--usuario", default=None)
    p.add_argument("--contrasena", default=None)
    p.add_argument("--mecanismos", default="LOGIN,PLAIN")
    p.add_argument("--certificado", default=None)
    p.add_argument("--clave", default=None)
    p.add_argument("--rechazar", default=None)
    p.add_argument("--cortar", default=None)
    p.add_argument("--smtps", action="store_true")
    p.add_argument("--mudo", action="store_true")
    p.add_argument("--vida", type=float, default=600.0)
    args = p.parse_args()
    # The plain-text login is what the first configuration tests on purpose.
    warnings.filterwarnings("ignore")
    BUZON = args.buzon
    os.makedirs(BUZON, exist_ok=True)
    threading.Thread(target=vigilar, args=(args.vida,), daemon=True).start()

    if args.mudo:
        print(servidor_mudo(), flush=True)
        while True:
            time.sleep(3600)

    from aiosmtpd.controller import Controller

    registro = logging.getLogger("mail.log")
    registro.setLevel(logging.INFO)
    registro.addHandler(VerbosRecibidos())
    registro.propagate = False

    SMTPS[0] = bool(args.smtps and args.certificado)
    opciones = {"server_hostname": "prueba.local",
                "auth_exclude_mechanism": [m for m in ("LOGIN", "PLAIN", "CRAM-MD5")
                                           if m not in args.mecanismos.split(",")]}
    if args.usuario is not None:
        # Over STARTTLS a login is refused until TLS is in use.
        opciones.update(authenticator=autenticador(args.usuario, args.contrasena or ""),
                        auth_required=True,
                        auth_require_tls=bool(args.certificado) and not SMTPS[0])
    if args.certificado:
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(args.certificado, args.clave)
        if SMTPS[0]:
            opciones.update(ssl_context=contexto)
        else:
            opciones.update(tls_context=contexto, require_starttls=True)

    # A free port first, then the controller on it (it needs the number before it starts).
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    puerto = s.getsockname()[1]
    s.close()

    controlador = Controller(Manejador(args.rechazar, args.cortar), hostname="127.0.0.1", port=puerto,
                              **opciones)
    controlador.start()
    print(puerto, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    controlador.stop()
    sys.exit(0)


if __name__ == "__main__":
    main()
