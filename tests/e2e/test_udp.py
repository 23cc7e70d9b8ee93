"""The real program against a real rsyslog over UDP on loopback."""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from korvane_e2e import (KORVANE, TIME_ZONES, USAGE, assert_outcome,  # noqa: E402
                         assert_time_stamp, main, run)
from rsyslog import Rsyslog  # noqa: E402

BOM = "\ufeff"


def expected_hostname():
    name = socket.gethostname()
    return name if name and all(33 <= ord(c) <= 126 for c in name) and len(name) <= 255 else "-"


class UdpDelivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rsyslog = Rsyslog().start()

    @classmethod
    def tearDownClass(cls):
        cls.rsyslog.stop()

    def send(self, destination, *fields, expect_status=0):
        """Runs the program and returns the message rsyslog received from it."""
        before = len(self.rsyslog.received())
        process = subprocess.Popen([KORVANE, destination, *fields], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate(timeout=30)
        self.assertEqual((process.returncode, out, err), (expect_status, b"", b""))
        message = self.rsyslog.wait_for(before + 1)[before]
        self.assertEqual(message["procid"], str(process.pid))
        return message

    def test_fields_as_rsyslog_parsed_them_over_ipv4_and_ipv6(self):
        for destination in (f"127.0.0.1:{self.rsyslog.port4}", f"[::1]:{self.rsyslog.port6}"):
            with self.subTest(destination=destination):
                got = self.send(destination, "16", "6", "Backup finished")
                self.assertEqual(got["facility"], "16")
                self.assertEqual(got["severity"], "6")
                self.assertEqual(got["hostname"], expected_hostname())
                self.assertEqual(got["app"], "korvane")
                self.assertEqual((got["msgid"], got["sd"]), ("-", "-"))
                self.assertEqual(got["msg"], "Backup finished")

    def test_facility_and_severity_ranges_reach_the_wire(self):
        for facility, severity in (("0", "0"), ("23", "7"), ("007", "3.5")):
            with self.subTest(facility=facility, severity=severity):
                got = self.send(f"127.0.0.1:{self.rsyslog.port4}", facility, severity, "x")
                self.assertEqual((got["facility"], got["severity"]),
                                 (str(int(facility)), "4" if severity == "3.5" else severity))

    def test_the_message_keeps_its_blanks_and_quoted_groups(self):
        # The shell has split these already; the program joins and splits them again.
        got = self.send(f"127.0.0.1:{self.rsyslog.port4}", "16", "6", "  two\tblanks  ")
        self.assertEqual(got["msg"], "  two\tblanks  ")
        got = self.send(f"127.0.0.1:{self.rsyslog.port4}", "16", "6", "Hello", "world")
        self.assertEqual(got["msg"], "Hello world")

    def test_a_message_beyond_ascii_arrives_as_utf8(self):
        got = self.send(f"127.0.0.1:{self.rsyslog.port4}", "16", "6", "Sicherung fertig: grüße ✓ 😀")
        self.assertEqual(got["msg"], BOM + "Sicherung fertig: grüße ✓ 😀")
        # Characters whose second UTF-16 half lies where carried bytes are kept.
        for text in ("\U0001F4A9", "\U0001F480", "\U00020080 done"):
            got = self.send(f"127.0.0.1:{self.rsyslog.port4}", "16", "6", text)
            self.assertEqual(got["msg"], BOM + text)
        got = self.send(f"127.0.0.1:{self.rsyslog.port4}", "16", "6", "plain ascii")
        self.assertEqual(got["msg"], "plain ascii")

    def test_bytes_that_are_not_utf8_reach_the_wire_unchanged(self):
        got = self.send(f"127.0.0.1:{self.rsyslog.port4}".encode(), b"16", b"6", b"caf\xff \xc3")
        self.assertEqual(got["msg"].encode("utf-8", "surrogateescape"), b"caf\xff \xc3")

    def test_a_30000_character_message_arrives_whole(self):
        text = "".join(chr(ord("a") + i % 26) for i in range(30000))
        got = self.send(f"127.0.0.1:{self.rsyslog.port4}", "16", "6", text)
        self.assertEqual(got["msg"], text)

    def test_the_time_stamp_is_the_time_of_the_run_in_the_zone_of_the_run(self):
        # An offset with seconds cannot be written in the header: such a time goes out as UTC.
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(5)
        port = receiver.getsockname()[1]
        try:
            for zone, offset in TIME_ZONES + (("LMT-0:17:30", "Z"),):
                with self.subTest(zone=zone):
                    before = time.time()
                    result = run(f"127.0.0.1:{port}", "16", "6", "stamped",
                                 env=dict(os.environ, TZ=zone))
                    after = time.time()
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    assert_time_stamp(self, receiver.recv(65536).decode(), offset, before, after)
        finally:
            receiver.close()

    def test_refused_command_lines_send_nothing_and_exit_2_with_their_reason(self):
        port = f"127.0.0.1:{self.rsyslog.port4}"
        before = len(self.rsyslog.received())
        refused = [
            ((), "the host, facility, severity and message are missing"),
            ((port,), "the facility, severity and message are missing"),
            ((port, "16", "6"), "the message is missing"),
            ((port, "", "6", "m"), "the facility is empty"),
            ((port, "local0", "6", "m"), 'facility "local0" is not a number (local0 is 16)'),
            ((port, "16", "err", "m"), 'severity "err" is not a number (err is 3)'),
            ((port, "16", "40000", "m"), 'severity "40000" does not fit 16 bits '
                                         "(-32768 to 32767; syslog severities are 0 to 7)"),
            ((port, "16", " ", "m"), 'severity " " is not a number'),
            # A malformed destination is the caller's mistake as well.
            (("127.0.0.1:0", "16", "6", "m"),
             'invalid destination "127.0.0.1:0": the port lies outside 1 to 65535'),
            (("[::1", "16", "6", "m"), 'invalid destination "[::1": the bracket is not closed'),
            # A text from outside never breaks the line or forges a second one.
            (("tcp://bad\nkorvane: forged", "16", "6", "m"),
             'invalid destination "tcp://bad\\nkorvane: forged": the port is not a number'),
            (("bad\nhost", "16", "6", "m"),
             'invalid destination "bad\\nhost": the host holds a character that no host name has'),
            (("127.0.0.1:47514:", "16", "6", "m"),
             'invalid destination "127.0.0.1:47514:": more than one colon, and no IPv6 address'),
        ]
        for args, reason in refused:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr.decode()),
                                 (2, b"", f"korvane: {reason}{USAGE}\n"))
        # A marker sent last must be the first message that arrives after the refusals.
        got = self.send(port, "16", "6", "marker")
        self.assertEqual(got["msg"], "marker")
        self.assertEqual(len(self.rsyslog.received()), before + 1)

    def test_a_port_that_the_system_reports_unreachable_fails_the_send(self):
        unused = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
        unused.close()
        result = run(f"127.0.0.1:{port}", "16", "6", "m")
        assert_outcome(self, result, 1,
                       r'^korvane: cannot send to "127\.0\.0\.1": Connection refused\n$')

    def test_failures_after_the_command_line_exit_1_with_one_line(self):
        port = self.rsyslog.port4
        before = len(self.rsyslog.received())
        cases = [
            ((f"127.0.0.1:{port}", "24", "6", "m"), "korvane: cannot send facility 24"),
            ((f"127.0.0.1:{port}", "16", "8", "m"), "korvane: cannot send severity 8"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                assert_outcome(self, run(*args), 1, "^" + re.escape(line))
        got = self.send(f"127.0.0.1:{port}", "16", "6", "marker")
        self.assertEqual(len(self.rsyslog.received()), before + 1)


if __name__ == "__main__":
    main()
