#!/usr/bin/python3
"""Dynamic DNS update server for the tests, over HTTPS on 127.0.0.1 only.

Prints the port it listens on as its first line of output. GET /nic/update?hostname=A,B&myip=IP
with HTTP basic authentication answers one line per name, in order:
  - no Authorization header: status 401, body "badauth";
  - wrong user or password: "badauth" (status 200);
  - otherwise the answer chosen in the file given with --respuestas, read at every request:
    one line per name (the last line serves the names beyond), each one of
      good | nochg          followed by the myip of the request
      <any other text>      sent as it is ("911", "dnserr", "nohost", "cualquier cosa")
    or, on the first line, a whole-request behaviour:
      http <N>              status N with an empty body
      silencio <S>          reads the request and answers nothing for S seconds (at most 60)
    A missing or empty file means "good" for every name.
Each request is appended to the file given with --peticiones as one JSON line: path, hostname,
myip, agente (User-Agent), usuario, contrasena (as received), autorizado.
Ends by itself when its parent process goes away or after --vida seconds.
"""

import argparse
import base64
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

cerrojo = threading.Lock()


class Manejador(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    opciones = None

    def log_message(self, formato, *args):
        pass

    def responder(self, estado, cuerpo=b""):
        self.send_response(estado)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(cuerpo)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(cuerpo)

    def credenciales(self):
        cabecera = self.headers.get("Authorization")
        if not cabecera or not cabecera.startswith("Basic "):
            return None
        try:
            texto = base64.b64decode(cabecera[6:], validate=True).decode("utf-8")
        except ValueError:
            return ("", "")
        usuario, _, contrasena = texto.partition(":")
        return (usuario, contrasena)

    def do_GET(self):
        o = self.opciones
        partes = urlsplit(self.path)
        consulta = {k: v[0] for k, v in parse_qs(partes.query, keep_blank_values=True).items()}
        nombres = [n for n in consulta.get("hostname", "").split(",") if n]
        myip = consulta.get("myip", "")
        cred = self.credenciales()
        autorizado = cred == (o.usuario, o.contrasena)
        registro = {
            "ruta": partes.path,
            "hostname": consulta.get("hostname", ""),
            "myip": myip,
            "agente": self.headers.get("User-Agent", ""),
            "usuario": cred[0] if cred else None,
            "contrasena": cred[1] if cred else None,
            "autorizado": autorizado,
        }
        with cerrojo:
            with open(o.peticiones, "a", encoding="utf-8") as f:
                f.write(json.dumps(registro, ensure_ascii=False) + "\n")

        if partes.path != "/nic/update":
            self.responder(404, b"no existe\n")
            return
        if cred is None:
            self.responder(401, b"badauth\n")
            return
        if not autorizado:
            self.responder(200, b"badauth\n")
            return

        respuestas = []
        if o.respuestas and os.path.exists(o.respuestas):
            with open(o.respuestas, encoding="utf-8") as f:
                respuestas = [l.strip() for l in f.read().splitlines() if l.strip()]
        if respuestas and respuestas[0].startswith("http "):
            self.responder(int(respuestas[0].split()[1]))
            return
        if respuestas and respuestas[0].startswith("silencio"):
            palabras = respuestas[0].split()
            time.sleep(min(float(palabras[1]) if len(palabras) > 1 else 60.0, 60.0))
            self.close_connection = True
            return
        if not respuestas:
            respuestas = ["good"]
        lineas = []
        for i, _ in enumerate(nombres):
            r = respuestas[min(i, len(respuestas) - 1)]
            lineas.append(r + " " + myip if r in ("good", "nochg") else r)
        self.responder(200, ("\n".join(lineas) + "\n").encode("utf-8"))


def vigilar(vida):
    """Ends the process when its parent goes away or its lifetime is over."""
    padre = os.getppid()
    fin = time.monotonic() + vida
    while time.monotonic() < fin and os.getppid() == padre:
        time.sleep(0.5)
    os._exit(0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--puerto", type=int, default=0)
    p.add_argument("--vida", type=float, default=600.0)
    p.add_argument("--certificado", required=True, help="PEM certificate")
    p.add_argument("--clave", required=True, help="PEM private key of the certificate")
    p.add_argument("--usuario", required=True)
    p.add_argument("--contrasena", required=True)
    p.add_argument("--respuestas", default=None)
    p.add_argument("--peticiones", required=True)
    args = p.parse_args()

    Manejador.opciones = args
    servidor = ThreadingHTTPServer(("127.0.0.1", args.puerto), Manejador)
    servidor.daemon_threads = True
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(args.certificado, args.clave)
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)

    threading.Thread(target=vigilar, args=(args.vida,), daemon=True).start()
    print(servidor.server_address[1], flush=True)
    try:
        servidor.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
