"""RELP: the message against rsyslog's imrelp, over IPv4 and IPv6, and against scripted
Python peers: the protocol as the client speaks it, an open answered late, answers in pieces,
and the forms of an open that the protocol allows. The peers that misbehave (refuse the
session or the message, never answer, answer another transaction, close the session first,
send an endless frame, close after the open) are rows of the table that both platforms share
(test_receivers.py).
"""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import KORVANE, OFFERS, RelpPeer, frame, main, opened  # noqa: E402
from rsyslog import Rsyslog  # noqa: E402


class RelpAgainstRsyslog(unittest.TestCase):
    def test_the_message_arrives_whole_over_ipv4_and_ipv6(self):
        with Rsyslog(relp=True) as rsyslog:
            for destination, sender in ((f"relp://127.0.0.1:{rsyslog.relp4}", "127.0.0.1"),
                                        (f"relp://[::1]:{rsyslog.relp6}", "::1")):
                with self.subTest(destination=destination):
                    start = time.monotonic()
                    result = subprocess.run([KORVANE, destination, "16", "6", "two\nlines"],
                                            capture_output=True, timeout=30)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b"", b""))
                    self.assertLess(time.monotonic() - start, 2.0)
            got = rsyslog.wait_for(2)
        for message, sender in zip(got, ("127.0.0.1", "::1")):
            self.assertEqual(message["fromhost"], sender)
            self.assertEqual((message["facility"], message["severity"], message["app"],
                              message["msgid"], message["sd"], message["msg"]),
                             ("16", "6", "korvane", "-", "-", "two\nlines"))
            self.assertEqual(message["hostname"], socket.gethostname())
            self.assertTrue(message["procid"].isdigit())


class RelpFaults(unittest.TestCase):
    def against(self, script):
        """One run against a peer that plays `script`: the peer, the result and how long it
        took."""
        peer = RelpPeer(script)
        try:
            start = time.monotonic()
            result = subprocess.run(
                [KORVANE, f"relp://127.0.0.1:{peer.port}", "16", "6", "m"],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            return peer, result, time.monotonic() - start
        finally:
            peer.close()

    def test_the_client_speaks_as_the_protocol_has_it(self):
        def answer_all(conn, read):
            while (got := read()) is not None:
                txnr, command, _ = got
                conn.sendall(frame(txnr, b"rsp", b"200 OK" if command != b"close" else b""))

        peer = RelpPeer(opened(answer_all))
        try:
            result = subprocess.run([KORVANE, f"relp://127.0.0.1:{peer.port}", "16", "6", "m"],
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
        finally:
            peer.close()
        # The peer's thread sees the end of the connection once the program has gone.
        settled = time.monotonic() + 2
        while len(peer.frames) < 4 and time.monotonic() < settled:
            time.sleep(0.01)
        (open_, syslog, close, end) = peer.frames
        self.assertEqual(open_[:2], (1, b"open"))
        self.assertEqual(open_[2], b"relp_version=0\nrelp_software=korvane,"
                         + os.environ.get("KORVANE_VERSION", "1.00").encode()
                         + b"\ncommands=syslog")
        self.assertEqual(syslog[:2], (2, b"syslog"))
        self.assertRegex(syslog[2], rb"^<134>1 \S+ \S+ korvane \d+ - - m$")
        self.assertEqual(close, (3, b"close", b""))
        self.assertIsNone(end)

    def test_a_session_opened_late_is_waited_for(self):
        # The open is answered after the pause: the question waits for it, and the message
        # goes.
        def late(conn, read):
            txnr, _, _ = read()
            time.sleep(0.08)
            conn.sendall(frame(txnr, b"rsp", OFFERS))
            txnr, _, _ = read()
            conn.sendall(frame(txnr, b"rsp", b"200 OK"))
            read()

        peer = RelpPeer(late)
        try:
            start = time.monotonic()
            result = subprocess.run([KORVANE, f"relp://127.0.0.1:{peer.port}", "16", "6", "m"],
                                    capture_output=True, timeout=30)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertLess(time.monotonic() - start, 2.0)
        finally:
            peer.close()
        self.assertEqual([f[1] for f in peer.frames if f][:2], [b"open", b"syslog"])

    def test_answers_in_pieces_are_read_whole(self):
        # Each answer arrives cut in two, the second part 30 ms after the first; the open's
        # answer and the serverclose hint behind the message's answer come in one piece.
        def pieces(conn, read):
            txnr, _, _ = read()
            answer = frame(txnr, b"rsp", OFFERS)
            conn.sendall(answer[:9])
            time.sleep(0.03)
            conn.sendall(answer[9:])
            txnr, _, _ = read()
            conn.sendall(b"%d rsp 6 20" % txnr)
            time.sleep(0.03)
            conn.sendall(b"0 OK\n" + frame(0, b"serverclose"))
            read()

        peer = RelpPeer(pieces)
        try:
            result = subprocess.run([KORVANE, f"relp://127.0.0.1:{peer.port}", "16", "6", "m"],
                                    capture_output=True, timeout=30)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
        finally:
            peer.close()

    def test_opens_answered_as_the_protocol_allows(self):
        # A status with no text stands right before its line end; commands= may list several,
        # syslog anywhere among them.
        for offers in (b"200\nrelp_version=0\ncommands=syslog",
                       b"200 OK\nrelp_version=0\ncommands=eventlog,syslog",
                       b"200 OK\nrelp_version=0\ncommands=syslog,eventlog",
                       b"200 OK\nrelp_version=0\ncommands=eventlog,syslog,other"):
            with self.subTest(offers=offers):
                def script(conn, read, offers=offers):
                    txnr, _, _ = read()
                    conn.sendall(frame(txnr, b"rsp", offers))
                    txnr, _, _ = read()
                    conn.sendall(frame(txnr, b"rsp", b"200 OK"))
                    read()

                _, result, _ = self.against(script)
                self.assertEqual((result.returncode, result.stderr), (0, b""))


if __name__ == "__main__":
    main()
