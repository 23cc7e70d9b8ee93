"""The table of receivers that misbehave (receivers.py), run against the program of this
build: the Linux program, or the Windows one under Wine when KORVANE_EXE names it. Every row
runs on both with the same expectation: the status, nothing on standard output, the one line
and the time taken. A row that a platform cannot show says why and what the platform gives
instead; there it runs too, and each run that gives that is named on standard error.
"""

import os
import re
import ssl
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certs import TestCertificates  # noqa: E402
from korvane_e2e import (KORVANE, Peer, RelpPeer, assert_outcome, main, run,  # noqa: E402
                         windows_path, wine)
from receivers import rows  # noqa: E402

KORVANE_EXE = os.environ.get("KORVANE_EXE")
PLATFORM = "wine" if KORVANE_EXE else "linux"
# Each row runs this many times in a row; a row that waits out a bound, once.
RUNS = int(os.environ.get("KORVANE_RECEIVER_RUNS", "3"))


class Receivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # RSA: Wine's chain engine refuses a few ECDSA signatures at random.
        cls.certs = TestCertificates(key="rsa")
        cls.env = dict(os.environ, SSL_CERT_FILE=cls.certs.ca.cert)
        if KORVANE_EXE:
            trusted = wine(os.environ["WINTOOL"], "trust", windows_path(cls.certs.ca.cert))
            assert trusted.returncode == 0, trusted.stderr

    @classmethod
    def tearDownClass(cls):
        cls.certs.remove()

    def korvane(self, destination, text):
        start = time.monotonic()
        if KORVANE_EXE:
            result = wine(KORVANE_EXE, destination, "16", "6", text)
        else:
            result = run(destination, "16", "6", text, env=self.env)
        return result, time.monotonic() - start

    def receiver(self, row):
        if row.scheme == "relp":
            return RelpPeer(row.behaviour)
        context = None
        if row.scheme.startswith("tls") and not row.raw:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.certs.loghost)
        return Peer(row.behaviour, context, receive_buffer=row.receive_buffer)

    @staticmethod
    def gives(result, status, line):
        got = result.stderr.decode(errors="replace")
        return result.returncode == status and (
            got == "" if line is None else re.match("^korvane: " + line, got) is not None)

    def expected(self, row, result):
        """The row's status and line, or what the platform gives instead where it cannot
        show them, if the run gave that."""
        blind = row.blind.get(PLATFORM)
        for status, line in blind.gives if blind else ():
            if self.gives(result, status, line):
                print(f"{row.name}: under {PLATFORM}, {blind.why}", file=sys.stderr)
                return status, line
        return row.status, row.line

    def test_each_receiver_gets_its_status_and_line(self):
        for row in rows(self.certs):
            with self.subTest(row.name):
                peer = self.receiver(row)
                try:
                    runs = row.runs or (1 if row.at_least > 1 else RUNS)
                    for _ in range(runs):
                        result, seconds = self.korvane(f"{row.scheme}://127.0.0.1:{peer.port}",
                                                       row.text)
                        status, line = self.expected(row, result)
                        pattern = None if line is None else "^korvane: " + line
                        assert_outcome(self, result, status, pattern, seconds,
                                       at_least=row.at_least, bound=row.bound)
                finally:
                    peer.close()
                if row.check and PLATFORM in row.check_blind:
                    print(f"{row.name}: under {PLATFORM}, {row.check_blind[PLATFORM]}",
                          file=sys.stderr)
                elif row.check:
                    self.assertTrue(row.check(peer), peer.__dict__)


if __name__ == "__main__":
    main()
