"""TCP and TLS receivers on loopback, beyond the table that both platforms share
(test_receivers.py): one that closes right after the handshake, with SIGPIPE at its default
and ignored; receivers that read to our end, with what they read; ones that close while the
frame is on its way, or end their side first, at times around the moment the frame goes; and
handshakes answered late, or answered with something that is not TLS. Each case checks the
exit status, the one line on standard error and the wall time.

What the program may claim: 0 only when the receiver showed it took the frame; 1 with
"cannot ..." when nothing was written, "not confirmed: ..." when the frame went out unconfirmed.
"""

import os
import signal
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certs import TestCertificates  # noqa: E402
from korvane_e2e import (KORVANE, Peer, assert_outcome, main, read_frame,  # noqa: E402
                         read_message)

NOT_SENT = r'^korvane: cannot send to "127\.0\.0\.1": '
NOT_CONFIRMED = r'^korvane: not confirmed: "127\.0\.0\.1" '


class StreamFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = TestCertificates()
        cls.env = dict(os.environ, SSL_CERT_FILE=cls.certs.ca.cert)
        cls.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        cls.tls.load_cert_chain(*cls.certs.loghost)

    @classmethod
    def tearDownClass(cls):
        cls.certs.remove()

    def korvane(self, destination, text="m", sigpipe=signal.SIG_DFL):
        start = time.monotonic()
        result = subprocess.run(
            [KORVANE, destination, "16", "6", text], stdin=subprocess.DEVNULL,
            capture_output=True, timeout=30, env=self.env,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, sigpipe))
        return result, time.monotonic() - start

    def outcome(self, peer, scheme, status, pattern, text="m", sigpipe=signal.SIG_DFL,
                bound=6.0):
        result, seconds = self.korvane(f"{scheme}://127.0.0.1:{peer.port}", text, sigpipe)
        assert_outcome(self, result, status, pattern, seconds, bound=bound)
        return seconds

    def test_a_tls_receiver_that_closes_after_the_handshake(self):
        peer = Peer(lambda conn: None, self.tls)
        try:
            for sigpipe in (signal.SIG_DFL, signal.SIG_IGN):
                with self.subTest(sigpipe=sigpipe):
                    self.outcome(peer, "tls", 1, NOT_SENT + "the receiver closed the connection\n$",
                                 sigpipe=sigpipe)
        finally:
            peer.close()

    def test_a_receiver_that_reads_to_our_end_and_closes_took_it(self):
        # Over TCP reading the frame is reading to our end; over TLS the close_notify behind it
        # is read too.
        for scheme, context, behaviour in (("tcp", None, read_frame), ("tcp", None, read_message),
                                           ("tls", self.tls, read_message)):
            for text in ("short", "x" * 30000):
                with self.subTest(scheme=scheme, behaviour=behaviour.__name__, length=len(text)):
                    peer = Peer(behaviour, context)
                    try:
                        for _ in range(5):
                            self.outcome(peer, scheme, 0, None, text=text)
                        self.assertEqual(len(peer.results), 5)
                        for got in peer.results:
                            self.assertTrue(got.endswith(b" - - " + text.encode()), got[:80])
                    finally:
                        peer.close()

    def test_a_receiver_that_closes_while_the_frame_is_on_its_way(self):
        # The program writes its frame some 50 ms after connecting: a receiver that closes
        # without reading around then either shows it before the write (nothing sent) or
        # answers the frame with a reset (not confirmed); never taken.
        for delay_ms in range(40, 76, 3):
            with self.subTest(delay_ms=delay_ms):
                peer = Peer(lambda conn: time.sleep(delay_ms / 1000))
                try:
                    self.outcome(peer, "tcp", 1, "(" + NOT_SENT + "|" + NOT_CONFIRMED + ")")
                finally:
                    peer.close()

    def test_a_tls_receiver_that_ends_its_side_first_never_took_the_frame(self):
        # It sends close_notify and its end, then leaves what arrives unread: whenever the
        # frame comes after that, the end shows first and the reset follows.
        def close_later(conn):
            time.sleep(0.04)
            conn.unwrap()
            time.sleep(0.2)

        peer = Peer(close_later, self.tls)
        try:
            for _ in range(5):
                self.outcome(peer, "tls", 1, "(" + NOT_SENT + "|" + NOT_CONFIRMED + ")")
        finally:
            peer.close()

    def test_a_handshake_answered_late_is_waited_for_and_its_wait_spent_in_the_pause(self):
        # The receiver holds back its answer to the client's first flight. The handshake goes
        # on while the program pauses after switching on: an answer within the pause costs
        # the run nothing, a later one is waited for when the program asks whether the
        # sender is on, and the message is sent either way.
        def late(delay):
            def behaviour(conn):
                time.sleep(delay)
                with self.tls.wrap_socket(conn, server_side=True) as tls:
                    return read_message(tls)
            return behaviour

        # The quickest of five runs counts: a busy machine only ever adds time.
        walls = {}
        for delay in (0.0, 0.04, 0.08):
            peer = Peer(late(delay))
            try:
                walls[delay] = min(self.outcome(peer, "tls", 0, None) for _ in range(5))
                # The peer's thread records what it read once its connection is closed.
                settled = time.monotonic() + 2
                while len(peer.results) < 5 and time.monotonic() < settled:
                    time.sleep(0.01)
                self.assertEqual(len(peer.results), 5)
                for got in peer.results:
                    self.assertTrue(got.endswith(b" - - m"), got)
            finally:
                peer.close()
        # Waited for in the pause: less than half the 40 ms that a blocking handshake adds.
        self.assertLess(walls[0.04] - walls[0.0], 0.02, walls)
        # Past the pause, only what is left over (30 ms) is waited for at the question.
        self.assertLess(walls[0.08] - walls[0.0], 0.07, walls)

    def test_a_handshake_that_fails_during_the_pause_is_reported_at_the_question(self):
        # The answer to the client's first flight is not TLS; the failure is met on a turn in
        # the pause and reported as a failure to connect, with its reason, as before.
        def not_tls(conn):
            conn.recv(65536)
            time.sleep(0.01)
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
            time.sleep(0.2)

        peer = Peer(not_tls)
        try:
            seconds = self.outcome(
                peer, "tls", 1,
                r'^korvane: cannot connect to "127\.0\.0\.1": TLS handshake failed: .+\n$')
            self.assertGreaterEqual(seconds, 0.1)  # the two pauses ran
        finally:
            peer.close()

if __name__ == "__main__":
    main()
