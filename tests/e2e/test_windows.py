"""korvane.exe under Wine against the Linux rsyslog on loopback.

Command lines reach the program unsplit through wintool, which starts it with an exact
argument text: quotes, tabs and runs of spaces included.
"""

import ctypes
import os
import shutil
import socket
import ssl
import subprocess
import sys
import time
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(__file__))
from certs import TestCa, TestCertificates  # noqa: E402
from korvane_e2e import (TIME_ZONES, USAGE, FiniteFieldReceiver, Listener,  # noqa: E402
                         NameService, Peer, ProgramInFolder, RelpPeer, TlsReceiver,
                         assert_failure_line, assert_time_stamp, frame, main, opened, read_frame,
                         read_message, stream_destinations, windows_path, wine)
from rsyslog import Rsyslog  # noqa: E402

KORVANE_EXE = os.environ["KORVANE_EXE"]
WINTOOL = os.environ["WINTOOL"]
WINE_RUN = os.environ["WINE_RUN"]
WINEPREFIX = os.environ.get("KORVANE_WINEPREFIX",
                            os.path.join(os.path.dirname(WINE_RUN), "..", "build-win", "wineprefix"))
LOG = ProgramInFolder.LOG
BOM = "\ufeff"


def bundle(folder, name, *pems):
    path = os.path.join(folder, name + ".bundle.pem")
    with open(path, "w") as out:
        for pem in pems:
            with open(pem) as f:
                out.write(f.read())
    return path


def idn2_to_ascii(name):
    """The A-label form that libidn2 gives the name as the Linux program converts it, or None
    where libidn2 refuses it."""
    library = ctypes.CDLL("libidn2.so.0")
    library.idn2_to_ascii_8z.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p),
                                         ctypes.c_int]
    output = ctypes.c_char_p()
    nfc_input, non_transitional = 1, 8
    if library.idn2_to_ascii_8z(name.encode(), ctypes.byref(output),
                                nfc_input | non_transitional) != 0:
        return None
    return output.value.decode()


