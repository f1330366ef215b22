#!/usr/bin/env python3
"""A scripted HTTP peer on loopback for the stream and web-client tests.

    http_peer.py [--bind 127.0.0.1] [--tls CERT KEY]

Prints "PORT <n>" on its first line, then serves until stdin closes or it is
killed. Each path is one scripted answer; anything else is a 404 page.
Every request's head and body are appended to the file named by the
environment variable QV_PEER_LOG, when set, as "<<request>>" blocks.

  /plain.htm         200, Content-Length, text/html; charset=utf-8
  /chunked.htm       200, chunked, with a chunk extension and a trailer
  /chunked-head.htm  200, chunked HTML with <HEAD>, text/html; charset=utf-8
  /gzip.htm          200, Content-Encoding: gzip, Content-Length
  /deflate.htm       200, Content-Encoding: deflate, chunked
  /http10.htm        HTTP/1.0, lower-case headers, no Content-Length, closes
  /binary.bin        200, application/octet-stream with zero bytes
  /latin1.txt        200, text/plain; charset=iso-8859-1
  /moved.htm         301 to the Location given in ?to=... (URL-decoded)
  /missing.htm       404 Not Found
  /error.htm         500 Internal Server Error
  /silent            accepts and never answers
  /nocache.htm       200 with Pragma: no-cache
  /style.css         200 without Content-Type
  /echo              200, the request body back (POST)
  /big-chunked?n=N   N bytes in 8000-byte chunks
  /big-length?n=N    N bytes with Content-Length

Hostile answers, each sending at most ?max=N bytes (default 64 MB) and
then closing, as fast as the reader takes them unless said otherwise:
  /endless-head       a head whose header lines never end
  /huge-length        Content-Length 4 GB, then body bytes
  /endless-chunk      one chunk of 2 GB announced, then its bytes
  /endless-chunks     8000-byte chunks without a last one
  /endless-interim    "100 Continue" heads, one after the other
  /slow-loris?gap=MS  Content-Length ?n= (1000), one body byte each MS ms
  /slow-head?gap=MS   one byte of a header line each MS ms
  /short-length       Content-Length 100, 10 bytes, then closes
"""
import gzip
import os
import socket
import sys
import threading
import urllib.parse
import zlib

PLAIN = b"<html><body>plain \xc3\xa9</body></html>"
BINARY = bytes([0, 1, 2, 0, 255, 0, 10, 13, 0, 0])
LOG = os.environ.get("QV_PEER_LOG")
log_lock = threading.Lock()


