"""Refusals and failure lines of the real program: the reason and the usage on every refusal,
hosts that the system would read as an address in a form of its own, bytes that are not UTF-8,
and the journal's priority prefix. Every destination here lies on loopback."""

import os
import resource
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import KORVANE, USAGE, LoopbackServer, main  # noqa: E402



def run(*args, env=None, preexec_fn=None, stderr=subprocess.PIPE):
    """Runs the program; returns the finished process and the seconds it took."""
    started = time.monotonic()
    result = subprocess.run([KORVANE, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=stderr, timeout=30, env=env, preexec_fn=preexec_fn)
    return result, time.monotonic() - started


class CountingServer(LoopbackServer):
    """Counts the connections it accepts, and closes each."""

    def __init__(self):
        self.accepted = 0
        super().__init__()

    def serve(self, conn):
        self.accepted += 1
        conn.close()


class Refusals(unittest.TestCase):
    def refused(self, *args, reason):
        result, seconds = run(*args)
        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
        self.assertEqual(result.stderr, b"korvane: " + reason + USAGE.encode() + b"\n")
        # Refused before anything waits: at most the pause before the switch-on.
        self.assertLess(seconds, 2)

    def test_a_host_that_is_an_address_only_in_a_form_of_its_own_is_refused_for_every_transport(self):
        # Each reads as 127.0.0.1 to inet_aton and getaddrinfo; a listener there sees nothing.
        server = CountingServer()
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", server.port))
        udp.settimeout(0.3)
        try:
            cases = (("0x7f.1", "0x7f is hexadecimal"), ("127.1", "it has 2 parts"),
                     ("0x7f000001", "0x7f000001 is hexadecimal"),
                     ("2130706433", "it has 1 part"),
                     ("0177.0.0.1", "0177 has a leading zero"),
                     ("127.0.0.01", "01 has a leading zero"))
            for scheme in ("udp", "tcp", "tls", "relp"):
                for host, why in cases:
                    with self.subTest(scheme=scheme, host=host):
                        # What the system's own parser would connect to, asked now.
                        self.assertEqual(socket.inet_ntoa(socket.inet_aton(host)), "127.0.0.1")
                        destination = f"{scheme}://{host}:{server.port}"
                        self.refused(destination, "16", "6", "m", reason=(
                            f'invalid destination "{destination}": the host "{host}" is no IPv4 '
                            f"address: {why} (an IPv4 address is four decimal numbers of 0 to "
                            "255 without leading zeros)").encode())
            self.assertEqual(server.accepted, 0)
            with self.assertRaises(socket.timeout):
                udp.recv(65536)
        finally:
            server.close()
            udp.close()

    def test_malformed_destinations_are_refused(self):
        cases = (("tcp:/h", "the port is not a number"),
                 ("tls://[::1", "the bracket is not closed"),
                 ("relp://h:0", "the port lies outside 1 to 65535"),
                 ("udp://", "the host is empty"),
                 ("tcp://h:65536", "the port lies outside 1 to 65535"),
                 ("ftp://h", 'unknown scheme "ftp"'),
                 ("udp+lf://h", 'unknown scheme "udp+lf"'),
                 # Another program's options: refused, so that a wrapper retrying on 1 stops.
                 ("-h", "a host name does not begin with a hyphen"),
                 ("--help", "a host name does not begin with a hyphen"),
                 ("tls+lf://-v:6514", "a host name does not begin with a hyphen"))
        for destination, why in cases:
            with self.subTest(destination=destination):
                self.refused(destination, "16", "6", "m",
                             reason=f'invalid destination "{destination}": {why}'.encode())

    def test_bytes_of_a_host_that_are_not_utf8_are_escaped_in_the_line(self):
        cases = ((b"tcp://h\xffst:0", b"tcp://h\\xFFst:0"),
                 (b"tcp://h\xc3:0", b"tcp://h\\xC3:0"),
                 (b"tcp://h\xed\xa0\x80:0", b"tcp://h\\xED\\xA0\\x80:0"),
                 ("tcp://h\u00f6st:0".encode(), "tcp://h\u00f6st:0".encode()))
        for host, shown in cases:
            with self.subTest(host=host):
                self.refused(host, b"16", b"6", b"m", reason=b'invalid destination "' + shown +
                             b'": the port lies outside 1 to 65535')
                result, _ = run(host, b"16", b"6", b"m")
                result.stderr.decode("utf-8")  # the line is text


class JournalPriority(unittest.TestCase):
    """Under systemd, standard error may be a journal stream named by JOURNAL_STREAM: the line
    then starts with the priority, and only then."""

    def setUp(self):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.dest = f"127.0.0.1:{self.udp.getsockname()[1]}"
        self.folder = tempfile.mkdtemp(prefix="korvane-journal-")

    def tearDown(self):
        self.udp.close()
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def line(self, args, stream, preexec_fn=None):
        """Runs the program with standard error on a file of its own; returns the status and
        what the file got. `stream` is what JOURNAL_STREAM is set to: a callable given the
        file's status, or None to leave it unset."""
        path = os.path.join(self.folder, "stderr")
        env = {k: v for k, v in os.environ.items() if k != "JOURNAL_STREAM"}
        with open(path, "wb") as err:
            if stream is not None:
                env["JOURNAL_STREAM"] = stream(os.fstat(err.fileno()))
            result, _ = run(*args, env=env, preexec_fn=preexec_fn, stderr=err)
        with open(path, "rb") as f:
            return result.returncode, f.read()

    def test_the_line_starts_with_the_priority_only_on_the_journal_stream(self):
        own = lambda st: f"{st.st_dev}:{st.st_ino}"  # noqa: E731
        other_file = os.stat(KORVANE)
        streams = (
            (own, b"<3>"),
            (None, b""),
            (lambda st: f"{other_file.st_dev}:{other_file.st_ino}", b""),
            (lambda st: f"{st.st_dev}:{st.st_ino + 1}", b""),
            # The inode of the file, on another device.
            (lambda st: f"{st.st_dev + 1}:{st.st_ino}", b""),
            (lambda st: f"{st.st_dev}", b""),
            (lambda st: f"{st.st_dev}:{st.st_ino}x", b""),
            (lambda st: "", b""),
        )
        cases = ((("local0",), 2, b"korvane: facility \"local0\" is not a number"),
                 (("24",), 1, b"korvane: cannot send facility 24"))
        for stream, prefix in streams:
            for (facility,), status, start in cases:
                with self.subTest(prefix=prefix, facility=facility):
                    got = self.line((self.dest, facility, "6", "m"), stream)
                    self.assertEqual(got[0], status)
                    self.assertTrue(got[1].startswith(prefix + start), got[1])
                    self.assertEqual(got[1].count(b"\n"), 1)
            # A message taken leaves standard error empty, journal or not.
            self.assertEqual(self.line((self.dest, "16", "6", "m"), stream), (0, b""))
            self.udp.recv(65536)

    def test_a_failure_after_the_send_is_a_warning(self):
        # The file-size limit lets the command-line record through and not the delivery record:
        # the message went, status 0, and its line is filed as a warning.
        folder = tempfile.mkdtemp(prefix="korvane-folder-")
        exe = os.path.join(folder, "korvane")
        log = os.path.join(folder, "korvanedebug.txt")
        try:
            subprocess.run(["cp", KORVANE, exe], check=True)
            open(log, "w").close()
            record = len(f"\r\n2026-12-18 09:05:03.250 CommandLine = {self.dest} 16 6 m\r\n")
            limit = record + 10
            own = lambda st: f"{st.st_dev}:{st.st_ino}"  # noqa: E731
            path = os.path.join(self.folder, "stderr")
            env = dict(os.environ)
            with open(path, "wb") as err:
                env["JOURNAL_STREAM"] = own(os.fstat(err.fileno()))
                result = subprocess.run(
                    [exe, self.dest, "16", "6", "m"], stdin=subprocess.DEVNULL, stderr=err,
                    timeout=30, env=env,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
            with open(path, "rb") as f:
                line = f.read()
            self.assertEqual(result.returncode, 0, line)
            self.assertTrue(line.startswith(b"<4>korvane: cannot write to "), line)
            self.assertTrue(self.udp.recv(65536).endswith(b" m"))
            self.assertEqual(os.path.getsize(log), record)
        finally:
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            os.rmdir(folder)


if __name__ == "__main__":
    main()
