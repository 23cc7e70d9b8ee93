"""Local delivery, unix:PATH, on sockets in a temporary folder: the exact bytes at Python
receivers (datagram and stream), what rsyslog's imuxsock and journald make of them, util-linux
logger as the reference for the format, and each failure with its bound."""

import datetime
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import zoneinfo

from korvane_e2e import (KORVANE, USAGE, LoopbackServer, assert_outcome, main, run,
                         unprivileged_prefix)
from rsyslog import Rsyslog
from socket_folder import MAX_SOCKET_PATH, socket_folder

# util-linux logger's names for the facilities and severities the tests use.
FACILITIES = {1: "user", 3: "daemon", 10: "authpriv", 16: "local0", 17: "local1", 23: "local7"}
SEVERITIES = ("emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def timed_run(*args, env=None, prefix=()):
    """Runs the program; returns the result, its pid, and the wall-clock times around it."""
    start = time.time()
    began = time.monotonic()
    process = subprocess.Popen([*prefix, KORVANE, *args], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = process.communicate(timeout=30)
    seconds = time.monotonic() - began
    result = subprocess.CompletedProcess(process.args, process.returncode, out, err)
    return result, process.pid, start, time.time(), seconds


def local_stamps(start, end, tz):
    """Every `Mmm dd hh:mm:ss` of the seconds from start to end in the zone, the month in
    English."""
    stamps = set()
    for second in range(int(start), int(end) + 1):
        t = datetime.datetime.fromtimestamp(second, zoneinfo.ZoneInfo(tz))
        stamps.add(f"{MONTHS[t.month - 1]} {t.day:2d} {t:%H:%M:%S}")
    return stamps


def split_frame(test, frame, pri, pid):
    """The frame's time stamp and text, once its head is checked byte for byte."""
    match = re.fullmatch(rb"<(\d+)>([A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d) korvane\[(\d+)\]: (.*)",
                         frame, re.S)
    test.assertIsNotNone(match, frame[:80])
    test.assertEqual(int(match.group(1)), pri)
    test.assertEqual(int(match.group(3)), pid)
    return match.group(2).decode(), match.group(4)


def env_with(locale="C.UTF-8", tz="UTC"):
    env = dict(os.environ, TZ=tz, LC_ALL=locale)
    env.pop("LANG", None)
    return env


# Facility, severity, text, locale, time zone: each case one datagram.
# Near the longest text a command line takes (32,767 UTF-16 units with the other fields):
# 32,000 units, 95,000 octets, more than a UDP datagram holds.
LONG = "€" * 31000 + "ü😀x" * 250
CASES = (
    (16, 6, "Backup finished", "C.UTF-8", "UTC"),
    (0, 0, "kern emerg", "C.UTF-8", "UTC"),
    (23, 7, "local7 debug", "C.UTF-8", "Asia/Kathmandu"),
    (1, 3, "grüß dich 😀 — ok", "de_DE.UTF-8", "America/St_Johns"),
    (4, 2, "  spaces kept\tand a tab", "ps_AF.UTF-8", "Asia/Kabul"),
    (10, 5, LONG, "C.UTF-8", "UTC"),
)


class Folder(unittest.TestCase):
    """A temporary folder that another user may enter, for the sockets of one test, whose
    names are at most 15 octets."""

    def setUp(self):
        self.folder = socket_folder("korvane-local-", len("/") + 15)
        os.chmod(self.folder, 0o755)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def datagram_receiver(self, name="log"):
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        receiver.bind(self.path(name))
        receiver.settimeout(5)
        self.addCleanup(receiver.close)
        return receiver


class StreamReceiver(LoopbackServer):
    """Accepts connections on a local stream socket and keeps all that each one carried."""

    def __init__(self, path):
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listening.bind(path)
        listening.listen(8)
        self.streams = []
        self.done = threading.Semaphore(0)
        super().__init__(listening=listening)

    def serve(self, conn):
        data = b""
        while chunk := conn.recv(1 << 20):
            data += chunk
        conn.close()
        self.streams.append(data)
        self.done.release()

    def next(self):
        assert self.done.acquire(timeout=5), "no connection ended"
        return self.streams[-1]


class Delivery(Folder):
    def check(self, result, seconds):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertLess(seconds, 1.5)

    def test_datagrams_carry_the_local_format_byte_for_byte(self):
        receiver = self.datagram_receiver()
        for facility, severity, text, locale, tz in CASES:
            with self.subTest(text=text[:20], locale=locale, tz=tz):
                result, pid, start, end, seconds = timed_run(
                    "unix:" + self.path("log"), str(facility), str(severity), text,
                    env=env_with(locale, tz))
                self.check(result, seconds)
                frame = receiver.recv(1 << 20)
                stamp, body = split_frame(self, frame, facility * 8 + severity, pid)
                self.assertIn(stamp, local_stamps(start, end, tz))
                # UTF-8 without a byte-order mark, whole: a command line's longest text fits.
                self.assertEqual(body, text.encode())
                self.assertEqual(frame, f"<{facility * 8 + severity}>{stamp} korvane[{pid}]: "
                                        .encode() + text.encode())

    def test_the_month_is_english_whatever_the_locale(self):
        receiver = self.datagram_receiver()
        for locale in ("de_DE.UTF-8", "ps_AF.UTF-8"):
            with self.subTest(locale=locale):
                # The locale's own name for this month, as the C library gives it.
                own = subprocess.run(["date", "+%b"], env=env_with(locale), capture_output=True,
                                     check=True).stdout.decode().strip()
                result, pid, start, end, seconds = timed_run(
                    "unix:" + self.path("log"), "16", "6", "m", env=env_with(locale))
                self.check(result, seconds)
                stamp, _ = split_frame(self, receiver.recv(4096), 134, pid)
                utc = datetime.datetime.fromtimestamp(start, datetime.timezone.utc)
                month = MONTHS[utc.month - 1]
                self.assertEqual(stamp[:3], month)
                if locale.startswith("ps_AF"):
                    self.assertNotEqual(own, month)  # the case shows something

    def test_the_format_is_util_linux_loggers_for_a_local_socket(self):
        receiver = self.datagram_receiver()
        # logger sends no kern (0) messages: every case but that one.
        for facility, severity, text, _, _ in CASES[:1] + CASES[2:3] + CASES[5:]:
            with self.subTest(text=text[:20]):
                result, pid, _, _, seconds = timed_run(
                    "unix:" + self.path("log"), str(facility), str(severity), text,
                    env=env_with())
                self.check(result, seconds)
                ours = receiver.recv(1 << 20)
                subprocess.run(["logger", "-u", self.path("log"), f"--id={pid}", "-t", "korvane",
                                "--size=200000", "-p",
                                f"{FACILITIES[facility]}.{SEVERITIES[severity]}", "--", text],
                               env=env_with(), check=True)
                theirs = receiver.recv(1 << 20)
                # The same bytes but for the time stamp, which each takes when it sends.
                stamp = re.compile(rb"^(<\d+>)[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d ")
                self.assertEqual(stamp.sub(rb"\1", ours), stamp.sub(rb"\1", theirs))

    def test_a_stream_socket_gets_the_message_and_a_nul(self):
        receiver = StreamReceiver(self.path("stream"))
        self.addCleanup(receiver.close)
        for facility, severity, text, locale, tz in (CASES[0], CASES[3], CASES[5]):
            with self.subTest(text=text[:20]):
                result, pid, start, end, seconds = timed_run(
                    "unix:" + self.path("stream"), str(facility), str(severity), text,
                    env=env_with(locale, tz))
                self.check(result, seconds)
                data = receiver.next()
                self.assertEqual(data[-1:], b"\0")
                stamp, body = split_frame(self, data[:-1], facility * 8 + severity, pid)
                self.assertIn(stamp, local_stamps(start, end, tz))
                self.assertEqual(body, text.encode())

    def test_a_debug_log_records_the_local_destination_as_any_other(self):
        self.datagram_receiver()
        folder = self.path("program")
        os.mkdir(folder)
        exe = os.path.join(folder, "korvane")
        shutil.copy2(KORVANE, exe)
        log = os.path.join(folder, "korvanedebug.txt")
        open(log, "w").close()
        dest = "unix:" + self.path("log")
        started = time.monotonic()
        result = run(dest, "16", "6", "m", exe=exe)
        seconds = time.monotonic() - started
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(log, "rb") as f:
            text = f.read().decode()
        self.assertIn(f"CommandLine = {dest} 16 6 m\r\n", text)
        self.assertIn(f"Message Sent To {dest}\r\nFacility: 16\r\nSeverity: 6\r\nMessage: m\r\n",
                      text)
        # The same pauses as every destination: 50 ms twice, then the half second.
        self.assertGreater(seconds, 0.55)
        self.assertLess(seconds, 1.5)


class Imuxsock(unittest.TestCase):
    """rsyslog listening on a local socket as it does on /dev/log."""

    @classmethod
    def setUpClass(cls):
        cls.rsyslog = Rsyslog(local=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.rsyslog.stop()

    def test_rsyslog_reads_program_facility_severity_and_text(self):
        for facility, severity, text in ((16, 6, "Backup finished"), (17, 3, "grüß 😀"),
                                         (3, 7, "a:b [c] d")):
            with self.subTest(text=text):
                before = len(self.rsyslog.received())
                result, pid, _, _, seconds = timed_run(
                    "unix:" + self.rsyslog.local, str(facility), str(severity), text,
                    env=env_with())
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertLess(seconds, 1.5)
                got = self.rsyslog.wait_for(before + 1)[before]
                self.assertEqual((got["facility"], got["severity"], got["app"], got["procid"]),
                                 (str(facility), str(severity), "korvane", str(pid)))
                # The reference: what rsyslog makes of logger's message with the same text.
                subprocess.run(["logger", "-u", self.rsyslog.local, "-i", "-t", "korvane", "-p",
                                f"{FACILITIES[facility]}.{SEVERITIES[severity]}", "--", text],
                               check=True)
                reference = self.rsyslog.wait_for(before + 2)[before + 1]
                self.assertEqual(got["msg"], reference["msg"])
                self.assertEqual(got["msg"].strip(), text.strip())


JOURNALD = "/lib/systemd/systemd-journald"

# journald in a mount namespace of its own: its sockets and its volatile journal on tmpfs, so
# that nothing of the machine's own log is touched. The program's status and standard error go
# to files in $OUT, the journal's records for korvane as JSON to standard output.
JOURNAL_SCRIPT = r"""
mount -t tmpfs tmpfs /run/systemd && mount -t tmpfs tmpfs /run/log || exit 99
mkdir -p /run/systemd/journal
"$JOURNALD" >"$OUT/journald" 2>&1 &
journald=$!
i=0
while [ ! -S /run/systemd/journal/dev-log ]; do
  i=$((i + 1)); [ $i -gt 200 ] && { kill $journald; exit 98; }; sleep 0.05
done
"$KORVANE" unix:/run/systemd/journal/dev-log "$@" 2>"$OUT/stderr"
echo $? >"$OUT/status"
i=0
until journalctl -D /run/log/journal -t korvane -o json --no-pager 2>/dev/null | grep -q .; do
  i=$((i + 1)); [ $i -gt 100 ] && break; sleep 0.05
done
journalctl -D /run/log/journal -t korvane -o json --no-pager
kill $journald
wait $journald
"""


class Journald(unittest.TestCase):
    """journald, the daemon behind /dev/log on a systemd system, on its own socket."""

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.exists(JOURNALD):
            self.skipTest("needs root, unshare and systemd-journald")
        self.out = tempfile.mkdtemp(prefix="korvane-journal-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def test_journald_records_identifier_pid_priority_and_text(self):
        for facility, severity, text in ((16, 6, "Backup finished"), (17, 3, "grüß 😀 done")):
            with self.subTest(text=text):
                result = subprocess.run(
                    ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     JOURNAL_SCRIPT, "sh", str(facility), str(severity), text],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                    env=dict(env_with(), KORVANE=KORVANE, JOURNALD=JOURNALD, OUT=self.out))
                if result.returncode in (98, 99):
                    self.skipTest("journald cannot run here: " + result.stderr.decode())
                with open(os.path.join(self.out, "status")) as f:
                    self.assertEqual(f.read().strip(), "0")
                with open(os.path.join(self.out, "stderr"), "rb") as f:
                    self.assertEqual(f.read(), b"")
                records = [json.loads(line) for line in result.stdout.decode().splitlines()]
                self.assertEqual(len(records), 1, result.stdout)
                got = records[0]
                self.assertEqual((got["SYSLOG_IDENTIFIER"], got["PRIORITY"],
                                  got["SYSLOG_FACILITY"], got["MESSAGE"], got["_TRANSPORT"]),
                                 ("korvane", str(severity), str(facility), text, "syslog"))
                # The PID in the header is the one the kernel vouches for with the datagram.
                self.assertEqual(got["SYSLOG_PID"], got["_PID"])


class Failures(Folder):
    def assert_fails(self, dest, reason, at_least=0.0, at_most=1.0, prefix=()):
        result, _, _, _, seconds = timed_run(dest, "16", "6", "m", env=env_with(), prefix=prefix)
        line = f'korvane: cannot send to "{dest}": {reason}\n'
        assert_outcome(self, result, 1, "^" + re.escape(line) + "$", seconds, at_least, at_most)

    def test_no_socket_or_no_socket_there_fails_at_once_with_the_systems_reason(self):
        open(self.path("file"), "w").close()
        os.mkdir(self.path("dir"))
        gone = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        gone.bind(self.path("gone"))
        gone.close()  # its name stays, with nobody behind it
        cases = (
            ("missing", "No such file or directory"),
            ("file", "Connection refused"),
            ("dir", "Connection refused"),
            ("file/log", "Not a directory"),
            ("gone", "Connection refused"),
            ("x" * 120, "File name too long"),
        )
        for name, reason in cases:
            with self.subTest(name=name[:20]):
                self.assert_fails("unix:" + self.path(name), reason)
        # A path as long as a socket's address holds, which leaves no room for its closing NUL,
        # and one octet shorter; outside the folder, whose own length TMPDIR decides.
        for length, reason in ((MAX_SOCKET_PATH + 1, "File name too long"),
                               (MAX_SOCKET_PATH, "No such file or directory")):
            with self.subTest(length=length):
                self.assert_fails("unix:/" + "x" * (length - 1), reason)

    def test_a_socket_another_user_owns_is_permission_denied(self):
        prefix = unprivileged_prefix()
        if prefix is None:
            self.skipTest("needs setpriv to run as another user")
        receiver = self.datagram_receiver()
        os.chmod(self.path("log"), 0o600)
        self.assert_fails("unix:" + self.path("log"), "Permission denied", prefix=prefix)
        # Opened to all, the same user gets through.
        os.chmod(self.path("log"), 0o666)
        result, _, _, _, _ = timed_run("unix:" + self.path("log"), "16", "6", "m", prefix=prefix)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(b"korvane[", receiver.recv(4096))

    def test_a_full_queue_is_waited_for_within_the_send_bound(self):
        self.datagram_receiver()  # never reads
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(filler.close)
        filler.connect(self.path("log"))
        filler.setblocking(False)
        with self.assertRaises(BlockingIOError):
            for _ in range(100000):
                filler.send(b"x")
        self.assert_fails("unix:" + self.path("log"),
                          "the socket's queue had no room for the message within 5000 ms",
                          at_least=5.0, at_most=6.5)

    def test_a_full_queue_that_drains_in_time_takes_the_message(self):
        receiver = self.datagram_receiver()
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(filler.close)
        filler.connect(self.path("log"))
        filler.setblocking(False)
        queued = 0
        try:
            while True:
                filler.send(b"x")
                queued += 1
        except BlockingIOError:
            pass
        drain = threading.Timer(1.0, lambda: [receiver.recv(10) for _ in range(queued)])
        drain.start()
        self.addCleanup(drain.cancel)
        result, _, _, _, seconds = timed_run("unix:" + self.path("log"), "16", "6", "late",
                                             env=env_with())
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertGreater(seconds, 0.9)
        self.assertLess(seconds, 2.5)
        drain.join()
        self.assertTrue(receiver.recv(4096).endswith(b": late"))

    def test_a_stream_listener_that_takes_no_connection_is_waited_for_within_the_bound(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(self.path("stream"))
        listener.listen(0)  # never accepts
        waiting = []
        for _ in range(4):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(client.close)
            client.setblocking(False)
            try:
                client.connect(self.path("stream"))
            except BlockingIOError:
                break
            waiting.append(client)
        self.assert_fails("unix:" + self.path("stream"),
                          "the socket took no connection within 5000 ms",
                          at_least=4.9, at_most=6.5)

    def test_a_path_that_is_not_absolute_is_refused(self):
        for dest, why in (("unix:", "the socket's path is empty"),
                          ("unix:dev/log", "the socket's path is not absolute"),
                          ("unix:./log", "the socket's path is not absolute")):
            with self.subTest(dest=dest):
                started = time.monotonic()
                result = run(dest, "16", "6", "m")
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode(),
                                 f'korvane: invalid destination "{dest}": {why}{USAGE}\n')
                self.assertLess(time.monotonic() - started, 1.0)


if __name__ == "__main__":
    main()
