"""Name resolution and connecting under real faults: a hosts file that names ::1 first while
the receiver listens on 127.0.0.1 only, a name server that answers late or never, a listener
whose accept queue is full. Each case checks the exit status, the one line on standard error
and the wall time against the bound.

Names are resolved only inside a mount namespace whose hosts file, resolv.conf and
nsswitch.conf are this test's own: the name server there is a stub on a loopback address of
this run's own, so no query leaves the machine and two runs at once do not meet."""

import errno
import os
import random
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import NameService, assert_failure_line, main, run  # noqa: E402

# A single label, so that no search domain is tried; our resolv.conf names none anyway.
SLOW_NAME = "slowloghost"


class DnsStub:
    """A name server on port 53 of a loopback address of its own (`address`), which answers
    every query for an A record with 127.0.0.1 after `delay` seconds, or never when `delay` is
    None. A resolv.conf names no port, so two runs at once need two addresses: one taken by
    another run is passed over."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for _ in range(100):
            self.address = f"127.83.{random.randrange(256)}.{random.randrange(1, 255)}"
            try:
                self.sock.bind((self.address, 53))
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE:
                    self.sock.close()
                    raise
        else:
            self.sock.close()
            raise RuntimeError("no free loopback address for the name server stub")
        self.delay = None
        self.queries = 0
        self.timers = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            self.queries += 1
            if self.delay is not None:
                timer = threading.Timer(self.delay, self._answer, (query, peer))
                timer.start()
                self.timers.append(timer)

    def _answer(self, query, peer):
        header = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0)
        question = query[12:]
        answer = struct.pack(">HHHLH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        try:
            self.sock.sendto(header + question + answer, peer)
        except OSError:
            pass

    def forget(self):
        for timer in self.timers:
            timer.cancel()
        self.timers = []
        self.queries = 0

    def close(self):
        self.forget()
        self.sock.close()


class NetworkFaults(unittest.TestCase):
    names = None
    stub = None

    @classmethod
    def tearDownClass(cls):
        if cls.stub:
            cls.stub.close()
        if cls.names:
            cls.names.remove()

    def service(self):
        """The name service and its stub, made for the first case that needs them (a skip
        where there is none)."""
        cls = type(self)
        if cls.names is None:
            # Debian's order: ::1 first, then 127.0.0.1.
            names = NameService("::1 localhost\n127.0.0.1 localhost\n")
            try:
                cls.stub = DnsStub()
            except (OSError, RuntimeError):
                names.remove()
                raise
            names.ask(cls.stub.address)
            cls.names = names
        return cls.stub

    def korvane(self, *args):
        """Runs the program in the name service."""
        self.service()
        start = time.monotonic()
        result = self.names.run(*args)
        return result, time.monotonic() - start

    def test_udp_goes_on_to_the_next_address_when_the_first_is_unreachable(self):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(3)
        port = receiver.getsockname()[1]
        # Nothing listens on ::1 at that port: the system answers unreachable at once.
        result, _ = self.korvane(f"localhost:{port}", "16", "6", "second address")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(receiver.recv(65536).endswith(b"second address"))
        receiver.close()

    def test_a_name_server_that_answers_late_or_never_is_bounded(self):
        # Answering after 6 s is past the 5 s step; the system's resolver alone would wait
        # 10 s for one that never answers.
        self.service()
        for delay in (6.0, None):
            for scheme in ("", "tcp://", "tls://"):
                with self.subTest(delay=delay, scheme=scheme or "udp"):
                    self.stub.delay = delay
                    try:
                        result, seconds = self.korvane(f"{scheme}{SLOW_NAME}:5514", "16", "6", "m")
                    finally:
                        queries = self.stub.queries
                        self.stub.forget()
                    assert_failure_line(self, result, f'^korvane: cannot resolve host '
                                                      f'"{SLOW_NAME}": timed out after 5000 ms\n$')
                    self.assertGreater(queries, 0)
                    self.assertGreater(seconds, 4.8)
                    self.assertLess(seconds, 6.0)

    def test_a_name_server_that_answers_within_the_pause_costs_the_run_nothing(self):
        # The lookup goes on while the program pauses after switching the sender on: an
        # answer 40 ms late, within the 50 ms pause, is waited for there, not on top of it.
        # Runs with and without the late answer take turns, and the quickest of each count:
        # a busy machine only ever adds time. A lookup that blocked would add the whole 40 ms
        # to every run; half of it is the bound.
        delay = 0.04
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(3)
        port = receiver.getsockname()[1]
        self.service().delay = delay
        walls = {"localhost": [], SLOW_NAME: []}
        try:
            for _ in range(7):
                for host in walls:
                    result, seconds = self.korvane(f"{host}:{port}", "16", "6", host)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertTrue(receiver.recv(65536).endswith(host.encode()))
                    walls[host].append(seconds)
            self.assertGreater(self.stub.queries, 0)
        finally:
            self.stub.forget()
            receiver.close()
        self.assertLess(min(walls[SLOW_NAME]) - min(walls["localhost"]), delay / 2, walls)

    def test_a_handshake_at_the_first_of_two_addresses_has_what_is_left_of_the_step(self):
        # localhost is ::1 first. The receiver there takes the connection and answers the
        # handshake a byte at a time, never whole: each byte wakes the wait, and the handshake
        # still has the step's 5 s, not the 2 s share of an address that is not the last; the
        # second address, where nothing listens, is never tried.
        listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        listener.bind(("::1", 0))
        listener.listen(1)
        listener.settimeout(10)
        port = listener.getsockname()[1]

        def trickle():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                conn.recv(65536)  # the client's first flight
                # A handshake record of 16 KiB, of which only the head and a byte every 100 ms
                # come.
                pieces = [b"\x16\x03\x03\x40\x00"] + [b"\x02"] * 80
                for piece in pieces:
                    try:
                        conn.sendall(piece)
                    except OSError:
                        return
                    time.sleep(0.1)

        thread = threading.Thread(target=trickle, daemon=True)
        thread.start()
        try:
            result, seconds = self.korvane(f"tls://localhost:{port}", "16", "6", "m")
        finally:
            listener.close()
        assert_failure_line(self, result, r'^korvane: cannot connect to "localhost": TLS '
                                          r'handshake timed out after \d+ ms\n$')
        self.assertGreater(seconds, 4.8)
        self.assertLess(seconds, 6.0)

    def test_the_only_address_may_wait_for_the_kernels_second_connect_try(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        # Connections that nobody accepts fill the queue: the program's first try is dropped,
        # and so is each of its tries until the queue is drained.
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            try:
                filler.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(filler)
        filler_ports = {filler.getsockname()[1] for filler in fillers}
        received = []
        retried = []

        def serve():
            # The queue is drained once the kernel has tried the program's connection again,
            # not after some time: the try after that is the one that gets through.
            deadline = time.monotonic() + 10
            while not retried and time.monotonic() < deadline:
                retried.extend(connect_retries(port, filler_ports))
                time.sleep(0.01)
            # The fillers go, and with them their own tries: the next try is the program's.
            for filler in fillers:
                filler.close()
            listener.settimeout(6)
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                conn.settimeout(6)
                data = b""
                try:
                    while chunk := conn.recv(65536):
                        data += chunk
                except OSError:
                    pass
                received.append(data)
                conn.close()

        threading.Thread(target=serve, daemon=True).start()
        start = time.monotonic()
        result = run("tcp://127.0.0.1:" + str(port), "16", "6", "backlog")
        seconds = time.monotonic() - start
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(retried, "the program's connection was never tried again")
        # Within the 5 s of connecting, with room for starting and ending on a slow machine.
        self.assertLess(seconds, 6.0)
        self.assertTrue(any(data.endswith(b"backlog") for data in received), received)
        listener.close()


def connect_retries(port, others):
    """The connections to 127.0.0.1:port, other than from the local ports `others`, that
    are still being made (SYN_SENT) and that the kernel has tried more than once."""
    found = []
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote, state, retransmits = fields[1], fields[2], fields[3], fields[6]
            if (remote == f"0100007F:{port:04X}" and state == "02"
                    and int(local.split(":")[1], 16) not in others and int(retransmits, 16) > 0):
                found.append(local)
    return found


if __name__ == "__main__":
    main()
