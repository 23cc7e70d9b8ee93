"""Shared helpers of the end-to-end tests: where the program is and how to run it."""

import _ssl
import ctypes
import datetime
import functools
import os
import pwd
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from rsyslog import PortTaken, Rsyslog, free_port, listens

KORVANE = os.environ.get("KORVANE", os.path.join(os.path.dirname(__file__), "../../build/korvane"))


def run(*args, timeout=30, exe=None, env=None, prefix=()):
    """Runs the program with the arguments as given; returns the finished process."""
    return subprocess.run([*prefix, exe or KORVANE, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, env=env)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, timeout=60, env=None):
    """Runs a Windows program under the runner that WINE_RUN names; its output goes through
    files, not pipes: Wine's helper processes can hold a pipe open long after the program has
    ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([os.environ["WINE_RUN"], *args], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, timeout=timeout, env=env)
        out.seek(0), err.seek(0)
        result.stdout, result.stderr = out.read(), WINE_NOISE.sub(b"", err.read())
    return result


# What Wine's own TLS library writes to a program's standard error when a record does not
# decrypt: not the program's, and no Windows writes it.
WINE_NOISE = re.compile(rb"^GnuTLS error: [^\n]*\n", re.MULTILINE)


# What a TLS run shows when Debian's rsyslog 8.2302 TLS driver closes a descriptor twice: the
# second close can end another session unread, or take its output file's descriptor, whose
# number the next session's socket then gets, so that rsyslog writes its file record into that
# session (seen on the wire: the message's JSON line in the clear, in place of a TLS record).
# korvane says the message was not confirmed or not sent.
LOST_TO_RSYSLOG = re.compile(r"not confirmed: |the receiver closed the connection|"
                             r"TLS handshake failed")


def run_against_rsyslog(*args, tries=3, **kwargs):
    """Runs the program as run() does, against the test's rsyslog; a TLS run lost to the
    driver's fault above is run again, up to `tries` in all, and said so. A run that reported
    success is never run again."""
    result = run(*args, **kwargs)
    for _ in range(tries - 1):
        if not (args[0].startswith("tls://") and result.returncode == 1 and
                LOST_TO_RSYSLOG.search(result.stderr.decode(errors="replace"))):
            break
        print(f"rsyslog lost a session, run again: {result.stderr!r}", file=sys.stderr)
        time.sleep(0.3)
        result = run(*args, **kwargs)
    return result


# What every refusal's line ends with.
USAGE = ("; usage: korvane HOST FACILITY SEVERITY MESSAGE "
         f"(korvane {os.environ.get('KORVANE_VERSION', '1.00')})")


def unprivileged_prefix():
    """How to run a command as a user that file permissions apply to, or None."""
    if os.geteuid() != 0:
        return ()
    if shutil.which("setpriv") is None:
        return None
    nobody = pwd.getpwnam("nobody")
    return ("setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups")


def assert_outcome(test, result, status, pattern, seconds=None, at_least=0.0, bound=None):
    """The run's outcome as its caller sees it: the status, never a signal; nothing on standard
    output; on standard error nothing when `pattern` is None, else one line of the program's
    that matches it; and, where `seconds` is given, a run of at least `at_least` and less
    than `bound`."""
    test.assertEqual(result.returncode, status, result.stderr)
    test.assertEqual(result.stdout, b"")
    line = result.stderr.decode()
    if pattern is None:
        test.assertEqual(line, "")
    else:
        test.assertTrue(line.startswith("korvane: ") and line.count("\n") == 1, line)
        test.assertRegex(line, pattern)
    if seconds is not None:
        test.assertGreaterEqual(seconds, at_least)
        if bound is not None:
            test.assertLess(seconds, bound)


def assert_failure_line(test, result, reason):
    """The run failed with status 1 and one line on standard error that matches `reason`."""
    assert_outcome(test, result, 1, reason)


# Time zones as POSIX writes them, so that no time zone database is needed, with the offset
# the header must carry: east of UTC where the text has a minus, whole, half and three
# quarter hours.
TIME_ZONES = (("UTC0", "+00:00"), ("JST-9", "+09:00"), ("IST-5:30", "+05:30"),
              ("NPT-5:45", "+05:45"), ("PST+8", "-08:00"), ("NST+3:30", "-03:30"))


def assert_time_stamp(test, message, offset, before, after):
    """The TIMESTAMP of an RFC 5424 message is to the microsecond, carries `offset` ("Z" for
    UTC written as such) and names an instant between `before` and `after` (time.time())."""
    match = re.match(r"<\d+>1 (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})(Z|[+-]\d\d:\d\d) ",
                     message)
    test.assertIsNotNone(match, message)
    test.assertEqual(match.group(2), offset, message)
    stamp = datetime.datetime.fromisoformat(
        match.group(1) + ("+00:00" if offset == "Z" else offset)).timestamp()
    # Cut to the microsecond, not rounded: up to 1 us before the run began.
    test.assertGreaterEqual(stamp, before - 1e-6, message)
    test.assertLessEqual(stamp, after, message)


def stream_destinations(rsyslog):
    """Each stream destination of an rsyslog started with TLS, with the source address that
    rsyslog should see."""
    r = rsyslog
    return ((f"tcp://127.0.0.1:{r.tcp4}", "127.0.0.1"), (f"tcp://[::1]:{r.tcp6}", "::1"),
            (f"tls://127.0.0.1:{r.tls4}", "127.0.0.1"), (f"tls://[::1]:{r.tls6}", "::1"),
            (f"tls://localhost:{r.tls4}", "127.0.0.1"))


@functools.cache
def module_openssl():
    """The OpenSSL that Python's ssl module runs on (its libssl and libcrypto), for what the
    module does not offer: each symbol as the module's own library resolves it."""
    return ctypes.CDLL(_ssl.__file__)