class WindowsProgram(ProgramInFolder):
    program = KORVANE_EXE
    name = "korvane.exe"

    def korvane(self, text, exe=None, env=None):
        """Runs the program (by default the copy in this test's folder; `exe` is a Windows
        path) with exactly this argument text."""
        arguments = os.path.join(self.folder, "arguments.txt")
        with open(arguments, "w", encoding="utf-8") as f:
            f.write(text)
        return wine(WINTOOL, "run", exe or windows_path(self.exe), windows_path(arguments),
                    env=env)

    def delivered(self, text):
        """Runs the program and returns what rsyslog received from it, or its exit status."""
        before = len(self.rsyslog.received())
        result = self.korvane(text)
        self.assertEqual(result.stdout, b"")
        if result.returncode != 0:
            return result.returncode
        return self.rsyslog.wait_for(before + 1)[before]

    def read_log(self, path=None, encoding="cp1252"):
        with open(path or self.log, "rb") as f:
            return f.read().decode(encoding)

    def test_fields_as_rsyslog_parsed_them_over_ipv4_and_ipv6(self):
        for dest in (self.dest, f"[::1]:{self.rsyslog.port6}"):
            with self.subTest(dest=dest):
                got = self.delivered(f"{dest} 16 6 Backup finished")
                self.assertEqual((got["facility"], got["severity"], got["app"], got["msg"]),
                                 ("16", "6", "korvane", "Backup finished"))
                self.assertNotEqual(got["hostname"], "")

    def test_the_command_line_is_split_by_the_programs_own_rules(self):
        h = self.dest
        cases = [
            (f"{h} 16 6 Hello world", "Hello world"),
            (f"{h}  16 6 Hello", 2),
            (f"{h} 16 6", 2),
            (f"{h} 16 6 ", 2),
            (f"{h} 16 6  Hello", " Hello"),
            (f"{h} 16 6  ", " "),
            (f"{h} 16 6 Hello   world ", "Hello   world "),
            (f"{h}\t16\t6\tHello\tworld", "Hello\tworld"),
            (f'{h} 16 6 "Hello world"', "Hello world"),
            (f'"{h}" 16 6 msg', "msg"),
            (f'{h} 16 6 say "hi" now', "say hi now"),
            (f'{h} 16 6 "unclosed text', "unclosed text"),
            (f'"{h} 16 6 msg', 2),
            (f'{h} "" 6 msg', 2),
            (f'{h} 16 6 """"', 2),
            (f"{h} a b c d e f", 2),
            (f"{h} 40000 6 msg", 2),
            (f"{h} 16.5 2.5 rounded", ("16", "2", "rounded")),
            (f"{h} 17.5 3.5 rounded", ("18", "4", "rounded")),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                got = self.delivered(text)
                if isinstance(expected, int):
                    self.assertEqual(got, expected)
                elif isinstance(expected, tuple):
                    self.assertEqual((got["facility"], got["severity"], got["msg"]), expected)
                else:
                    self.assertEqual(got["msg"], expected)

    def test_the_decimal_separator_comes_from_the_users_locale_settings(self):
        key = "HKCU\\Control Panel\\International"
        self.assertEqual(wine("reg", "add", key, "/v", "sDecimal", "/d", ",", "/f").returncode, 0)
        try:
            got = self.delivered(f"{self.dest} 16,5 2,5 comma")
            self.assertEqual((got["facility"], got["severity"]), ("16", "2"))
            self.assertEqual(self.delivered(f"{self.dest} 16.5 2 point"), 2)
        finally:
            wine("reg", "add", key, "/v", "sDecimal", "/d", ".", "/f")

    def test_the_time_stamp_is_the_time_of_the_run_in_the_zone_of_the_run(self):
        # Wine takes the zone of each process from TZ.
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(10)
        port = receiver.getsockname()[1]
        try:
            for zone, offset in TIME_ZONES:
                with self.subTest(zone=zone):
                    before = time.time()
                    result = self.korvane(f"127.0.0.1:{port} 16 6 stamped",
                                          env=dict(os.environ, TZ=zone))
                    after = time.time()
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    assert_time_stamp(self, receiver.recv(65536).decode(), offset, before, after)
        finally:
            receiver.close()

    def test_failures_exit_1_with_one_line_on_standard_error(self):
        result = self.korvane(f"{self.dest} 24 6 m")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.decode().startswith("korvane: cannot send facility 24"),
                        result.stderr)

    def test_refusals_exit_2_with_their_reason_and_the_usage(self):
        h = self.dest
        port = self.rsyslog.port4
        address_rule = "(an IPv4 address is four decimal numbers of 0 to 255 without leading zeros)"
        cases = [
            ("", "the host, facility, severity and message are missing"),
            ("--help", "the facility, severity and message are missing"),
            (f"{h} 16 6", "the message is missing"),
            (f'{h} "" 6 msg', "the facility is empty"),
            (f"{h} local0 6 msg", 'facility "local0" is not a number (local0 is 16)'),
            (f"{h} 16 Warning msg", 'severity "Warning" is not a number (Warning is 4)'),
            (f"{h} 40000 6 msg", 'facility "40000" does not fit 16 bits '
                                 "(-32768 to 32767; syslog facilities are 0 to 23)"),
            ("127.0.0.1:0 16 6 m",
             'invalid destination "127.0.0.1:0": the port lies outside 1 to 65535'),
            ("tcp:/h 16 6 m", 'invalid destination "tcp:/h": the port is not a number'),
            ("tls://[::1 16 6 m", 'invalid destination "tls://[::1": the bracket is not closed'),
            ("relp://h:0 16 6 m",
             'invalid destination "relp://h:0": the port lies outside 1 to 65535'),
            ("udp:// 16 6 m", 'invalid destination "udp://": the host is empty'),
        ]
        # Hosts that Winsock, like the C library, reads as 127.0.0.1 in a form of its own.
        for scheme in ("udp", "tcp", "tls", "relp"):
            for host, why in (("0x7f.1", "0x7f is hexadecimal"), ("127.1", "it has 2 parts"),
                              ("0177.0.0.1", "0177 has a leading zero")):
                destination = f"{scheme}://{host}:{port}"
                cases.append((f"{destination} 16 6 m",
                              f'invalid destination "{destination}": the host "{host}" is no '
                              f"IPv4 address: {why} {address_rule}"))
        before = len(self.rsyslog.received())
        for text, reason in cases:
            with self.subTest(text=text[:60]):
                result = self.korvane(text)
                self.assertEqual((result.returncode, result.stdout, result.stderr.decode()),
                                 (2, b"", f"korvane: {reason}{USAGE}\n"))
        self.assertEqual(len(self.rsyslog.received()), before)

    def test_a_unix_destination_is_refused_as_a_linux_one(self):
        before = len(self.rsyslog.received())
        for dest, why in (("unix:/dev/log", "unix: is a Linux destination"),
                          ("unix:dev/log", "the socket's path is not absolute")):
            with self.subTest(dest=dest):
                started = time.monotonic()
                result = self.korvane(f"{dest} 16 6 m")
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode(),
                                 f'korvane: invalid destination "{dest}": {why}{USAGE}\n')
                self.assertLess(time.monotonic() - started, 5.0)
        self.assertEqual(len(self.rsyslog.received()), before)

    def test_the_debug_log_beside_the_executable(self):
        open(self.log, "w").close()
        got = self.delivered(f"{self.dest} 007 3 gr\u00fc\u00dfe \u2713")
        self.assertEqual(got["msg"], BOM + "gr\u00fc\u00dfe \u2713")
        text = self.read_log()
        lines = text.split("\r\n")
        self.assertEqual(lines[0], "")
        self.assertRegex(lines[1], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} CommandLine = ")
        self.assertTrue(lines[1].endswith(f"CommandLine = {self.dest} 007 3 gr\u00fc\u00dfe ?"),
                        lines[1])
        self.assertTrue(lines[2].endswith(f" Message Sent To {self.dest}"))
        self.assertEqual(lines[3:], ["Facility: 7", "Severity: 3", "Message: gr\u00fc\u00dfe ?",
                                     "", ""])

    def test_attributes_that_keep_debug_mode_off_and_on(self):
        for attributes, on in (("h", False), ("s", False), ("hs", False), ("r", True),
                               ("a", True), ("-", True)):
            with self.subTest(attributes=attributes):
                open(self.log, "w").close()
                try:
                    self.assertEqual(wine(WINTOOL, "attrib", windows_path(self.log),
                                          attributes).returncode, 0)
                    result = self.korvane(f"{self.dest} 16 6")
                    self.assertEqual(result.returncode, 2, result.stderr)
                    wine(WINTOOL, "attrib", windows_path(self.log), "-")
                    self.assertEqual("Argument Error" in self.read_log(), on)
                finally:
                    os.remove(self.log)
        os.mkdir(self.log)
        self.assertEqual(self.korvane(f"{self.dest} 16 6").returncode, 2)
        self.assertEqual(os.listdir(self.log), [])

    def test_a_program_in_a_drive_root_uses_two_separators(self):
        drive_c = os.path.join(WINEPREFIX, "drive_c")
        exe = os.path.join(drive_c, "korvane.exe")
        log = os.path.join(drive_c, LOG)
        shutil.copy2(KORVANE_EXE, exe)
        open(log, "w").close()
        try:
            result = self.korvane(f"{self.dest} 16 6", exe="C:\\korvane.exe")
            self.assertEqual(result.returncode, 2)
            self.assertIn("Argument Error", self.read_log(log))
        finally:
            os.remove(exe)
            os.remove(log)

    def test_the_version_record_and_icon(self):
        result = wine(WINTOOL, "version", windows_path(KORVANE_EXE))
        fields = dict(line.split("=", 1) for line in result.stdout.decode().splitlines())
        self.assertEqual(fields["FILEVERSION"], "1,0,0,0")
        self.assertEqual(fields["PRODUCTVERSION"], "1,0,0,0")
        # The one version set in CMake, as the record shows it.
        self.assertEqual(fields["FileVersion"], os.environ.get("KORVANE_VERSION", "1.00"))
        self.assertEqual(fields["ProductVersion"], fields["FileVersion"])
        self.assertEqual(fields["ProductName"], "Korvane")
        self.assertEqual(fields["InternalName"], "Korvane")
        self.assertEqual(fields["OriginalFilename"], "korvane.exe")
        self.assertEqual(fields["CompanyName"], "Korvane")
        # The holder of the licence's notice, as the licence writes it.
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "LICENSE")) as f:
            notice = next(line.strip() for line in f if line.startswith("Copyright "))
        self.assertEqual(fields["LegalCopyright"], notice)
        self.assertEqual(fields["icons"], "1")


