"""Slow connections against a list: ADDRESSES x PER connections, each opened
from an address of its own (127.5.x.y), sending a request head a byte a second
that never ends and opened again as soon as the list closes it. Meanwhile a
real client asks GET /servers.txt once every 50 ms (2 s to answer) and a real
race server announces itself every 2.5 s. Prints: real GETs answered, asked;
real announcements listed, sent.

  python3 slow.py PORT ADDRESSES PER SECONDS
"""
import errno
import selectors
import socket
import sys
import time

port, addresses, per, seconds = (int(a) for a in sys.argv[1:5])
head = b"GET / HTTP/1.1\r\nHost: list.example\r\nX-a: " + b"a" * 4000
sel = selectors.DefaultSelector()
conns = {}  # socket -> (source, bytes sent)


def source_of(i):
    a = i + 1
    return "127.5.%d.%d" % ((a >> 8) & 255, a & 255)


def open_one(source):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.bind((source, 0))
        s.connect_ex(("127.0.0.1", port))
    except OSError:
        s.close()
        return
    conns[s] = [source, 0]
    sel.register(s, selectors.EVENT_READ)


for i in range(addresses):
    for _ in range(per):
        open_one(source_of(i))


def real_get():
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=2)
        c.sendall(b"GET /servers.txt HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
        c.close()
        return data.startswith(b"HTTP/1.1 200") or data.startswith(b"HTTP/1.0 200"), data
    except OSError:
        return False, b""


def real_announce(n):
    try:
        c = socket.socket()
        c.settimeout(2)
        c.bind(("127.0.0.9", 0))
        c.connect(("127.0.0.1", port))
        c.sendall(b"POST /rallox/announce.php HTTP/1.0\nHost: x\nContent-Length: 99999\n\n"
                  b"version=0.7&port=%d&name=real&clients=1\n" % (3600 + n))
        c.close()
    except OSError:
        pass


asked = answered = sent = 0
start = time.time()
next_get = next_drip = next_announce = start
while time.time() - start < seconds:
    now = time.time()
    if now >= next_drip:
        next_drip = now + 1
        for s, state in list(conns.items()):
            try:
                if state[1] < len(head):
                    s.send(head[state[1]:state[1] + 1])
                    state[1] += 1
            except OSError:
                pass
    if now >= next_announce and sent < 4:
        next_announce = now + 2.5
        real_announce(sent)
        sent += 1
    if now >= next_get:
        next_get = now + 0.05
        ok, _ = real_get()
        asked += 1
        answered += ok
    for key, _ in sel.select(timeout=0.01):
        s = key.fileobj
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:
            source = conns.pop(s)[0]
            sel.unregister(s)
            s.close()
            open_one(source)

ok, body = real_get()
listed = sum(1 for n in range(sent) if b"127.0.0.9 %d 1 real\n" % (3600 + n) in body)
print(answered, asked, listed, sent)