def read_frame(conn):
    """Reads one octet-counted frame; returns its message, or what came before the stream
    ended."""
    data = b""
    while b" " not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    length, _, rest = data.partition(b" ")
    while len(rest) < int(length):
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest


def read_message(conn):
    """Reads one octet-counted frame and then on to the end of the sender's side (over TLS its
    close_notify), as a receiver does that reads everything before it closes; returns the
    message."""
    message = read_frame(conn)
    while conn.recv(65536):
        pass
    return message


class LoopbackServer:
    """A TCP listener on loopback that hands each connection it accepts to `serve`, which a
    subclass defines, on the accepting thread; `port` is where it listens."""

    def __init__(self, family=socket.AF_INET, receive_buffer=None, listening=None):
        """`listening`, a stream socket already listening (a local one, say), is served in
        place of a new one on loopback."""
        self.sock = listening
        if self.sock is None:
            self.sock = socket.socket(family, socket.SOCK_STREAM)
            if receive_buffer:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.sock.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
            self.sock.listen(16)
            self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.serve(conn)

    def close(self):
        self.sock.close()


class Listener(LoopbackServer):
    """Does one thing with each connection it accepts: "close" closes it at once, "hold"
    keeps it and never reads, "tls" reads one TLS record with the given server context."""

    def __init__(self, behaviour, tls_context=None):
        self.behaviour = behaviour
        self.tls_context = tls_context
        self.held = []
        self.received = []
        # A tiny receive window: a receiver that does not read fills it at once.
        super().__init__(receive_buffer=1024)

    def serve(self, conn):
        if self.behaviour == "close":
            conn.close()
        elif self.behaviour == "hold":
            self.held.append(conn)  # accepted, never read
        elif self.behaviour == "tls":
            try:
                with self.tls_context.wrap_socket(conn, server_side=True) as tls:
                    self.received.append(tls.recv(65536))
            except (ssl.SSLError, OSError):
                pass

    def close(self):
        super().close()
        for conn in self.held:
            conn.close()