def message_table(exe):
    """The executable's message table as Event Viewer reads it: {event ID: text}."""
    result = wine(WINTOOL, "messages", windows_path(exe))
    assert result.returncode == 0, result.stderr
    table = {}
    for line in result.stdout.decode().splitlines():
        number, _, text = line.partition(" ")
        table[int(number)] = text
    return table


def imported_modules(path):
    """The DLLs that a PE32+ file imports at load time, from its import table."""
    with open(path, "rb") as f:
        image = f.read()
    u16 = lambda at: int.from_bytes(image[at:at + 2], "little")  # noqa: E731
    u32 = lambda at: int.from_bytes(image[at:at + 4], "little")  # noqa: E731
    pe = u32(0x3C)
    sections, optional_size = u16(pe + 6), u16(pe + 20)
    optional = pe + 24
    assert u16(optional) == 0x20B, "not PE32+"
    imports_rva = u32(optional + 112 + 8)  # data directory 1
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            header = table + 40 * i
            virtual, size, raw = u32(header + 12), u32(header + 16), u32(header + 20)
            if virtual <= rva < virtual + size:
                return rva - virtual + raw
        raise ValueError(hex(rva))

    names, at = [], offset(imports_rva)
    while u32(at + 12):
        name = offset(u32(at + 12))
        names.append(image[name:image.index(b"\0", name)].decode().lower())
        at += 20
    return names


