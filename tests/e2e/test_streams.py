"""The real program over TCP and TLS: rsyslog with imtcp, plain and with the ossl driver,
using a CA and server certificate made here; and the faults a receiver can show."""

import os
import socket
import ssl
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certs import TestCertificates  # noqa: E402
from korvane_e2e import (Listener, assert_failure_line, assert_outcome, main, run,  # noqa: E402
                         run_against_rsyslog, stream_destinations)
from rsyslog import Rsyslog  # noqa: E402


class StreamDelivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = TestCertificates()
        cls.rsyslog = Rsyslog(tls_cert=cls.certs.rsyslog_tls()).start()
        cls.trusting = dict(os.environ, SSL_CERT_FILE=cls.certs.ca.cert)

    @classmethod
    def tearDownClass(cls):
        cls.rsyslog.stop()
        cls.certs.remove()

    def send(self, destination, text, env=None):
        before = len(self.rsyslog.received())
        result = run_against_rsyslog(destination, "16", "6", text, env=env or self.trusting)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        return self.rsyslog.wait_for(before + 1)[before]

    def fails(self, destination, reason, env=None, text="m"):
        """Runs the program, expecting exit 1 with one line that matches `reason`."""
        start = time.monotonic()
        result = run(destination, "16", "6", text, env=env or self.trusting)
        seconds = time.monotonic() - start
        assert_failure_line(self, result, reason)
        return seconds

    def test_what_rsyslog_parsed_for_each_transport(self):
        for destination, source in stream_destinations(self.rsyslog):
            with self.subTest(destination=destination):
                got = self.send(destination, "Backup finished")
                self.assertEqual((got["facility"], got["severity"], got["app"], got["msg"]),
                                 ("16", "6", "korvane", "Backup finished"))
                self.assertEqual(got["fromhost"], source)

    def test_a_message_with_line_breaks_arrives_as_one(self):
        # Octet-counted, the line ends go as they are; framed as lines, escaped as rsyslog
        # writes control characters, so that the message is still one, and whole.
        text = "first line\nsecond line\r\nthird"
        escaped = "first line#012second line#015#012third"
        before = len(self.rsyslog.received())
        for destination, msg in ((f"tcp://127.0.0.1:{self.rsyslog.tcp4}", text),
                                 (f"tls://127.0.0.1:{self.rsyslog.tls4}", text),
                                 (f"tcp+lf://127.0.0.1:{self.rsyslog.tcp4}", escaped),
                                 (f"tls+lf://127.0.0.1:{self.rsyslog.tls4}", escaped)):
            with self.subTest(destination=destination):
                got = self.send(destination, text)
                self.assertEqual((got["msg"], got["facility"], got["app"]),
                                 (msg, "16", "korvane"))
        # Each written once: after a last message, rsyslog holds no more than were sent.
        self.send(f"tcp://127.0.0.1:{self.rsyslog.tcp4}", "last")
        self.assertEqual(len(self.rsyslog.received()), before + 5)

    def test_a_long_message_arrives_whole_over_tls(self):
        text = "".join(chr(ord("a") + i % 26) for i in range(30000))
        self.assertEqual(self.send(f"tls://127.0.0.1:{self.rsyslog.tls4}", text)["msg"], text)

    def test_nothing_listening(self):
        port = socket.socket()
        port.bind(("127.0.0.1", 0))
        number = port.getsockname()[1]
        port.close()
        # Whole lines: the reason alone, without the step and the host, would match too.
        for scheme in ("tcp", "tls", "relp"):
            with self.subTest(scheme=scheme):
                self.fails(f"{scheme}://127.0.0.1:{number}",
                           rf'^korvane: cannot connect to "127\.0\.0\.1" port {number}: '
                           r'Connection refused\n$')

    def test_a_receiver_that_accepts_and_never_reads_is_bounded(self):
        listener = Listener("hold")
        try:
            seconds = self.fails(f"tcp://127.0.0.1:{listener.port}",
                                 '^korvane: not confirmed: "127.0.0.1" .* 5000 ms\n$',
                                 text="x" * 30000)
            self.assertLess(seconds, 8)
        finally:
            listener.close()

    def test_a_receiver_that_closes_at_once(self):
        listener = Listener("close")
        try:
            self.fails(f"tcp://127.0.0.1:{listener.port}", "the receiver closed the connection")
            self.fails(f"tls://127.0.0.1:{listener.port}",
                       r'^korvane: cannot connect to "127\.0\.0\.1": TLS handshake failed: .+\n$')
        finally:
            listener.close()

    def test_plain_tcp_to_the_tls_port(self):
        before = len(self.rsyslog.received())
        start = time.monotonic()
        result = run(f"tcp://127.0.0.1:{self.rsyslog.tls4}", "16", "6", "m", env=self.trusting)
        # The TLS receiver reads no syslog in it and resets the connection.
        assert_outcome(self, result, 1,
                       r'^korvane: (not confirmed: |cannot send to )"127\.0\.0\.1".+\n$',
                       time.monotonic() - start, bound=8)
        self.assertEqual(len(self.rsyslog.received()), before)

    def test_a_certificate_from_an_unknown_issuer(self):
        untrusting = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE",
                                                                         "SSL_CERT_DIR")}
        # The server sends its CA along; untrusted, it is a self-signed certificate.
        self.fails(f"tls://127.0.0.1:{self.rsyslog.tls4}",
                   r'^korvane: cannot connect to "127\.0\.0\.1": the server\'s certificate failed '
                   "the check: (self-signed certificate in certificate chain"
                   "|unable to get local issuer certificate)\n$", env=untrusting)

    def test_a_certificate_for_another_name(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*self.certs.elsewhere)
        listener = Listener("tls", context)
        try:
            self.fails(f"tls://127.0.0.1:{listener.port}", "IP address mismatch")
            self.fails(f"tls://localhost:{listener.port}", "hostname mismatch")
            self.assertEqual(listener.received, [])
        finally:
            listener.close()

    def test_an_expired_certificate(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*self.certs.expired)
        listener = Listener("tls", context)
        try:
            self.fails(f"tls://127.0.0.1:{listener.port}",
                       r'^korvane: cannot connect to "127\.0\.0\.1": the server\'s certificate '
                       r'failed the check: certificate has expired\n$')
        finally:
            listener.close()

    def test_the_stored_remote_port_is_the_tcp_default(self):
        # Without a port, TCP goes to 514, where nothing of ours listens on the loopback.
        self.fails("tcp://127.0.0.1", "port 514")


if __name__ == "__main__":
    main()
