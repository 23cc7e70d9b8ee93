"""The TLS receiver's certificate, checked as RFC 6125 has it, against Python receivers that
log the SNI they saw and against openssl s_server for stapled OCSP responses: names only from
DNS entries (never the subject's common name), wildcards in the leftmost label alone, one
trailing dot, IPv6 zones, internationalised names as A-labels, a missing intermediate, an
issuer that is no CA, a revoked certificate; receivers that require a client certificate,
one of them over TLS 1.3 with a handshake_failure alert of its own making. Each case checks
the exit status, the one line on standard error and the wall time.

Names resolve only from the test's own hosts file, in a mount namespace; a destination that is
an address needs no name service and runs without one."""

import ctypes
import hashlib
import hmac
import ipaddress
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certs import OcspCa, TestCertificates  # noqa: E402
from korvane_e2e import (NameService, TlsReceiver, assert_outcome, main,  # noqa: E402
                         module_openssl, run)
from rsyslog import PortTaken, free_port, listens  # noqa: E402

HOSTS = ("127.0.0.1 localhost localhost. a.wild.korvanelab a.b.wild.korvanelab wild.korvanelab "
         "a_b.wild.korvanelab "
         "xn--bcher-kva.korvanelab\n::1 localhost6\n")
MISMATCH = r"^korvane: cannot connect to \"{}\": the server's certificate failed the check: {}\n$"


