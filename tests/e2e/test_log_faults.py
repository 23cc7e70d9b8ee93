"""The debug log and the process under real faults: a log swapped for a directory or a FIFO
mid-run, a full file system, the file-size limit, too few descriptors, closed standard
streams, no /proc, a folder deeper than PATH_MAX. Each case checks the exit status, the one
line on standard error and how long the run took.

The outcome contract: 0 once the message was sent, even when the delivery record fails after
it; 1 when nothing was sent; never a signal."""

import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import ProgramInFolder, main  # noqa: E402

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
IS_ROOT = os.geteuid() == 0
# The sanitizers' own runtime reads /proc and the executable's path, and opens files as it
# goes: the runs that take those away test the sanitizer, not the program.
SANITIZED = os.environ.get("KORVANE_SANITIZED") == "1"
needs_plain_build = unittest.skipIf(SANITIZED, "the sanitizer runtime needs /proc and descriptors")


def one_line(test, stderr, pattern):
    line = stderr.decode(errors="replace")
    test.assertEqual(line.count("\n"), 1, line)
    test.assertRegex(line, "^korvane: " + pattern + "\n$")


class LogFaults(ProgramInFolder):
    def start(self, *args, preexec_fn=None):
        self.started = time.monotonic()
        return subprocess.Popen([self.exe, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=preexec_fn)

    def finish(self, process, bound=3.0):
        out, err = process.communicate(timeout=10)
        seconds = time.monotonic() - self.started
        self.assertLess(seconds, bound)
        self.assertEqual(out, b"")
        return process.returncode, err

    def wait_for_log(self, text, timeout=2.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.log, "rb") as f:
                if text in f.read():
                    return
            time.sleep(0.001)
        self.fail(f"the log never showed {text!r}")

    def received_marker(self, marker, before):
        got = self.rsyslog.wait_for(before + 1)
        self.assertEqual(got[before]["msg"], marker)

    def test_a_log_swapped_after_the_command_line_record_fails_the_delivery_record_only(self):
        def to_directory():
            os.unlink(self.log)
            os.mkdir(self.log)

        def to_fifo(reader):
            fifo = self.log + ".fifo"
            os.mkfifo(fifo)
            if reader:
                self.reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            os.rename(fifo, self.log)

        cases = (("directory", to_directory, "cannot open .*: Is a directory"),
                 ("fifo without a reader", lambda: to_fifo(False),
                  "cannot open .*: No such device or address"),
                 ("fifo with a reader", lambda: to_fifo(True), "cannot open .*: not a regular file"))
        for name, swap, reason in cases:
            with self.subTest(name):
                self.reader = None
                for entry in (self.log,):
                    if os.path.isdir(entry):
                        os.rmdir(entry)
                    elif os.path.lexists(entry):
                        os.unlink(entry)
                open(self.log, "w").close()
                before = len(self.rsyslog.received())
                process = self.start(self.dest, "16", "6", name)
                self.wait_for_log(b"CommandLine = ")
                swap()
                status, err = self.finish(process)
                if self.reader is not None:
                    os.close(self.reader)
                # Sent, then the record failed: the caller must not send it again.
                self.assertEqual(status, 0, err)
                one_line(self, err, reason)
                self.received_marker(name, before)

    def fill(self, folder):
        """Fills the file system of the folder to the last page."""
        fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    def command_line_record(self, *args):
        text = " ".join(f'"{a}"' if " " in a else a for a in args)
        return len(f"\r\n2026-12-18 09:05:03.250 CommandLine = {text}\r\n")

    def test_a_full_file_system(self):
        if not IS_ROOT:
            self.skipTest("mounting a tmpfs needs root")
        mount = tempfile.mkdtemp(prefix="korvane-tmpfs-")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", mount]).returncode:
            os.rmdir(mount)
            self.skipTest("cannot mount a tmpfs here")
        try:
            exe = os.path.join(mount, "korvane")
            log = os.path.join(mount, self.LOG)
            shutil.copy2(self.exe, exe)
            args = (self.dest, "16", "6", "disk full")
            record = self.command_line_record(*args)
            cases = (
                # Room in the log's page for the command-line record, not for the delivery
                # record: sent, and the record is cut off again rather than left torn.
                (4096 - record - 8, 0, "cannot write to .*: No space left on device", True),
                # No room at all: the first record fails, then the trap's own record.
                (4096, 1, r'File already open: ".*" \(after cannot write to ".*": '
                          r"No space left on device\)", False),
            )
            for prefill, status, reason, sent in cases:
                with self.subTest(prefill=prefill):
                    with open(log, "wb") as f:
                        f.write(b"x" * (prefill - 2) + b"\r\n")
                    self.fill(mount)
                    before = len(self.rsyslog.received())
                    self.started = time.monotonic()
                    result = subprocess.run([exe, *args], stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=10)
                    self.assertLess(time.monotonic() - self.started, 3)
                    self.assertEqual(result.returncode, status, result.stderr)
                    one_line(self, result.stderr, reason)
                    with open(log, "rb") as f:
                        text = f.read()
                    self.assertTrue(text.endswith(b"\r\n"), text[-80:])
                    self.assertNotIn(b"Message Sent To", text)
                    if sent:
                        self.assertEqual(len(text), prefill + record)
                        self.received_marker("disk full", before)
                    else:
                        self.assertEqual(len(text), prefill)
                        time.sleep(0.2)
                        self.assertEqual(len(self.rsyslog.received()), before)
                    os.unlink(os.path.join(mount, "filler"))
        finally:
            subprocess.run(["umount", mount])
            os.rmdir(mount)

    def test_the_file_size_limit(self):
        args = (self.dest, "16", "6", "size limit")
        record = self.command_line_record(*args)
        prefill = 100
        cases = ((prefill + record + 8, 0, "cannot write to .*: File too large", True),
                 (prefill, 1, r'File already open: ".*" \(after cannot write to ".*": '
                              r"File too large\)", False))
        for limit, status, reason, sent in cases:
            with self.subTest(limit=limit):
                with open(self.log, "wb") as f:
                    f.write(b"x" * (prefill - 2) + b"\r\n")
                before = len(self.rsyslog.received())
                process = self.start(*args, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_FSIZE, (limit, limit)))
                code, err = self.finish(process)
                self.assertEqual(code, status, err)  # never killed by SIGXFSZ
                one_line(self, err, reason)
                with open(self.log, "rb") as f:
                    text = f.read()
                self.assertEqual(len(text), prefill + (record if sent else 0), text)
                if sent:
                    self.received_marker("size limit", before)

    @needs_plain_build
    def test_too_few_descriptors_for_the_delivery_record(self):
        open(self.log, "w").close()
        before = len(self.rsyslog.received())
        process = self.start(self.dest, "16", "6", "four", preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (4, 4)))
        status, err = self.finish(process)
        self.assertEqual(status, 0, err)
        one_line(self, err, "cannot open .*: Too many open files")
        self.received_marker("four", before)

    def test_closed_standard_streams_never_reach_the_receiver(self):
        for scheme, kind in (("", socket.SOCK_DGRAM), ("tcp://", socket.SOCK_STREAM)):
            with self.subTest(scheme=scheme or "udp"):
                receiver = socket.socket(socket.AF_INET, kind)
                receiver.bind(("127.0.0.1", 0))
                if kind == socket.SOCK_STREAM:
                    receiver.listen(4)
                receiver.settimeout(2)
                port = receiver.getsockname()[1]
                self.started = time.monotonic()
                process = subprocess.Popen(
                    [self.exe, f"{scheme}127.0.0.1:{port}", "24", "6", "x"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    preexec_fn=lambda: os.close(2))
                got = b""
                try:
                    if kind == socket.SOCK_STREAM:
                        conn, _ = receiver.accept()
                        conn.settimeout(2)
                        while chunk := conn.recv(4096):
                            got += chunk
                        conn.close()
                    else:
                        receiver.settimeout(0.5)
                        got = receiver.recv(65536)
                except socket.timeout:
                    pass
                self.assertEqual(process.wait(10), 1)
                self.assertEqual(got, b"")
                receiver.close()

    def run_in_mount_namespace(self, script, *args):
        if not IS_ROOT or shutil.which("unshare") is None:
            self.skipTest("a mount namespace needs root and unshare")
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               script, "sh", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)

    @needs_plain_build
    def test_without_proc_the_log_is_found_beside_the_program(self):
        open(self.log, "w").close()
        before = len(self.rsyslog.received())
        result = self.run_in_mount_namespace('mount -t tmpfs none /proc && exec "$@"',
                                             self.exe, self.dest, "16", "6", "no proc")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.received_marker("no proc", before)
        with open(self.log, "rb") as f:
            self.assertRegex(f.read().decode(), rf"CommandLine = .*\r\n{STAMP} Message Sent To ")

    @needs_plain_build
    def test_a_folder_deeper_than_path_max(self):
        # Made and entered one component at a time: no single call takes the whole path.
        names = ["d" * 200] * 24
        top = os.open(self.folder, os.O_RDONLY)
        fd = top
        for name in names:
            os.mkdir(name, dir_fd=fd)
            child = os.open(name, os.O_RDONLY, dir_fd=fd)
            if fd != top:
                os.close(fd)
            fd = child
        with open(self.exe, "rb") as f:
            program = f.read()
        out = os.open("korvane", os.O_WRONLY | os.O_CREAT, 0o755, dir_fd=fd)
        os.write(out, program)
        os.close(out)
        os.close(os.open(self.LOG, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))

        def enter():
            for name in names:
                os.chdir(name)

        os.chdir(self.folder)
        try:
            before = len(self.rsyslog.received())
            result = subprocess.run(["./korvane", self.dest, "16", "6", "deep"],
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                                    preexec_fn=enter)
        finally:
            os.chdir("/")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.received_marker("deep", before)
        log = os.open(self.LOG, os.O_RDONLY, dir_fd=fd)
        text = os.read(log, 65536).decode()
        os.close(log)
        self.assertRegex(text, rf"CommandLine = .* deep\r\n{STAMP} Message Sent To ")
        # The tree is removed from the inside out, one component at a time.
        for name in reversed(["korvane", self.LOG]):
            os.unlink(name, dir_fd=fd)
        os.close(fd)
        path_fd = top
        chain = [top]
        for name in names[:-1]:
            path_fd = os.open(name, os.O_RDONLY, dir_fd=path_fd)
            chain.append(path_fd)
        for parent, name in zip(reversed(chain), reversed(names)):
            os.rmdir(name, dir_fd=parent)
        for opened in chain[1:]:
            os.close(opened)
        os.close(top)


if __name__ == "__main__":
    main()
