#!/usr/bin/env python3
"""A round-trip delay in front of the stand-in Google, with TLS, as a user far from
Google meets it: the client connects to this proxy on 127.0.0.1, every byte in either
direction is held back by half the round-trip time (so the TCP and TLS handshakes and
each request and answer cost what they would), and the TLS is ended here and the
plain HTTP carried on to the stand-in's port.

    latency_proxy.py --rtt-ms 150 --upstream-port PORT --cert CERT --key KEY
    latency_proxy.py --rtt-ms 150 --upstream-port PORT   (bytes passed on as they are)

Prints its port on the first line of standard output, then answers lines on standard
input: "stats" prints "connections N client_bytes C server_bytes S" (accepted
connections, bytes on the wire from and to the client since the last "reset"), and
"reset" sets them to zero. It ends when standard input closes. Loopback only."""
import argparse
import asyncio
import os
import ssl
import sys
import time


class Counters:
    def __init__(self):
        self.connections = 0
        self.client_bytes = 0  # from the client (requests, TLS records)
        self.server_bytes = 0  # to the client (answers)


async def delayed_pipe(reader, writer, delay, count, not_before=0.0):
    """Copies reader to writer, each chunk delivered `delay` seconds after it arrived
    (and not before `not_before` + `delay`), in order."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    delivering = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            count(len(data))
            queue.put_nowait((max(time.monotonic(), not_before) + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((0, None))
    try:
        await delivering
    except (ConnectionError, OSError):
        pass


async def plain_pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        writer.write_eof()
    except (ConnectionError, OSError, RuntimeError):
        pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--upstream-port", type=int, required=True)
    # Without a certificate the bytes go on as they came (TLS ended further on, by an
    # HTTP/2 front before the stand-in).
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    one_way = args.rtt_ms / 2000.0
    counters = Counters()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    async def tls_end(reader, writer):
        # The TLS is undone here; plain HTTP goes on to the stand-in.
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", args.upstream_port)
        except OSError:
            writer.close()
            return
        # When either side ends, the other is ended too, as a real TLS front does: a TLS
        # stream cannot be half-closed, and a client's kept connection whose stand-in
        # side is gone must not look alive.
        pipes = [asyncio.ensure_future(plain_pipe(reader, up_writer)),
                 asyncio.ensure_future(plain_pipe(up_reader, writer))]
        await asyncio.wait(pipes, return_when=asyncio.FIRST_COMPLETED)
        for w in (writer, up_writer):
            try:
                w.close()
            except (OSError, RuntimeError):
                pass

    tls_server = None
    tls_port = args.upstream_port
    if context is not None:
        tls_server = await asyncio.start_server(tls_end, "127.0.0.1", 0, ssl=context)
        tls_port = tls_server.sockets[0].getsockname()[1]

    async def delayed(reader, writer):
        counters.connections += 1
        # The TCP handshake's round trip: the client's first bytes (sent as soon as its
        # connect returned, at once on loopback) leave only when its SYN-ACK would have
        # come back.
        handshake_done = time.monotonic() + 2 * one_way
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", tls_port)
        except OSError:
            writer.close()
            return

        def from_client(n):
            counters.client_bytes += n

        def to_client(n):
            counters.server_bytes += n

        await asyncio.gather(delayed_pipe(reader, up_writer, one_way, from_client, handshake_done),
                             delayed_pipe(up_reader, writer, one_way, to_client))
        for w in (writer, up_writer):
            try:
                w.close()
            except (OSError, RuntimeError):
                pass

    server = await asyncio.start_server(delayed, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)

    loop = asyncio.get_running_loop()
    control = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(control), sys.stdin)
    while True:
        line = await control.readline()
        if not line:
            break
        word = line.decode().strip()
        if word == "stats":
            print(f"connections {counters.connections} client_bytes {counters.client_bytes} "
                  f"server_bytes {counters.server_bytes}", flush=True)
        elif word == "reset":
            counters.__init__()
            print("ok", flush=True)
    server.close()
    if tls_server is not None:
        tls_server.close()
    # Connections still open are cancelled on the way out; that is their normal end.
    sys.stderr = open(os.devnull, "w")


if __name__ == "__main__":
    asyncio.run(main())