def _expand_label(secret, label, length, digest):
    """TLS 1.3's HKDF-Expand-Label with an empty context (RFC 8446, 7.1)."""
    full = b"tls13 " + label
    info = struct.pack(">H", length) + bytes([len(full)]) + full + b"\0"
    out, block = b"", b""
    for i in range(1, -(-length // digest().digest_size) + 1):
        block = hmac.new(secret, block + info + bytes([i]), digest).digest()
        out += block
    return out[:length]


def _aes_gcm(key, nonce, aad, plaintext):
    """The AES-GCM ciphertext and tag of libcrypto, the library Python's ssl module runs on."""
    crypto = module_openssl()
    pointer, size = ctypes.c_void_p, ctypes.c_int
    for name, argtypes, restype in (
            ("EVP_CIPHER_CTX_new", [], pointer), ("EVP_aes_128_gcm", [], pointer),
            ("EVP_aes_256_gcm", [], pointer),
            ("EVP_EncryptInit_ex", [pointer, pointer, pointer, ctypes.c_char_p, ctypes.c_char_p],
             size),
            ("EVP_EncryptUpdate", [pointer, pointer, ctypes.POINTER(size), ctypes.c_char_p, size],
             size),
            ("EVP_EncryptFinal_ex", [pointer, pointer, ctypes.POINTER(size)], size),
            ("EVP_CIPHER_CTX_ctrl", [pointer, size, size, pointer], size),
            ("EVP_CIPHER_CTX_free", [pointer], None)):
        function = getattr(crypto, name)
        function.argtypes, function.restype = argtypes, restype
    cipher = crypto.EVP_aes_128_gcm() if len(key) == 16 else crypto.EVP_aes_256_gcm()
    context = crypto.EVP_CIPHER_CTX_new()
    written = size()
    out = ctypes.create_string_buffer(len(plaintext) + 16)
    tag = ctypes.create_string_buffer(16)
    try:
        ok = (crypto.EVP_EncryptInit_ex(context, cipher, None, key, nonce) == 1 and
              crypto.EVP_EncryptUpdate(context, None, ctypes.byref(written), aad, len(aad)) == 1
              and crypto.EVP_EncryptUpdate(context, out, ctypes.byref(written), plaintext,
                                           len(plaintext)) == 1 and
              crypto.EVP_EncryptFinal_ex(context, tag, ctypes.byref(size())) == 1 and
              crypto.EVP_CIPHER_CTX_ctrl(context, 0x10, 16, tag) == 1)  # EVP_CTRL_GCM_GET_TAG
    finally:
        crypto.EVP_CIPHER_CTX_free(context)
    assert ok, "libcrypto did not encrypt the alert"
    return out.raw[:written.value] + tag.raw


class HandshakeFailureReceiver(TlsReceiver):
    """A TLS 1.3 receiver that asks for a client certificate and answers its absence with a
    handshake_failure alert (40) in place of certificate_required (116), as receivers of other
    TLS libraries may. OpenSSL sends the latter, so the alert is written here, past the TLS
    layer, encrypted under the server's first application traffic secret, which the key log
    gives: the first record under it, since the receiver sends no session tickets."""

    SUITES = {"TLS_AES_128_GCM_SHA256": (16, hashlib.sha256),
              "TLS_AES_256_GCM_SHA384": (32, hashlib.sha384)}

    def __init__(self, chain, key, ca, folder):
        self.keylog = os.path.join(folder, "keylog.txt")

        def configure(context):
            context.minimum_version = ssl.TLSVersion.TLSv1_3
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(ca)
            context.num_tickets = 0
            context.keylog_filename = self.keylog

        super().__init__(chain, key, configure=configure)

    def serve(self, conn):
        conn.settimeout(5)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                if tls.getpeercert(binary_form=True) is None:
                    key_size, digest = self.SUITES[tls.cipher()[0]]
                    with open(self.keylog) as f:
                        secret = bytes.fromhex([line.split()[2] for line in f if
                                                line.startswith("SERVER_TRAFFIC_SECRET_0 ")][-1])
                    key = _expand_label(secret, b"key", key_size, digest)
                    nonce = _expand_label(secret, b"iv", 12, digest)  # sequence number 0
                    inner = bytes([2, 40, 21])  # fatal handshake_failure, as an alert record
                    head = bytes([23, 3, 3]) + struct.pack(">H", len(inner) + 16)
                    with socket.socket(fileno=os.dup(tls.fileno())) as raw:
                        raw.sendall(head + _aes_gcm(key, nonce, head, inner))
                        while raw.recv(65536):  # until the program has gone
                            pass
        except (OSError, ssl.SSLError):
            pass


class TlsChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = TestCertificates()
        ca = cls.certs.ca
        cls.cn_only = ca.issue("cnonly", None, common_name="localhost")
        cls.ip_only = ca.issue("iponly", ["IP:127.0.0.1"], common_name="localhost")
        cls.wildcard = ca.issue("wildcard", ["DNS:*.wild.korvanelab"])
        cls.idn = ca.issue("idn", ["DNS:xn--bcher-kva.korvanelab"])
        cls.ipv6 = ca.issue("ipv6", ["IP:::1"])
        cls.mapped = ca.issue("mapped", ["IP:::ffff:127.0.0.1"])
        intermediate = ca.issue("intermediate", None, authority=True)
        leaf = ca.issue("viaintermediate", ["IP:127.0.0.1"], signer=intermediate)
        cls.with_intermediate = cls.bundle("withintermediate", leaf[0], intermediate[0]), leaf[1]
        cls.without_intermediate = leaf
        not_ca = ca.issue("notca", ["DNS:notca"])
        cls.under_not_ca = ca.issue("undernotca", ["IP:127.0.0.1"], signer=not_ca)
        cls.under_not_ca = (cls.bundle("undernotcachain", cls.under_not_ca[0], not_ca[0]),
                            cls.under_not_ca[1])
        cls.ocsp = OcspCa(os.path.join(cls.certs.folder, "ocsp"))
        cls.good = cls.ocsp.issue_listed("good", ["IP:127.0.0.1"])
        cls.revoked = cls.ocsp.issue_listed("revoked", ["IP:127.0.0.1"])
        cls.ocsp.revoke(cls.revoked[0])
        trusted = cls.bundle("trusted", ca.cert, cls.ocsp.cert)
        cls.env = dict(os.environ, SSL_CERT_FILE=trusted)
        cls.env.pop("SSL_CERT_DIR", None)
        cls.names = None

    @classmethod
    def tearDownClass(cls):
        if cls.names:
            cls.names.remove()
        cls.certs.remove()

    @classmethod
    def run_against(cls, destination):
        """Runs the program with the trusted roots; a host that is a name resolves from the
        test's hosts file, in a mount namespace made on first use (a skip where there is
        none)."""
        host = destination.split("://", 1)[1].rsplit(":", 1)[0].strip("[]").split("%")[0]
        args = (destination, "16", "6", "checked")
        try:
            ipaddress.ip_address(host)
            return run(*args, env=cls.env)
        except ValueError:
            pass
        if cls.names is None:
            cls.names = NameService(HOSTS)
        return cls.names.run(*args, env=cls.env)

    @classmethod
    def bundle(cls, name, *pems):
        path = os.path.join(cls.certs.folder, name + ".bundle.pem")
        with open(path, "w") as out:
            for pem in pems:
                with open(pem) as f:
                    out.write(f.read())
        return path

    def korvane(self, destination, status, pattern=None):
        start = time.monotonic()
        result = self.run_against(destination)
        assert_outcome(self, result, status, pattern, time.monotonic() - start, bound=6)

    def test_names_come_from_dns_entries_alone(self):
        cases = (
            # No fallback to the subject's common name, with no DNS entries at all or with IP
            # addresses only.
            (self.cn_only, "localhost", 1, MISMATCH.format("localhost", "hostname mismatch")),
            (self.cn_only, "127.0.0.1", 1, MISMATCH.format("127.0.0.1", "IP address mismatch")),
            (self.ip_only, "localhost", 1, MISMATCH.format("localhost", "hostname mismatch")),
            (self.ip_only, "127.0.0.1", 0, None),
            # A wildcard stands for one whole leftmost label.
            (self.wildcard, "a.wild.korvanelab", 0, None),
            (self.wildcard, "a.b.wild.korvanelab", 1, MISMATCH.format("a.b.wild.korvanelab",
                                                                      "hostname mismatch")),
            (self.wildcard, "wild.korvanelab", 1, MISMATCH.format("wild.korvanelab",
                                                                  "hostname mismatch")),
            # ... of letters, digits and hyphens.
            (self.wildcard, "a_b.wild.korvanelab", 1, MISMATCH.format("a_b.wild.korvanelab",
                                                                      "hostname mismatch")),
            # One trailing dot is left off for SNI and matching.
            (self.certs.loghost, "localhost.", 0, None),
            # An IPv4-mapped address is the address given, not the IPv4 one it maps.
            (self.mapped, "[::ffff:127.0.0.1]", 0, None),
            (self.certs.loghost, "[::ffff:127.0.0.1]", 1,
             MISMATCH.format("::ffff:127.0.0.1", "IP address mismatch")),
        )
        for (chain, key), host, status, pattern in cases:
            with self.subTest(host=host, cert=os.path.basename(chain)):
                receiver = TlsReceiver(chain, key)
                try:
                    self.korvane(f"tls://{host}:{receiver.port}", status, pattern)
                finally:
                    receiver.close()

    def test_sni_goes_for_names_only(self):
        cases = ((self.certs.loghost, "localhost", socket.AF_INET, "localhost"),
                 (self.certs.loghost, "localhost.", socket.AF_INET, "localhost"),
                 (self.certs.loghost, "127.0.0.1", socket.AF_INET, None),
                 (self.ipv6, "[::1]", socket.AF_INET6, None),
                 # The zone is for connecting: the certificate names the address alone.
                 (self.ipv6, "[::1%1]", socket.AF_INET6, None),
                 (self.idn, "b\u00fccher.korvanelab", socket.AF_INET, "xn--bcher-kva.korvanelab"))
        for (chain, key), host, family, sni in cases:
            with self.subTest(host=host):
                receiver = TlsReceiver(chain, key, family)
                try:
                    self.korvane(f"tls://{host}:{receiver.port}", 0)
                    self.assertEqual(receiver.names, [sni])
                    self.assertTrue(receiver.frames[0].endswith(b"checked"))
                finally:
                    receiver.close()

    def test_a_name_that_has_no_a_label_is_refused(self):
        self.korvane("tls://b\u2603d.korvanelab:6514", 1,
                     r'^korvane: cannot resolve host "b\u2603d.korvanelab": not a valid '
                     r"internationalised name: .+\n$")

    def test_the_chain_must_reach_a_trusted_root_through_authorities(self):
        cases = ((self.with_intermediate, 0, None),
                 (self.without_intermediate, 1,
                  MISMATCH.format("127.0.0.1", "unable to get local issuer certificate")),
                 (self.under_not_ca, 1, MISMATCH.format("127.0.0.1", "invalid CA certificate")))
        for (chain, key), status, pattern in cases:
            with self.subTest(cert=os.path.basename(chain)):
                receiver = TlsReceiver(chain, key)
                try:
                    self.korvane(f"tls://127.0.0.1:{receiver.port}", status, pattern)
                finally:
                    receiver.close()

    def test_weak_signatures_and_keys_get_openssls_own_verdict(self):
        # The reference is OpenSSL's client with the same trust and the system's security
        # level, against the same receiver.
        if shutil.which("openssl") is None:
            self.skipTest("no openssl command")
        ca = self.certs.ca
        weak_issuer = ca.issue("sha1intermediate", None, authority=True, digest="sha1")
        under_weak = ca.issue("undersha1", ["IP:127.0.0.1"], signer=weak_issuer)
        cases = (ca.issue("sha1", ["IP:127.0.0.1"], digest="sha1"),
                 ca.issue("rsa1024", ["IP:127.0.0.1"], key="rsa1024"),
                 (self.bundle("undersha1chain", under_weak[0], weak_issuer[0]), under_weak[1]),
                 ca.issue("sha384", ["IP:127.0.0.1"], digest="sha384"))
        for chain, key in cases:
            with self.subTest(cert=os.path.basename(chain)):
                # The receiver's own OpenSSL would refuse to serve what is below its level.
                receiver = TlsReceiver(chain, key,
                                       configure=lambda c: c.set_ciphers("DEFAULT:@SECLEVEL=0"))
                try:
                    reference = subprocess.run(
                        ["openssl", "s_client", "-verify_return_error", "-verify_ip",
                         "127.0.0.1", "-CAfile", self.env["SSL_CERT_FILE"], "-connect",
                         f"127.0.0.1:{receiver.port}"], stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, timeout=10, env=self.env)
                    refused = re.search(r"verify error:num=\d+:(.+)",
                                        reference.stdout + reference.stderr)
                    if refused:
                        self.korvane(f"tls://127.0.0.1:{receiver.port}", 1,
                                     MISMATCH.format("127.0.0.1", re.escape(refused.group(1))))
                    else:
                        self.assertEqual(reference.returncode, 0, reference.stdout)
                        self.korvane(f"tls://127.0.0.1:{receiver.port}", 0)
                finally:
                    receiver.close()

    def test_a_receiver_that_requires_a_client_certificate(self):
        def asks(mode, version=None):
            def configure(context):
                context.verify_mode = mode
                context.load_verify_locations(self.certs.ca.cert)
                if version:
                    context.maximum_version = version
            return configure

        def python(mode, version=None):
            return lambda: TlsReceiver(*self.certs.loghost, configure=asks(mode, version))

        cases = ((python(ssl.CERT_REQUIRED, ssl.TLSVersion.TLSv1_2), 1,
                  r'^korvane: cannot connect to "127.0.0.1": the receiver asks for a client '
                  r"certificate; korvane has none to give\n$"),
                 # TLS 1.3 gives the verdict after the handshake, before the message goes,
                 # with certificate_required or with handshake_failure.
                 (python(ssl.CERT_REQUIRED), 1,
                  r'^korvane: cannot send to "127.0.0.1": the receiver asks for a client '
                  r"certificate; korvane has none to give\n$"),
                 (lambda: HandshakeFailureReceiver(*self.certs.loghost, self.certs.ca.cert,
                                                   self.certs.folder), 1,
                  r'^korvane: cannot send to "127.0.0.1": the receiver asks for a client '
                  r"certificate; korvane has none to give\n$"),
                 # One that merely asks gets the handshake without one.
                 (python(ssl.CERT_OPTIONAL, ssl.TLSVersion.TLSv1_2), 0, None),
                 (python(ssl.CERT_OPTIONAL), 0, None))
        for make, status, pattern in cases:
            with self.subTest(status=status, pattern=pattern):
                receiver = make()
                try:
                    self.korvane(f"tls://127.0.0.1:{receiver.port}", status, pattern)
                    if status:
                        self.assertEqual([frame for frame in receiver.frames if frame], [])
                    else:
                        self.assertTrue(receiver.frames[0].endswith(b"checked"))
                finally:
                    receiver.close()

    def s_server(self, cert, key, status_file=None):
        """openssl s_server for one connection on a free port of 127.0.0.1, stapling
        `status_file` when given; ready once it listens there itself. A port that another
        process took before s_server could is chosen again."""
        for _ in range(3):
            port = free_port(socket.AF_INET, "127.0.0.1", socket.SOCK_STREAM)
            command = ["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", cert,
                       "-key", key, "-quiet", "-naccept", "1"]
            if status_file:
                command += ["-status_file", status_file]
            server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            deadline = time.monotonic() + 10
            try:
                while not listens(server.pid, "/proc/net/tcp", port):
                    if server.poll() is not None or time.monotonic() > deadline:
                        server.kill()
                        _, err = server.communicate(timeout=10)
                        self.fail(f"openssl s_server did not come up: "
                                  f"{err.decode(errors='replace')}")
                    time.sleep(0.02)
            except PortTaken:
                server.kill()
                server.communicate(timeout=10)
                continue
            return server, port
        self.fail("openssl s_server found its port taken three times over")

    def test_a_stapled_revocation_status_is_checked(self):
        if shutil.which("openssl") is None:
            self.skipTest("no openssl command")
        cases = ((self.revoked, True, 1,
                  MISMATCH.format("127.0.0.1", r"certificate revoked \(its stapled OCSP "
                                               r"response\)")),
                 (self.good, True, 0, None),
                 # No answer stapled: the certificate is not checked for revocation, and the
                 # message goes.
                 (self.revoked, False, 0, None))
        for (cert, key), staple, status, pattern in cases:
            with self.subTest(cert=os.path.basename(cert), staple=staple):
                response = self.ocsp.ocsp_response(cert) if staple else None
                server, port = self.s_server(cert, key, response)
                try:
                    self.korvane(f"tls://127.0.0.1:{port}", status, pattern)
                finally:
                    server.kill()
                    received, _ = server.communicate(timeout=10)
                # s_server writes what it read to its standard output.
                self.assertEqual(received.endswith(b" - - checked"), status == 0, received)


if __name__ == "__main__":
    main()