def head(status, headers, version="HTTP/1.1"):
    lines = ["%s %s" % (version, status)] + ["%s: %s" % kv for kv in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def with_length(status, ctype, body, extra=()):
    hs = []
    if ctype:
        hs.append(("Content-Type", ctype))
    hs += list(extra)
    hs.append(("Content-Length", str(len(body))))
    return head(status, hs) + body


def chunked(status, ctype, pieces, extra=(), ext=None, trailer=None):
    hs = [("Content-Type", ctype)] + list(extra) + [("Transfer-Encoding", "chunked")]
    # Joined once: adding piece by piece takes seconds for a page of megabytes.
    out = [head(status, hs)]
    for i, p in enumerate(pieces):
        size = "%x" % len(p)
        if ext and i == 1:
            size += ";" + ext
        out += [size.encode(), b"\r\n", p, b"\r\n"]
    out.append(b"0\r\n")
    if trailer:
        out.append(trailer.encode() + b"\r\n")
    out.append(b"\r\n")
    return b"".join(out)


def big(n):
    line = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ<>\n"
    data = (line * (n // len(line) + 1))[:n]
    return data


big_answers = {}

HOSTILE = {
    "/endless-head": (b"HTTP/1.1 200 OK\r\n", b"X-Filler: " + b"a" * 200 + b"\r\n"),
    "/huge-length": (b"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", b"b" * 65536),
    "/endless-chunk": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n", b"c" * 65536),
    "/endless-chunks": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", b"1f40\r\n" + b"d" * 8000 + b"\r\n"),
    "/endless-interim": (b"", b"HTTP/1.1 100 Continue\r\n\r\n" * 2000),
}


def send_hostile(conn, path, q):
    """Sends a hostile answer; True when it was one."""
    limit = int(q.get("max", [str(64 << 20)])[0])
    gap = int(q.get("gap", ["0"])[0]) / 1000.0
    if path in HOSTILE:
        first, again = HOSTILE[path]
        conn.sendall(first)
        sent = len(first)
        while sent < limit:
            conn.sendall(again)
            sent += len(again)
        return True
    if path in ("/slow-loris", "/slow-head"):
        n = int(q.get("n", ["1000"])[0])
        if path == "/slow-loris":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Slow: ")
        for _ in range(n):
            threading.Event().wait(gap)
            conn.sendall(b"s")
        return True
    if path == "/short-length":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        return True
    return False



def answer(path, query, body):
    """The bytes to send, or None for silence; close says whether to close after."""
    q = urllib.parse.parse_qs(query)
    if path == "/plain.htm":
        return with_length("200 OK", "text/html; charset=utf-8", PLAIN)
    if path == "/chunked.htm":
        return chunked("200 OK", "text/html", [b"Hello", b" world"], ext="name=value", trailer="X-Trailer: done")
    if path == "/chunked-head.htm":
        return chunked("200 OK", "text/html; charset=utf-8", [b"<html><HEAD>", b"<title>t</title></HEAD><body>x</body></html>"])
    if path == "/gzip.htm":
        return with_length("200 OK", "text/html", gzip.compress(PLAIN), [("Content-Encoding", "gzip")])
    if path == "/deflate.htm":
        z = zlib.compress(PLAIN)
        return chunked("200 OK", "text/html", [z[:5], z[5:]], [("Content-Encoding", "deflate")])
    if path == "/http10.htm":
        return b"HTTP/1.0 200 OK\r\ncontent-type: text/html\r\nserver: peer\r\n\r\n" + PLAIN + b"<!--end-->"
    if path == "/binary.bin":
        return with_length("200 OK", "application/octet-stream", BINARY)
    if path == "/latin1.txt":
        return with_length("200 OK", "text/plain; charset=iso-8859-1", b"caf\xe9")
    if path == "/moved.htm":
        to = q.get("to", ["/plain.htm"])[0]
        return with_length("301 Moved Permanently", "text/html", b"moved", [("Location", to)])
    if path == "/missing.htm":
        return with_length("404 Not Found", "text/html", b"<html>no</html>")
    if path == "/error.htm":
        return with_length("500 Internal Server Error", "text/html", b"<html>bad</html>")
    if path == "/silent":
        return None
    if path == "/nocache.htm":
        return with_length("200 OK", "text/html", PLAIN, [("Pragma", "no-cache")])
    if path == "/style.css":
        return with_length("200 OK", None, b"body{}")
    if path == "/echo":
        return with_length("200 OK", "application/octet-stream", body)
    if path in ("/big-chunked", "/big-length"):
        # Made once per size, so that serving them costs the peer little.
        key = (path, q.get("n", ["1000"])[0])
        if key not in big_answers:
            data = big(int(key[1]))
            if path == "/big-chunked":
                pieces = [data[i:i + 8000] for i in range(0, len(data), 8000)]
                big_answers[key] = chunked("200 OK", "text/plain", pieces)
            else:
                big_answers[key] = with_length("200 OK", "text/plain", data)
        return big_answers[key]
    return with_length("404 Not Found", "text/html", b"<html>not found</html>")


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and b"\n\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, None
        data += chunk
    sep = b"\r\n\r\n" if b"\r\n\r\n" in data else b"\n\n"
    head_text, rest = data.split(sep, 1)
    length = 0
    for line in head_text.split(b"\n"):
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head_text + sep, rest[:length]


def serve(conn):
    try:
        while True:
            req, body = read_request(conn)
            if req is None:
                return
            if LOG:
                with log_lock, open(LOG, "ab") as f:
                    f.write(b"<<request>>\n" + req + body + b"\n<<end>>\n")
            line = req.split(b"\n", 1)[0].decode("latin-1").split()
            target = line[1] if len(line) > 1 else "/"
            parsed = urllib.parse.urlsplit(target)
            if send_hostile(conn, parsed.path, urllib.parse.parse_qs(parsed.query)):
                return
            out = answer(parsed.path, parsed.query, body)
            if out is None:
                threading.Event().wait(3600)
                return
            conn.sendall(out)
            if parsed.path == "/http10.htm":
                return
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def main():
    bind = "127.0.0.1"
    if "--bind" in sys.argv:
        bind = sys.argv[sys.argv.index("--bind") + 1]
    family = socket.AF_INET6 if ":" in bind else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((bind, 0))
    s.listen(64)
    if "--tls" in sys.argv:
        import ssl
        i = sys.argv.index("--tls")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[i + 1], sys.argv[i + 2])
        s = ctx.wrap_socket(s, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % s.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        try:
            conn, _ = s.accept()
        except OSError:
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