class TlsReceiver(LoopbackServer):
    """A TLS receiver on 127.0.0.1 (or ::1) with the certificate chain given, its context
    first set up by `configure` when given; it keeps the SNI of each connection (None when
    none came) and the frame it read."""

    def __init__(self, chain, key, family=socket.AF_INET, configure=None):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if configure:
            configure(self.context)  # before the chain, which may need a lower security level
        self.context.load_cert_chain(chain, key)
        self.names = []
        self.context.sni_callback = lambda sock, name, context: self.names.append(name)
        self.frames = []
        super().__init__(family)

    def serve(self, conn):
        conn.settimeout(5)
        before = len(self.names)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                if len(self.names) == before:
                    self.names.append(None)
                self.frames.append(read_message(tls))
        except (OSError, ssl.SSLError):
            pass


class FiniteFieldReceiver:
    """A TLS 1.2 receiver that offers finite-field Diffie-Hellman (DHE-RSA) alone, with the
    parameters given: GnuTLS's gnutls-serv, which serves them whatever this machine's policy
    on TLS says, as an old receiver elsewhere would. It listens on the wildcard address of
    the port (it has no other), and is reached on 127.0.0.1 only."""

    PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA"
    # What it read, which gnutls-serv does not tell (TlsReceiver keeps its frames).
    frames = None

    def __init__(self, chain, key, dhparams):
        # The port is chosen free, then left for gnutls-serv to take: another process may take
        # it first, and a server that cannot listen ends at once.
        for _ in range(3):
            if self._start(chain, key, dhparams):
                return
        raise RuntimeError("gnutls-serv did not start listening within 5 s")

    def _start(self, chain, key, dhparams):
        self.port = free_port(socket.AF_INET, "0.0.0.0", socket.SOCK_STREAM)
        self.process = subprocess.Popen(
            ["gnutls-serv", "--port", str(self.port), "--x509certfile", chain,
             "--x509keyfile", key, "--dhparams", dhparams, "--priority", self.PRIORITY],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, GNUTLS_SYSTEM_PRIORITY_FILE=os.devnull))
        # Ready once it listens itself on IPv4, where it is reached: a probe connection would
        # be one more client for it, and would not tell whose listener answered.
        ready = time.monotonic() + 5
        try:
            while self.process.poll() is None and time.monotonic() < ready:
                if listens(self.process.pid, "/proc/net/tcp", self.port):
                    return True
                time.sleep(0.05)
        except PortTaken:
            pass
        self.close()
        return False

    def close(self):
        self.process.kill()
        self.process.wait()


class Peer(LoopbackServer):
    """Hands each accepted connection to `behaviour` on a thread of its own, inside TLS when a
    context is given; what the behaviour returns is kept in `results`."""

    def __init__(self, behaviour, context=None, receive_buffer=None):
        self.behaviour = behaviour
        self.context = context
        self.results = []
        super().__init__(receive_buffer=receive_buffer)

    def serve(self, conn):
        threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        conn.settimeout(8)
        try:
            if self.context is not None:
                conn = self.context.wrap_socket(conn, server_side=True)
            self.results.append(self.behaviour(conn))
        except (OSError, ssl.SSLError) as error:
            self.results.append(error)
        finally:
            try:
                conn.close()
            except OSError:
                pass


# RELP, as a peer speaks it.
OFFERS = b"200 OK\nrelp_version=0\nrelp_software=test,1\ncommands=syslog"


def frame(txnr, command, data=b""):
    return b"%d %s %d%s\n" % (txnr, command, len(data), b" " + data if data else b"")


def read_relp_frame(conn, pending):
    """Reads one RELP frame from the connection (keeping what follows it in `pending`, a
    bytearray); None when the connection ends first."""
    while True:
        head = bytes(pending).split(b" ", 3)
        if len(head) >= 3 and (len(head) == 4 or pending.endswith(b"\n")):
            txnr, command, rest = int(head[0]), head[1], b" ".join(head[2:])
            length_text = rest.split(b" ", 1)[0].split(b"\n", 1)[0]
            length = int(length_text)
            start = len(b" ".join(head[:2])) + 1 + len(length_text) + (1 if length else 0)
            if len(pending) >= start + length + 1:
                data = bytes(pending[start:start + length])
                del pending[:start + length + 1]
                return txnr, command, data
        chunk = conn.recv(65536)
        if not chunk:
            return None
        pending += chunk