class WindowsImage(unittest.TestCase):
    def test_the_message_table_has_one_event_id_per_outcome(self):
        # Each text heads the failure line, its insertion string, on a line of its own.
        self.assertEqual(message_table(KORVANE_EXE), {
            1: "The message was not sent.\\r\\nLINE",
            2: "The message went out, and the receiver did not confirm that it took it.\\r\\nLINE",
            3: "The command line was refused; nothing was sent.\\r\\nLINE",
            4: "The message was sent; a step after it failed.\\r\\nLINE",
        })

    def test_tls_libraries_are_not_loaded_at_start(self):
        # A UDP or TCP run maps neither: they are loaded when TLS is first used.
        modules = imported_modules(KORVANE_EXE)
        self.assertIn("ws2_32.dll", modules)
        self.assertNotIn("secur32.dll", modules)
        self.assertNotIn("crypt32.dll", modules)

    def test_the_manifest_is_embedded_and_well_formed(self):
        result = wine(WINTOOL, "manifest", windows_path(KORVANE_EXE))
        self.assertEqual(result.returncode, 0)
        root = ElementTree.fromstring(result.stdout)
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        self.assertEqual(root.tag, v1 + "assembly")
        level = root.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/"
                          f"{v3}requestedExecutionLevel")
        self.assertEqual(level.get("level"), "asInvoker")
        systems = {e.get("Id") for e in root.iter(compat + "supportedOS")}
        self.assertEqual(systems, {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  # 10 and 11
        settings = {e.tag.split("}")[1]: e.text for e in root.iter()
                    if "WindowsSettings" in e.tag}
        self.assertEqual(settings["longPathAware"], "true")
        self.assertEqual(settings["dpiAwareness"], "PerMonitorV2")


class WindowsStreams(unittest.TestCase):
    """TCP and TLS from korvane.exe; TLS through Schannel, trusting the test's CA once it has
    been added to the Wine prefix's trusted roots."""

    @classmethod
    def setUpClass(cls):
        # RSA: Wine's chain engine refuses a few ECDSA signatures at random.
        cls.certs = TestCertificates(key="rsa")
        cls.rsyslog = Rsyslog(tls_cert=cls.certs.rsyslog_tls(), relp=True).start()
        cls.trusted = False

    @classmethod
    def tearDownClass(cls):
        cls.rsyslog.stop()
        cls.certs.remove()

    def korvane(self, destination, text="m"):
        return wine(KORVANE_EXE, destination, "16", "6", text)

    def trust(self):
        if not WindowsStreams.trusted:
            trusted = wine(WINTOOL, "trust", windows_path(self.certs.ca.cert))
            self.assertEqual(trusted.returncode, 0)
            WindowsStreams.trusted = True

    def fails(self, destination, reason):
        assert_failure_line(self, self.korvane(destination), reason)

    def delivered(self, destination, text):
        before = len(self.rsyslog.received())
        result = self.korvane(destination, text)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        return self.rsyslog.wait_for(before + 1)[before]

    def test_1_an_unknown_issuer_before_the_ca_is_trusted(self):
        # Runs first: the test's CA is new, so nothing in the prefix trusts it yet.
        if WindowsStreams.trusted:
            self.skipTest("the CA is trusted already")
        self.fails(f"tls://127.0.0.1:{self.rsyslog.tls4}", "unknown issuer")

    def test_2_what_rsyslog_parsed_for_each_transport(self):
        self.trust()
        for destination, source in stream_destinations(self.rsyslog):
            with self.subTest(destination=destination):
                got = self.delivered(destination, "first line\nsecond line")
                self.assertEqual((got["facility"], got["app"], got["msg"], got["fromhost"]),
                                 ("16", "korvane", "first line\nsecond line", source))

    def test_3_certificates_that_fail_the_check(self):
        self.trust()
        for cert, reason in ((self.certs.elsewhere, "name mismatch"), (self.certs.expired, "expired")):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*cert)
            listener = Listener("tls", context)
            try:
                for host in ("127.0.0.1", "localhost"):
                    with self.subTest(cert=cert[0], host=host):
                        self.fails(f"tls://{host}:{listener.port}", reason)
            finally:
                listener.close()

    def test_5_chain_and_name_checks_that_the_policy_alone_would_pass(self):
        self.trust()
        ca = self.certs.ca
        os.makedirs(os.path.join(self.certs.folder, "untrusted"), exist_ok=True)
        untrusted = TestCa(os.path.join(self.certs.folder, "untrusted"), name="Untrusted CA",
                           key="rsa")
        intermediate = ca.issue("w-intermediate", None, authority=True)
        not_ca = ca.issue("w-notca", ["DNS:notca"])
        def under(issuer, name):
            # A receiver that sends its chain up to the issuer.
            leaf = ca.issue(name, ["IP:127.0.0.1", "DNS:localhost"], signer=issuer)
            return bundle(self.certs.folder, name, leaf[0], issuer[0]), leaf[1]

        def too_long():
            # An intermediate that allows no authority below it, and one below it all the same.
            limited = ca.issue("w-pathlen0", None, authority=True, path_length=0)
            below = ca.issue("w-below-pathlen0", None, authority=True, signer=limited)
            leaf = ca.issue("w-too-deep", ["IP:127.0.0.1", "DNS:localhost"], signer=below)
            return (bundle(self.certs.folder, "w-too-deep", leaf[0], below[0], limited[0]),
                    leaf[1])

        # An issuer to be fetched from a URL whose server never answers: only the cache counts.
        stall = socket.socket()
        stall.bind(("127.0.0.1", 0))
        stall.listen(8)
        aia = f"authorityInfoAccess=caIssuers;URI:http://127.0.0.1:{stall.getsockname()[1]}/ca.crt\n"
        cases = (
            ("untrusted root, leaf only",
             untrusted.issue("w-untrusted", ["IP:127.0.0.1", "DNS:localhost"]), "unknown issuer"),
            ("missing intermediate",
             ca.issue("w-leaf", ["IP:127.0.0.1", "DNS:localhost"], signer=intermediate),
             "unknown issuer"),
            ("missing intermediate behind a stalling URL",
             ca.issue("w-aia", ["IP:127.0.0.1", "DNS:localhost"], signer=intermediate, extra=aia),
             "unknown issuer"),
            ("issuer that is no CA",
             (bundle(self.certs.folder, "w-undernotca",
                     ca.issue("w-undernotca", ["IP:127.0.0.1", "DNS:localhost"],
                              signer=not_ca)[0], not_ca[0]),
              os.path.join(self.certs.folder, "w-undernotca.key")),
             "invalid CA certificate|unknown issuer"),
            ("common name only", ca.issue("w-cnonly", None, common_name="localhost"),
             "name mismatch"),
            ("addresses only, common name localhost",
             ca.issue("w-iponly", ["IP:127.0.0.1"], common_name="localhost"), "name mismatch"),
            ("outside the names its issuer permits",
             under(ca.issue("w-permits", None, authority=True,
                            extra="nameConstraints=critical,permitted;DNS:allowed.korvanelab\n"),
                   "w-unpermitted"),
             "a name of the certificate lies outside the names that its issuer permits"),
            ("a name its issuer excludes",
             under(ca.issue("w-excludes", None, authority=True,
                            extra="nameConstraints=critical,excluded;IP:127.0.0.0/255.0.0.0\n"),
                   "w-excluded"),
             "a name of the certificate is one that its issuer's name constraints exclude"),
            ("a chain longer than an issuer allows", too_long(),
             r"the chain is longer than an issuer allows \(its path length constraint\)"),
        )
        try:
            for name, (chain, key), reason in cases:
                receiver = TlsReceiver(chain, key)
                try:
                    host = "127.0.0.1" if "name" not in name else "localhost"
                    with self.subTest(name, host=host):
                        start = time.monotonic()
                        self.fails(f"tls://{host}:{receiver.port}", reason)
                        self.assertLess(time.monotonic() - start, 8)
                    # The check follows the handshake: the program then leaves without a frame.
                    self.assertEqual([frame for frame in receiver.frames if frame], [])
                finally:
                    receiver.close()
        finally:
            stall.close()

    def test_6_sni_for_names_only(self):
        self.trust()
        for host, sni in (("localhost", "localhost"), ("127.0.0.1", None)):
            with self.subTest(host=host):
                receiver = TlsReceiver(*self.certs.loghost)
                try:
                    result = self.korvane(f"tls://{host}:{receiver.port}", "sni")
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(receiver.names, [sni])
                finally:
                    receiver.close()

    def test_7_a_tls_receiver_that_answers_with_data(self):
        self.trust()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*self.certs.loghost)

        def answer(conn):
            read_frame(conn)
            conn.sendall(b"500 no\n")
            time.sleep(0.5)

        peer = Peer(answer, context)
        try:
            self.fails(f"tls://127.0.0.1:{peer.port}", "not confirmed: .* answered with data")
        finally:
            peer.close()

    def test_9_a_handshake_answered_after_the_pause_is_waited_for(self):
        # The receiver holds back its answer to the client's first flight for 80 ms, past the
        # pause: the question waits for the rest of the handshake, and the message goes.
        self.trust()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*self.certs.loghost)

        def late(conn):
            time.sleep(0.08)
            tls = context.wrap_socket(conn, server_side=True)
            data = read_message(tls)
            tls.close()
            return data

        peer = Peer(late)
        try:
            result = self.korvane(f"tls://127.0.0.1:{peer.port}", "late")
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            settled = time.monotonic() + 2
            while not peer.results and time.monotonic() < settled:
                time.sleep(0.01)
            self.assertTrue(peer.results[0].endswith(b" - - late"), peer.results)
        finally:
            peer.close()

    def test_a_wildcard_stands_for_one_label_of_letters_digits_and_hyphens(self):
        self.trust()
        names = NameService("127.0.0.1 localhost a.wild.korvanelab a-1.wild.korvanelab "
                            "a_b.wild.korvanelab a.b.wild.korvanelab\n")
        receiver = TlsReceiver(*self.certs.ca.issue("w-wildcard", ["DNS:*.wild.korvanelab"]))
        try:
            for host, reason in (("a.wild.korvanelab", None), ("a-1.wild.korvanelab", None),
                                 ("a_b.wild.korvanelab", "name mismatch"),
                                 ("a.b.wild.korvanelab", "name mismatch")):
                with self.subTest(host=host):
                    start = time.monotonic()
                    result = names.run(f"tls://{host}:{receiver.port}", "16", "6", "wild",
                                       program=(WINE_RUN, KORVANE_EXE), timeout=60)
                    if reason is None:
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                    else:
                        assert_failure_line(self, result, reason)
                    self.assertLess(time.monotonic() - start, 8)
        finally:
            receiver.close()
            names.remove()

    def test_d_an_ipv4_mapped_address_connects_and_is_checked_as_on_linux(self):
        # Windows' IPv6 sockets take IPv6 alone unless told otherwise; Linux's take a mapped
        # IPv4 address too.
        self.trust()
        r = self.rsyslog
        for destination in (f"[::ffff:127.0.0.1]:{r.port4}", f"tcp://[::ffff:127.0.0.1]:{r.tcp4}",
                            f"relp://[::ffff:127.0.0.1]:{r.relp4}"):
            with self.subTest(destination=destination):
                self.assertEqual(self.delivered(destination, "mapped")["msg"], "mapped")
        # The address checked is the one given: a certificate for 127.0.0.1 names another.
        for chain, reason in ((self.certs.ca.issue("w-mapped", ["IP:::ffff:127.0.0.1"]), None),
                              (self.certs.loghost, "name mismatch")):
            receiver = TlsReceiver(*chain)
            try:
                with self.subTest(cert=os.path.basename(chain[0])):
                    result = self.korvane(f"tls://[::ffff:127.0.0.1]:{receiver.port}")
                    if reason is None:
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                        self.assertTrue(receiver.frames[0].endswith(b" - - m"))
                    else:
                        assert_failure_line(self, result, reason)
            finally:
                receiver.close()

    def test_e_internationalised_names_get_the_verdict_of_linux(self):
        # Linux converts with libidn2 (IDNA 2008, NFC input, no transitional mappings): its
        # verdict on each name, computed here, is the one the Windows program must give,
        # refused before any lookup or sent as that A-label for SNI and matching.
        self.trust()
        names = ("b\u00fccher.korvanelab", "B\u00dcCHER.korvanelab", "\uff42\u00fccher.korvanelab",
                 "b\u00fccher\u3002korvanelab", "a_b.b\u00fccher.korvanelab",
                 "b\u00fc_c.korvanelab", "b\u00fc-.korvanelab", "-b\u00fc.korvanelab",
                 "b\u00fccher.-a.korvanelab", "b\u00fc--c.korvanelab", "b\u2603d.korvanelab",
                 # A character beyond the Basic Multilingual Plane is one place, not two.
                 "\U00020000b--c.korvanelab", "\U00020000--bc.korvanelab")
        verdicts = {name: idn2_to_ascii(name) for name in names}
        # IdnToAscii is IDNA 2003 under Wine: it takes symbols that IDNA 2008 refuses. That
        # name must not be sent, either way: its A-label, if any, names no host here.
        differs = "b\u2603d.korvanelab"
        hosts = " ".join(sorted({label for label in verdicts.values() if label}))
        service = NameService(f"127.0.0.1 localhost {hosts}\n")
        receiver = TlsReceiver(*self.certs.ca.issue("w-idn", ["DNS:xn--bcher-kva.korvanelab"]))
        try:
            for name, a_label in verdicts.items():
                with self.subTest(name=name, linux=a_label):
                    if name == differs:
                        result = service.run(f"tls://{name}:{receiver.port}", "16", "6", "idn",
                                             program=(WINE_RUN, KORVANE_EXE), timeout=60)
                        assert_failure_line(self, result, "^korvane: cannot resolve host ")
                        continue
                    before = len(receiver.names)
                    result = service.run(f"tls://{name}:{receiver.port}", "16", "6", "idn",
                                         program=(WINE_RUN, KORVANE_EXE), timeout=60)
                    if name.startswith("-"):
                        # No host name begins with a hyphen: refused as the caller's mistake,
                        # on both platforms, before any conversion or lookup.
                        self.assertEqual(result.returncode, 2, result.stderr)
                        self.assertIn(b"a host name does not begin with a hyphen", result.stderr)
                        continue
                    if a_label is None:
                        assert_failure_line(
                            self, result, "^korvane: cannot resolve host .*: not a valid "
                                          "internationalised name: ")
                        continue
                    self.assertEqual(receiver.names[before:], [a_label])
                    if a_label == "xn--bcher-kva.korvanelab":
                        self.assertEqual((result.returncode, result.stderr), (0, b""))
                    else:
                        assert_failure_line(self, result, "name mismatch")
        finally:
            receiver.close()
            service.remove()

    def test_b_a_floor_on_strength_for_the_chain_and_the_key_exchange(self):
        self.trust()
        ca, folder = self.certs.ca, self.certs.folder
        weak_issuer = ca.issue("w-sha1-intermediate", None, authority=True, digest="sha1")
        under_weak = ca.issue("w-under-sha1", ["IP:127.0.0.1"], signer=weak_issuer)
        p224_issuer = ca.issue("w-p224-intermediate", None, authority=True, key="ec224")
        under_p224 = ca.issue("w-under-p224", ["IP:127.0.0.1"], signer=p224_issuer, key="rsa")
        dh1024 = os.path.join(folder, "dh1024.pem")
        subprocess.run(["openssl", "dhparam", "-out", dh1024, "1024"], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        dh2048 = os.path.join(folder, "ffdhe2048.pem")
        subprocess.run(["openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt",
                        "dh_param:ffdhe2048", "-out", dh2048], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)

        def weak_allowed(context):
            # The receiver's OpenSSL would refuse to serve what is below its security level.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")

        def exchange(ciphers):
            def configure(context):
                context.maximum_version = ssl.TLSVersion.TLSv1_2
                context.set_ciphers(ciphers + ":@SECLEVEL=0")
            return configure

        refused = "^korvane: cannot connect to \"127.0.0.1\": "
        checked = refused + "the server's certificate failed the check: "
        # Each case: its name, how its receiver is made, and the failure line looked for.
        cases = (
            ("SHA-1 leaf",
             lambda: TlsReceiver(*ca.issue("w-sha1", ["IP:127.0.0.1"], digest="sha1"),
                                 configure=weak_allowed),
             checked + r"the certificate is signed with SHA-1, too weak a hash \(SHA-256 or "
             r"stronger is needed\)\n$"),
            ("RSA-1024 leaf",
             lambda: TlsReceiver(*ca.issue("w-rsa1024", ["IP:127.0.0.1"], key="rsa1024"),
                                 configure=weak_allowed),
             checked + r"its key is RSA of 1024 bits, too short \(2048 or more are needed\)\n$"),
            ("SHA-1 intermediate",
             lambda: TlsReceiver(bundle(folder, "w-under-sha1", under_weak[0], weak_issuer[0]),
                                 under_weak[1], configure=weak_allowed),
             checked + "an issuer's certificate is signed with SHA-1, too weak a hash"),
            # The chain engine refuses these two as signatures that are not valid: the floor's
            # words come first.
            ("SHA-224 leaf",
             lambda: TlsReceiver(*ca.issue("w-sha224", ["IP:127.0.0.1"], digest="sha224"),
                                 configure=weak_allowed),
             checked + r"the certificate is signed with SHA-224, too weak a hash \(SHA-256 or "
             r"stronger is needed\)\n$"),
            ("P-224 intermediate",
             lambda: TlsReceiver(bundle(folder, "w-under-p224", under_p224[0], p224_issuer[0]),
                                 under_p224[1], configure=weak_allowed),
             checked + "an issuer's certificate's key is on an elliptic curve of fewer than 256 "
                       "bits"),
            ("DHE of 1024 bits", lambda: FiniteFieldReceiver(*self.certs.loghost, dh1024),
             refused + "TLS handshake failed: the key exchange is finite-field Diffie-Hellman "
                       "of (1024 bits, too short|a strength that the system does not report)"),
            # Wine's Schannel reports no strength for a finite-field exchange: it cannot be
            # shown to be of 2048 bits. Windows itself reports them, and the message goes; the
            # receiver here, a Linux peer, is met under Wine alone.
            ("DHE of 2048 bits", lambda: FiniteFieldReceiver(*self.certs.loghost, dh2048),
             refused + "TLS handshake failed: the key exchange is finite-field Diffie-Hellman "
                       "of a strength that the system does not report\n$"),
            ("ECDHE",
             lambda: TlsReceiver(*self.certs.loghost,
                                 configure=exchange("ECDHE-RSA-AES128-GCM-SHA256")),
             "^$"),
        )
        for name, make, pattern in cases:
            with self.subTest(name):
                receiver = make()
                try:
                    start = time.monotonic()
                    result = self.korvane(f"tls://127.0.0.1:{receiver.port}", "floor")
                    self.assertLess(time.monotonic() - start, 8)
                    self.assertRegex(result.stderr.decode(), pattern)
                    self.assertEqual(result.returncode, 0 if result.stderr == b"" else 1)
                    # gnutls-serv does not tell what it read; it is met only where the program
                    # refuses it.
                    frames = receiver.frames
                    if frames is None:
                        self.assertEqual(result.returncode, 1)
                    elif result.returncode != 0:
                        # Refused after the handshake: the program leaves without a frame.
                        self.assertEqual([frame for frame in frames if frame], [])
                    else:
                        self.assertTrue(frames[0].endswith(b"floor"), frames)
                finally:
                    receiver.close()

    def test_c_a_receiver_that_requires_a_client_certificate(self):
        # Wine's Schannel offers TLS 1.2 alone, where the receiver's verdict on a missing
        # certificate ends the handshake.
        self.trust()

        def asks(mode):
            def configure(context):
                context.verify_mode = mode
                context.load_verify_locations(self.certs.ca.cert)
            return configure

        for mode, pattern in ((ssl.CERT_REQUIRED, "^korvane: cannot connect to \"127.0.0.1\": "
                                                  "the receiver asks for a client certificate; "
                                                  "korvane has none to give\n$"),
                              (ssl.CERT_OPTIONAL, "^$")):
            with self.subTest(mode=mode):
                receiver = TlsReceiver(*self.certs.loghost, configure=asks(mode))
                try:
                    start = time.monotonic()
                    result = self.korvane(f"tls://127.0.0.1:{receiver.port}", "asked")
                    self.assertLess(time.monotonic() - start, 8)
                    self.assertRegex(result.stderr.decode(), pattern)
                    if mode == ssl.CERT_REQUIRED:
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual([frame for frame in receiver.frames if frame], [])
                    else:
                        self.assertEqual(result.returncode, 0)
                        self.assertTrue(receiver.frames[0].endswith(b"asked"), receiver.frames)
                finally:
                    receiver.close()

    def test_8_relp_answered_and_refused(self):
        for destination, source in ((f"relp://127.0.0.1:{self.rsyslog.relp4}", "127.0.0.1"),
                                    (f"relp://[::1]:{self.rsyslog.relp6}", "::1")):
            with self.subTest(destination=destination):
                got = self.delivered(destination, "first line\nsecond line")
                self.assertEqual((got["facility"], got["app"], got["msg"], got["fromhost"]),
                                 ("16", "korvane", "first line\nsecond line", source))

        def refuse(conn, read):
            txnr, _, _ = read()
            conn.sendall(frame(txnr, b"rsp", b"500 queue is full"))
            read()

        peer = RelpPeer(opened(refuse))
        try:
            self.fails(f"relp://127.0.0.1:{peer.port}",
                       "the receiver refused the message: 500 queue is full")
        finally:
            peer.close()

    def test_4_nothing_listening_and_a_receiver_that_closes_at_once(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self.fails(f"tcp://127.0.0.1:{port}", "cannot connect to")
        closing = Listener("close")
        try:
            self.fails(f"tcp://127.0.0.1:{closing.port}", "closed the connection")
        finally:
            closing.close()


if __name__ == "__main__":
    main()
