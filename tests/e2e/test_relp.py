"""RELP: the message against rsyslog's imrelp, over IPv4 and IPv6, and against scripted
Python peers that misbehave (refuse the session or the message, never answer, answer another
transaction, close the session first, send an endless frame, close after the open). Each case
checks the exit status, the one line on standard error and the wall time.

Only an answer 200 to the message makes it sent: 0. A refusal, or a session that never opened,
is "cannot send ..."; an answer that never comes, or comes wrong, once the message is out, is
"not confirmed: ...".
"""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import (KORVANE, OFFERS, RelpPeer, assert_outcome, frame, main,  # noqa: E402
                         opened)
from rsyslog import Rsyslog  # noqa: E402

NOT_SENT = r'^korvane: cannot send to "127\.0\.0\.1": '
NOT_CONFIRMED = r'^korvane: not confirmed: "127\.0\.0\.1" '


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

    def outcome(self, script, status, pattern, at_least=0.0, bound=2.0):
        peer, result, seconds = self.against(script)
        assert_outcome(self, result, status, pattern, seconds, at_least, bound)
        return peer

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
        # A status with no text stands right before its line end; commands= may list several.
        for offers in (b"200\nrelp_version=0\ncommands=syslog",
                       b"200 OK\nrelp_version=0\ncommands=eventlog,syslog"):
            with self.subTest(offers=offers):
                def script(conn, read, offers=offers):
                    txnr, _, _ = read()
                    conn.sendall(frame(txnr, b"rsp", offers))
                    txnr, _, _ = read()
                    conn.sendall(frame(txnr, b"rsp", b"200 OK"))
                    read()

                _, result, _ = self.against(script)
                self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_a_refused_message_was_not_sent(self):
        def refuse(conn, read):
            txnr, _, _ = read()
            conn.sendall(frame(txnr, b"rsp", b"500 queue is full"))
            read()

        self.outcome(opened(refuse), 1,
                     NOT_SENT + "the receiver refused the message: 500 queue is full\n$")

    def test_a_refused_or_unfit_session_sends_nothing(self):
        cases = (
            (b"500 not now", "the receiver refused the RELP session: 500 not now"),
            (b"200 OK\nrelp_version=0\ncommands=other",
             'the receiver does not take syslog messages over RELP \\(it offers "other"\\)'),
            (b"OK", 'the RELP session did not open: the receiver sent an answer without a '
                    'status: "OK"'),
        )
        for answer, why in cases:
            with self.subTest(answer=answer):
                def script(conn, read, answer=answer):
                    txnr, _, _ = read()
                    conn.sendall(frame(txnr, b"rsp", answer))
                    read()

                peer = self.outcome(script, 1, NOT_SENT + why + "\n$")
                self.assertEqual([f[1] for f in peer.frames if f], [b"open"])

    def test_an_answer_that_never_comes_is_waited_for_five_seconds(self):
        def silent(conn, read):
            read()
            time.sleep(7)

        self.outcome(opened(silent), 1, NOT_CONFIRMED + "gave no answer within 5000 ms\n$",
                     at_least=5.0, bound=6.5)
        self.outcome(silent, 1, NOT_SENT + "the RELP session did not open: the receiver gave "
                     "no answer within 5000 ms\n$", at_least=4.9, bound=6.0)

    def test_answers_that_do_not_answer_the_message(self):
        def endless(conn, read):
            read()
            conn.sendall(b"2 rsp 65536 ")
            while True:
                conn.sendall(b"x" * 65536)

        cases = (
            ("another transaction", lambda conn, read: (
                read(), conn.sendall(frame(7, b"rsp", b"200 OK")), read()),
             "answered transaction 7, not 2"),
            ("serverclose first", lambda conn, read: (
                read(), conn.sendall(frame(0, b"serverclose")), time.sleep(0.5)),
             r"closed the session before its answer \(serverclose\)"),
            ("endless frame", endless, "sent a malformed answer: no line end after the data"),
            ("closes instead", lambda conn, read: read(),
             "(closed the connection before its answer|reset the connection: .*)"),
        )
        for name, then, why in cases:
            with self.subTest(name):
                self.outcome(opened(then), 1, NOT_CONFIRMED + why + "\n$")

    def test_a_peer_that_closes_after_the_open_gets_nothing(self):
        # Its end shows before the message goes: nothing was sent.
        self.outcome(opened(lambda conn, read: None), 1,
                     NOT_SENT + "the receiver closed the connection\n$")

    def test_an_answer_to_the_message_before_it_was_sent_is_a_protocol_error(self):
        # The answer to the message comes with the answer to the open, before the message
        # went; the receiver never reads it.
        def early(conn, read):
            txnr, _, _ = read()
            conn.sendall(frame(txnr, b"rsp", OFFERS) + frame(2, b"rsp", b"200 OK"))
            time.sleep(0.5)

        for _ in range(5):
            self.outcome(early, 1, NOT_SENT + "the receiver answered transaction 2 before it "
                         "was sent: a protocol error\n$")

    def test_a_message_answered_200_whose_close_is_never_answered_is_sent(self):
        # Only a short bound waits for the answer to the close.
        def no_close_answer(conn, read):
            txnr, _, _ = read()
            conn.sendall(frame(txnr, b"rsp", OFFERS))
            txnr, _, _ = read()
            conn.sendall(frame(txnr, b"rsp", b"200 OK"))
            read()
            time.sleep(3)

        _, result, seconds = self.against(no_close_answer)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertGreaterEqual(seconds, 0.5)
        self.assertLess(seconds, 1.5)

    def test_a_serverclose_before_the_message_gets_nothing(self):
        def serverclose(conn, read):
            conn.sendall(frame(0, b"serverclose"))
            time.sleep(0.5)

        self.outcome(opened(serverclose), 1,
                     NOT_SENT + r"the receiver closed the session \(serverclose\)\n$")


if __name__ == "__main__":
    main()
