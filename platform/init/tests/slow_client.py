#!/usr/bin/python3
"""A client of the service manager's control socket that sends its request
and then does not read the reply until told to.

    slow_client.py SOCKET REQUEST_JSON GO_FILE OUT_FILE

Prints "sent" once the request is out, waits until GO_FILE exists, then
reads the whole reply into OUT_FILE. Gives up after 30 s, so that a failed
test leaves nothing behind."""
import os
import socket
import sys
import time

path, request, go, out = sys.argv[1:5]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
s.sendall(request.encode())
s.shutdown(socket.SHUT_WR)
print("sent", flush=True)
end = time.monotonic() + 30
while not os.path.exists(go):
    if time.monotonic() > end:
        sys.exit(1)
    time.sleep(0.1)
reply = b""
while True:
    b = s.recv(65536)
    if not b:
        break
    reply += b
with open(out, "wb") as f:
    f.write(reply)
