"""A proxy in front of a ferrow-vboard server that sees the packets the hosts give the boards.

It stands on a socket of its own, forwards every frame of the wire protocol (sim/vboard_protocol.h)
as it is, and keeps per board the packets the board took: the Write, StampedWrite, CarryWrite
and CarryAheadWrite requests on a pipe of that board whose reply says they were taken (a write
the board NAKed until its time-out is offered again, and counts once). So packet k of a board is the request its k-th
command was, as the faults of `ctl` count them. A trigger (board, k, action) runs action when
the request that is to be the board's k-th packet arrives, before it goes on to the server."""

import socket
import struct
import threading

OPEN_PIPE = 0x10
WRITE_OPS = {0x11: 5, 0x14: 13, 0x15: 13, 0x18: 13}  # op: where the packet begins in the frame's body


class Connection:
    """What the proxy knows of one client connection: the board of its pipe, the packets it
    wrote whose replies have not come yet."""

    def __init__(self):
        self.board = None
        self.pending = []


class CountingProxy:
    def __init__(self, upstream, path, trigger=None):
        self.upstream = upstream
        self.path = path
        self.trigger = trigger
        self.fired = False
        self.taken = {}
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def packets(self, board):
        with self.lock:
            return list(self.taken.get(board, []))

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(self.upstream)
            except OSError:
                client.close()
                server.close()
                continue
            connection = Connection()
            threading.Thread(target=self.forward, args=(client, server, connection, self.request),
                             daemon=True).start()
            threading.Thread(target=self.forward, args=(server, client, connection, self.reply),
                             daemon=True).start()

    def forward(self, source, sink, connection, look):
        pending = b""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                pending += data
                # Whole frames only: each is looked at (a trigger runs) before it goes on.
                while len(pending) >= 4:
                    (length,) = struct.unpack_from("<I", pending)
                    if len(pending) < 4 + length:
                        break
                    frame, pending = pending[:4 + length], pending[4 + length:]
                    if length:
                        look(connection, frame[4:])
                    sink.sendall(frame)
        except OSError:
            pass
        for s in (sink, source):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def request(self, connection, body):
        op = body[0]
        if op == OPEN_PIPE and len(body) >= 5:
            (connection.board,) = struct.unpack_from("<I", body, 1)
        elif op in WRITE_OPS:
            with self.lock:
                connection.pending.append(bytes(body[WRITE_OPS[op]:]))
                fire = (self.trigger is not None and not self.fired and connection.board == self.trigger[0]
                        and len(self.taken.get(connection.board, [])) + 1 == self.trigger[1])
                self.fired = self.fired or fire
            if fire:
                self.trigger[2]()

    def reply(self, connection, body):
        if body[0] in WRITE_OPS and len(body) >= 2:
            with self.lock:
                packet = connection.pending.pop(0) if connection.pending else b""
                if body[1] == 0:
                    self.taken.setdefault(connection.board, []).append(packet)

    def close(self):
        # Shutting the listener down wakes the accept that waits on it.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
