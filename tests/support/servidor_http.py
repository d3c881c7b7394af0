#!/usr/bin/python3
"""Small HTTP server for the tests, on 127.0.0.1 only.

Prints the port it listens on as its first line of output. Routes:
  /pagina?f=NAME        the file NAME of the folder given with --carpeta
  /texto?b=BODY[&c=N][&m=REASON]
                        BODY (percent-encoded bytes) with status N (default 200); REASON
                        (percent-encoded bytes) replaces the status line's reason phrase
  /404                  status 404; its body would give an address if it were read
  /302                  redirect to a page that gives an address; its own body gives another
  /silencio[?s=SEC]     reads the request and never answers (closes after SEC, at most 60 s)
  /grande[?n=BYTES]     a body of BYTES (default 8 MB): lines "%09d\\n" numbered from 0
  /comprimido?b=BODY&z=gzip|deflate
                        BODY compressed, with its Content-Encoding, whatever the request
                        accepts (as a server with precompressed files may do)
Ends by itself when its parent process goes away or after --vida seconds.
"""

import argparse
import gzip
import os
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def lineas_grandes(n):
    """The first n bytes of the numbered lines, produced in pieces."""
    numero = 0
    restantes = n
    while restantes > 0:
        bloque = b"".join(b"%09d\n" % i for i in range(numero, numero + 10000))
        numero += 10000
        trozo = bloque[:restantes]
        restantes -= len(trozo)
        yield trozo


class Manejador(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    carpeta = None

    def log_message(self, formato, *args):
        pass

    def responder(self, estado, cuerpo=b"", cabeceras=(), motivo=None):
        self.send_response(estado, motivo)
        self.send_header("Content-Type", "text/html; charset=windows-1252")
        self.send_header("Content-Length", str(len(cuerpo)))
        self.send_header("Connection", "close")
        for nombre, valor in cabeceras:
            self.send_header(nombre, valor)
        self.end_headers()
        self.wfile.write(cuerpo)

    def do_GET(self):
        partes = urlsplit(self.path)
        # latin-1 maps each percent-encoded byte to one character and back unchanged.
        consulta = {k: v[0] for k, v in parse_qs(partes.query, keep_blank_values=True,
                                                  encoding="latin-1").items()}
        ruta = partes.path
        if ruta == "/pagina":
            self.pagina(consulta.get("f", ""))
        elif ruta == "/texto":
            estado = int(consulta.get("c", "200"))
            self.responder(estado, consulta.get("b", "").encode("latin-1"),
                           motivo=consulta.get("m"))
        elif ruta == "/404":
            self.responder(404, b"Su IP: 10.0.0.4\r\n")
        elif ruta == "/302":
            self.responder(302, b"Su IP: 10.0.0.3\r\n",
                           [("Location", "/texto?b=Su%20IP%3A%2010.0.0.2")])
        elif ruta == "/silencio":
            time.sleep(min(float(consulta.get("s", "60")), 60.0))
            self.close_connection = True
        elif ruta == "/comprimido":
            cuerpo = consulta.get("b", "").encode("latin-1")
            coding = consulta.get("z", "gzip")
            comprimido = gzip.compress(cuerpo) if coding == "gzip" else zlib.compress(cuerpo)
            self.responder(200, comprimido, [("Content-Encoding", coding)])
        elif ruta == "/grande":
            self.grande(int(consulta.get("n", str(8 * 1024 * 1024))))
        else:
            self.responder(404, b"no existe\r\n")

    def pagina(self, nombre):
        if not self.carpeta or not nombre or os.path.basename(nombre) != nombre:
            self.responder(404, b"no existe\r\n")
            return
        try:
            with open(os.path.join(self.carpeta, nombre), "rb") as f:
                cuerpo = f.read()
        except OSError:
            self.responder(404, b"no existe\r\n")
            return
        self.responder(200, cuerpo)

    def grande(self, n):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(n))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for trozo in lineas_grandes(n):
                self.wfile.write(trozo)
        except OSError:
            pass  # the client stopped reading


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
    p.add_argument("--carpeta", default=None)
    p.add_argument("--vida", type=float, default=600.0)
    p.add_argument("--certificado", default=None, help="PEM certificate: serve https")
    p.add_argument("--clave", default=None, help="PEM private key of the certificate")
    args = p.parse_args()

    Manejador.carpeta = args.carpeta
    servidor = ThreadingHTTPServer(("127.0.0.1", args.puerto), Manejador)
    servidor.daemon_threads = True
    if args.certificado:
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
