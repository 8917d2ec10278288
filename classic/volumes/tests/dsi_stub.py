#!/usr/bin/python3
"""A TLS listener standing where the service's AFP server would be: it
records the DSI header of the first request on each connection (flags and
command; 3 is GetStatus) as a line in the record file, then hangs up."""
import socket
import ssl
import sys

port, certificate, key, record = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
listener = socket.create_server(("127.0.0.1", port))
while True:
    plain, _ = listener.accept()
    try:
        with context.wrap_socket(plain, server_side=True) as connection:
            connection.settimeout(20)
            header = b""
            while len(header) < 16:
                chunk = connection.recv(16 - len(header))
                if not chunk:
                    break
                header += chunk
            if len(header) == 16:
                with open(record, "a") as out:
                    out.write("flags=%d command=%d tls=%s\n" % (header[0], header[1], connection.version()))
    except (ssl.SSLError, OSError) as error:
        with open(record, "a") as out:
            out.write("error=%s\n" % error)