class RelpPeer(LoopbackServer):
    """Answers each connection as `script` says: it is called with the connection and a
    reader, and does as it likes. What each connection sent is kept in `frames`."""

    def __init__(self, script):
        self.script = script
        self.frames = []
        super().__init__()

    def serve(self, conn):
        threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        conn.settimeout(10)
        pending = bytearray()

        def read():
            got = read_relp_frame(conn, pending)
            self.frames.append(got)
            return got

        try:
            self.script(conn, read)
        except OSError:
            pass
        finally:
            conn.close()


def opened(then):
    """A script that answers the open as rsyslog does, then goes on with `then`."""
    def script(conn, read):
        txnr, _, _ = read()
        conn.sendall(frame(txnr, b"rsp", OFFERS))
        then(conn, read)
    return script


class NameService:
    """Runs the program in a mount namespace whose hosts file, resolv.conf and nsswitch.conf
    are the test's own, so that names resolve from `hosts` alone and any other query goes to
    `nameserver`, an address on loopback. Needs root and unshare."""

    def __init__(self, hosts, nameserver="127.0.0.1"):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            raise unittest.SkipTest("a mount namespace needs root and unshare")
        self.etc = tempfile.mkdtemp(prefix="korvane-etc-")
        self.ask(nameserver)
        with open(os.path.join(self.etc, "nsswitch.conf"), "w") as f:
            f.write("hosts: files dns\n")
        with open(os.path.join(self.etc, "hosts"), "w") as f:
            f.write(hosts)

    def ask(self, nameserver):
        """Sends the queries that the hosts file does not answer to `nameserver` from now on."""
        with open(os.path.join(self.etc, "resolv.conf"), "w") as f:
            f.write(f"nameserver {nameserver}\n")

    def run(self, *args, env=None, timeout=30, program=(KORVANE,)):
        """Runs `program` (a command: under Wine, the runner and the executable) with the
        arguments."""
        script = ("for f in hosts resolv.conf nsswitch.conf; do "
                  "mount --bind \"$KORVANE_ETC/$f\" /etc/$f || exit 99; done; exec \"$@\"")
        result = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
             *program, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
            env=dict(env or os.environ, KORVANE_ETC=self.etc))
        if result.returncode == 99:
            raise RuntimeError("cannot set up the name service: " + result.stderr.decode())
        return result

    def remove(self):
        shutil.rmtree(self.etc, ignore_errors=True)


class ProgramInFolder(unittest.TestCase):
    """Each test runs a copy of the program alone in a folder of its own, where its debug log
    would lie, against one throwaway rsyslog for the class; `dest` is its UDP port on
    127.0.0.1."""

    program = KORVANE
    name = "korvane"
    LOG = "korvanedebug.txt"

    @classmethod
    def setUpClass(cls):
        cls.rsyslog = Rsyslog().start()
        cls.dest = f"127.0.0.1:{cls.rsyslog.port4}"

    @classmethod
    def tearDownClass(cls):
        cls.rsyslog.stop()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvane-folder-")
        os.chmod(self.folder, 0o755)
        self.exe = os.path.join(self.folder, self.name)
        shutil.copy2(self.program, self.exe)
        self.log = os.path.join(self.folder, self.LOG)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)


# The status that CTest reads as a skip.
SKIPPED = 77


def declared_skip(test):
    """Whether KORVANE_DECLARED_SKIPS, a comma-separated list of Class.test names, declares
    the skip of this test (or of the subtest's test) for the build at hand."""
    test = getattr(test, "test_case", test)  # a subtest's own test
    name = ".".join(test.id().split(".")[-2:])
    return name in os.environ.get("KORVANE_DECLARED_SKIPS", "").split(",")


def main():
    """Runs the script's tests. Each skip is named on standard error, and a run with one ends
    with SKIPPED, not 0; under CI (CI=true) a skip not declared for the build fails it."""
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    strict = os.environ.get("CI") == "true"
    undeclared = False
    for test, reason in result.skipped:
        allowed = not strict or declared_skip(test)
        undeclared = undeclared or not allowed
        verdict = "skipped" if allowed else "skip not declared for this build:"
        print(f"{verdict} {test.id()}: {reason}", file=sys.stderr)
    if undeclared:
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
