"""Which roots a TLS run trusts, by SSL_CERT_FILE and SSL_CERT_DIR: the bundle file, the hashed
folder, both or neither, with the test's CA in the file only, in the folder only, or in
neither; against rsyslog's TLS listener and a Python one. The store is read lazily, and its
verdicts must be those of OpenSSL's default paths: for a table of store shapes (roots with
trust settings, a re-keyed root, blocks that OpenSSL's PEM reader takes or refuses, a CA
reissued with another string type), each verdict is compared with that of openssl s_client
given the same files, on a fresh store. OpenSSL starts without its error texts and still reads
the system's configuration file: its policy holds, and a failure's reason is OpenSSL's text."""

import base64
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certs import TestCa, TestCertificates, _openssl  # noqa: E402
from korvane_e2e import KORVANE, TlsReceiver, main, run, run_against_rsyslog  # noqa: E402
from rsyslog import Rsyslog  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
UNTRUSTED = r"certificate failed the check: (self-signed certificate in certificate chain" \
            r"|unable to get local issuer certificate)"
# A subject of PrintableString where the string fits, as CAs encoded names before UTF8String.
PRINTABLE_CONFIG = ("[req]\ndistinguished_name=dn\nstring_mask=default\nx509_extensions=v3\n"
                    "[dn]\n[v3]\nsubjectKeyIdentifier=hash\nbasicConstraints=critical,CA:TRUE\n"
                    "keyUsage=critical,keyCertSign,cRLSign\n")


def element_at(data, i=0):
    """The DER element at `i`: its tag, where its contents start, and where it ends."""
    tag, length, start = data[i], data[i + 1], i + 2
    if length & 0x80:
        count = length & 0x7F
        length, start = int.from_bytes(data[start:start + count], "big"), start + count
    return tag, start, start + length


def element(tag, contents, long_form=False):
    """An element with its length in the shortest form, or in the long form when asked even
    where the short one would do (BER, not DER)."""
    size = len(contents)
    if size < 0x80 and not long_form:
        return bytes([tag, size]) + contents
    octets = size.to_bytes(max(1, (size.bit_length() + 7) // 8), "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + contents


def rewrite(der, path, change):
    """The element with its descendant at `path` (child indexes) replaced by what
    change(tag, contents) makes of it, every element around it encoded again."""
    tag, start, end = element_at(der)
    if not path:
        return change(tag, der[start:end]) + der[end:]
    children, i = [], start
    while i < end:
        _, _, child_end = element_at(der, i)
        children.append(der[i:child_end])
        i = child_end
    children[path[0]] = rewrite(children[path[0]], path[1:], change)
    return element(tag, b"".join(children)) + der[end:]


def pem_to_der(path):
    with open(path) as f:
        body = "".join(line for line in f.read().splitlines() if not line.startswith("-----"))
    return base64.b64decode(body)


def der_to_pem(der):
    text = base64.b64encode(der).decode()
    lines = "\n".join(text[i:i + 64] for i in range(0, len(text), 64))
    return f"-----BEGIN CERTIFICATE-----\n{lines}\n-----END CERTIFICATE-----\n"


def subject_hash(cert):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cert], check=True,
                          capture_output=True, text=True).stdout.strip()


def environment(file, folder):
    env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    if file:
        env["SSL_CERT_FILE"] = file
    if folder:
        env["SSL_CERT_DIR"] = folder
    return env


def openssl_verdict(port, env):
    """What OpenSSL's own default loading of the store makes of the receiver's certificate:
    None when it accepts it, else the verification error's text."""
    result = subprocess.run(
        ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-verify", "10",
         "-verify_return_error", "-verify_ip", "127.0.0.1", "-brief"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=env)
    output = result.stderr.decode() + result.stdout.decode()
    error = re.search(r"verify error:num=\d+:(.*)", output)
    if result.returncode == 0 and error is None and "Verification: OK" in output:
        return None
    if error is None:
        raise AssertionError(f"openssl s_client neither verified nor refused:\n{output}")
    return error.group(1).strip()


def korvane_verdict(port, env, test):
    start = time.monotonic()
    result = subprocess.run([KORVANE, f"tls://127.0.0.1:{port}", "16", "6", "trust"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=env)
    test.assertLess(time.monotonic() - start, 6)
    if (result.returncode, result.stderr) == (0, b""):
        return None
    test.assertEqual(result.returncode, 1, result.stderr)
    refusal = re.fullmatch(r"korvane: cannot connect to \"127\.0\.0\.1\": the server's "
                           r"certificate failed the check: (.*)\n", result.stderr.decode())
    test.assertIsNotNone(refusal, result.stderr)
    return refusal.group(1)


class TrustStore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = TestCertificates()
        cls.rsyslog = Rsyslog(tls_cert=cls.certs.rsyslog_tls()).start()
        cls.folder = tempfile.mkdtemp(prefix="korvane-trust-")
        other = os.path.join(cls.folder, "other")
        os.makedirs(other)
        cls.other = TestCa(other, name="Other CA")

        def bundle(name, *pems):
            path = os.path.join(cls.folder, name)
            with open(path, "w") as out:
                for pem in pems:
                    if os.path.exists(pem):
                        with open(pem) as f:
                            out.write(f.read())
            return path

        def hashed(name, *pems):
            path = os.path.join(cls.folder, name)
            os.makedirs(path)
            for i, pem in enumerate(pems):
                shutil.copy(pem, os.path.join(path, f"ca{i}.pem"))
            subprocess.run(["openssl", "rehash", path], check=True, capture_output=True)
            return path

        cls.files = {
            "ours": bundle("ours.pem", cls.certs.ca.cert),
            "system and ours": bundle("system-ours.pem", SYSTEM_BUNDLE, cls.certs.ca.cert),
            "ours and system": bundle("ours-system.pem", cls.certs.ca.cert, SYSTEM_BUNDLE),
            "other": bundle("other.pem", cls.other.cert),
            "missing": os.path.join(cls.folder, "missing.pem"),
        }
        cls.folders = {
            "ours": hashed("dir-ours", cls.certs.ca.cert),
            "other": hashed("dir-other", cls.other.cert),
            "empty": hashed("dir-empty"),
            "missing": os.path.join(cls.folder, "dir-missing"),
        }

    @classmethod
    def tearDownClass(cls):
        cls.rsyslog.stop()
        cls.certs.remove()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_verdicts_of_the_default_paths(self):
        # (file, folder, trusted): None leaves the variable unset, so that OpenSSL's default
        # file or folder (the system's, without the test's CA) is used.
        cases = (
            ("ours", None, True),
            ("system and ours", None, True),
            ("ours and system", None, True),
            ("ours", "empty", True),
            ("ours", "other", True),
            ("missing", "ours", True),
            ("other", "ours", True),
            (None, "ours", True),
            ("other", "empty", False),
            ("missing", "missing", False),
            ("other", None, False),
            (None, "other", False),
            (None, None, False),
        )
        python = TlsReceiver(*self.certs.loghost)
        try:
            for file, folder, trusted in cases:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
                if file:
                    env["SSL_CERT_FILE"] = self.files[file]
                if folder:
                    env["SSL_CERT_DIR"] = self.folders[folder]
                for receiver, port in (("rsyslog", self.rsyslog.tls4), ("python", python.port)):
                    with self.subTest(file=file, folder=folder, receiver=receiver):
                        start = time.monotonic()
                        deliver = run_against_rsyslog if receiver == "rsyslog" else run
                        result = deliver(f"tls://127.0.0.1:{port}", "16", "6", "trust", env=env)
                        self.assertLess(time.monotonic() - start, 20)
                        if trusted and receiver == "rsyslog" and result.returncode == 1:
                            # rsyslog lost the session past the handshake (see
                            # LOST_TO_RSYSLOG): the certificate was taken all the same.
                            self.assertRegex(result.stderr.decode(), "^korvane: not confirmed: ")
                        elif trusted:
                            self.assertEqual((result.returncode, result.stderr), (0, b""))
                        else:
                            self.assertEqual(result.returncode, 1)
                            self.assertRegex(result.stderr.decode(), UNTRUSTED)
        finally:
            python.close()

    def test_each_store_shape_as_openssl_reads_it(self):
        folder = os.path.join(self.folder, "shapes")
        os.makedirs(folder)
        ca = self.certs.ca

        def read(path):
            with open(path) as f:
                return f.read()

        def write(name, text):
            path = os.path.join(folder, name)
            with open(path, "w", newline="") as out:
                out.write(text)
            return path

        def hashed(name, *pems):
            path = os.path.join(folder, name)
            os.makedirs(path)
            for i, pem in enumerate(pems):
                shutil.copy(pem, os.path.join(path, f"ca{i}.pem"))
            subprocess.run(["openssl", "rehash", path], check=True, capture_output=True)
            return path

        def trust_settings(name, *settings):
            out = os.path.join(folder, name + ".pem")
            _openssl("x509", "-in", ca.cert, *settings, "-trustout", "-out", out, cwd=folder)
            return out

        # The test's CA re-keyed: the same subject, a new key, and a receiver under it.
        rekeyed_folder = os.path.join(folder, "rekeyed")
        os.makedirs(rekeyed_folder)
        rekeyed = TestCa(rekeyed_folder, name="Korvane Test CA")
        rekeyed_leaf = rekeyed.issue("rekeyed-leaf", ["IP:127.0.0.1"])
        # A CA reissued with the same key, its subject once PrintableString (the old one, which
        # signed the receiver's certificate), now UTF8String; the store also holds an older
        # CA of that PrintableString name with another key.
        reissued_folder = os.path.join(folder, "reissued")
        os.makedirs(reissued_folder)
        old = TestCa(reissued_folder, name="x")
        config = write("printable.cnf", PRINTABLE_CONFIG)
        subject = "/CN=Korvane Reissued CA"
        _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-out", "reissued.key", cwd=reissued_folder)
        for name, key, extra in (("printable.pem", "reissued.key", ["-config", config]),
                                 ("older.pem", old.key, ["-config", config])):
            _openssl("req", "-x509", "-key", key, "-out", name, "-days", "2", "-subj", subject,
                     *extra, cwd=reissued_folder)
        _openssl("req", "-x509", "-key", "reissued.key", "-out", "utf8.pem", "-days", "2",
                 "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=reissued_folder)
        reissued_leaf = old.issue("reissued-leaf", ["IP:127.0.0.1"], signer=(
            os.path.join(reissued_folder, "printable.pem"),
            os.path.join(reissued_folder, "reissued.key")))

        # A revocation list of another CA, which makes a bundle one of more than certificates.
        crl_folder = os.path.join(folder, "crl")
        os.makedirs(crl_folder)
        crl_ca = TestCa(crl_folder, name="Korvane CRL CA")
        with open(os.path.join(crl_folder, "crl.cnf"), "w") as out:
            out.write("[ca]\ndefault_ca=crl\n[crl]\ndatabase=index.txt\ndefault_md=sha256\n"
                      "default_crl_days=2\n")
        open(os.path.join(crl_folder, "index.txt"), "w").close()
        _openssl("ca", "-gencrl", "-config", "crl.cnf", "-cert", crl_ca.cert, "-keyfile",
                 crl_ca.key, "-out", "crl.pem", cwd=crl_folder)
        der = os.path.join(folder, "ours.der")
        _openssl("x509", "-in", ca.cert, "-outform", "DER", "-out", der, cwd=folder)

        ours, other = read(ca.cert), read(self.other.cert)
        lines = other.splitlines(keepends=True)
        # Certificates that OpenSSL's PEM reader takes and its decoder refuses, their outline
        # whole: a validity whose first time is no time, a serial number with a padding zero.
        # A bundle that holds either is refused whole by OpenSSL's loader.
        other_der = pem_to_der(self.other.cert)
        no_time = der_to_pem(rewrite(other_der, [0, 4, 0], lambda tag, c: element(0x04, c)))
        padded = der_to_pem(rewrite(other_der, [0, 1], lambda tag, c: element(0x02, b"\0\1")))
        # Our CA with the type of its subject's attribute in a length of the long form: BER,
        # which OpenSSL's decoder takes and its name comparison calls equal to the DER name.
        ber_name = der_to_pem(rewrite(pem_to_der(ca.cert), [0, 5, 0, 0, 0],
                                      lambda tag, c: element(tag, c, long_form=True)))
        # An intermediate of our CA, and a receiver under it that does not send it; folder
        # files that hold the intermediate and, behind it, a twin of our CA: re-keyed, or
        # expired with our CA's own key.
        intermediate = ca.issue("shape-intermediate", None, authority=True)
        under_intermediate = ca.issue("shape-leaf", ["IP:127.0.0.1"], signer=intermediate)
        expired_twin = os.path.join(folder, "expired-twin.pem")
        _openssl("req", "-new", "-key", ca.key, "-subj", "/CN=Korvane Test CA", "-out",
                 "twin.csr", cwd=folder)
        write("twin.cnf", "[ca]\ndefault_ca=twin\n[twin]\ndatabase=twin-index.txt\n"
                          "new_certs_dir=.\nserial=twin-serial.txt\npolicy=any\n"
                          "default_md=sha256\n[any]\ncommonName=supplied\n")
        write("twin.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n")
        write("twin-index.txt", "")
        write("twin-serial.txt", "3000\n")
        _openssl("ca", "-batch", "-selfsign", "-config", "twin.cnf", "-keyfile", ca.key,
                 "-in", "twin.csr", "-out", expired_twin, "-notext", "-startdate",
                 "20200101000000Z", "-enddate", "20200102000000Z", "-extfile", "twin.ext",
                 cwd=folder)

        def folder_of(name, files):
            path = os.path.join(folder, name)
            os.makedirs(path)
            for file_name, text in files.items():
                with open(os.path.join(path, file_name), "w") as out:
                    out.write(text)
            return path

        ca_hash = subject_hash(ca.cert)
        intermediate_hash = subject_hash(intermediate[0])
        # A root of another key with our CA's name in BMPString: to OpenSSL, which compares
        # names in UTF-8, the name of ours in another string encoding; no name of the
        # intermediate's, whatever it has of ours.
        bmp_twin = der_to_pem(rewrite(
            pem_to_der(rekeyed.cert), [0, 5, 0, 0, 1],
            lambda tag, c: element(0x1E, c.decode().encode("utf-16-be"))))
        # Another CA's name in VisibleString, which OpenSSL's decoder does not take in a name:
        # its loader refuses the whole bundle for it.
        visible = der_to_pem(rewrite(pem_to_der(self.other.cert), [0, 5, 0, 0, 1],
                                     lambda tag, c: element(0x1A, c)))
        files = {
            "ours": ca.cert,
            "other": self.other.cert,
            "rejected": trust_settings("rejected", "-addreject", "serverAuth"),
            "for clients": trust_settings("clients", "-addtrust", "clientAuth"),
            "for servers": trust_settings("servers", "-addtrust", "serverAuth"),
            "re-keyed": rekeyed.cert,
            "disabled": write("disabled.pem", other + "# disabled: " + ours),
            "indented": write("indented.pem", other + "  " + ours),
            "truncated last": write("truncated.pem", ours + "".join(lines[:4])),
            # its signature cut off, its subject whole
            "cut with its END": write("cut.pem", ours + "".join(lines[:-3] + lines[-1:])),
            "END and BEGIN on one line": write("joined.pem", other.rstrip("\n") + ours),
            "reissued": write("reissued.pem", read(os.path.join(reissued_folder, "older.pem"))
                              + read(os.path.join(reissued_folder, "utf8.pem"))),
            "key and CA": write("key.pem", read(ca.key) + ours),
            "old block name": write("oldname.pem",
                                    ours.replace(" CERTIFICATE-", " X509 CERTIFICATE-")),
            "CRLF": write("crlf.pem", ours.replace("\n", "\r\n")),
            "comments": write("comments.pem", "# Other CA\n" + other + "\nKorvane:\n" + ours),
            "ours twice": write("twice.pem", ours + ours),
            "CRL and CA": write("crl.pem", read(os.path.join(crl_folder, "crl.pem")) + ours),
            "header": write("header.pem", ours.replace("-----\n", "-----\nX-Note: a\n\n", 1)),
            "empty": write("empty.pem", ""),
            "DER": der,
            "undecodable time, then ours": write("no-time.pem", no_time + ours),
            "ours, then an undecodable time": write("no-time-after.pem", ours + no_time),
            "padded serial, then ours": write("padded.pem", padded + ours),
            "ours, then a padded serial": write("padded-after.pem", ours + padded),
            "ours as BER": write("ber.pem", ber_name),
            "ours and its name as BMPString": write("bmp.pem", ours + bmp_twin),
            "ours and a VisibleString name": write("visible.pem", ours + visible),
        }
        folders = {
            "ours": hashed("dir-ours", ca.cert),
            "other": hashed("dir-other", self.other.cert),
            "re-keyed": hashed("dir-rekeyed", rekeyed.cert),
            "empty": hashed("dir-empty"),
            "missing": os.path.join(folder, "dir-missing"),
        }
        folders["other, ours"] = folders["other"] + ":" + folders["ours"]
        # Our CA where OpenSSL's hashed lookup does not look and its store lookup does.
        for name, file_name in (("ours as .1 alone", ca_hash + ".1"),
                                ("ours as .2", ca_hash + ".2"),
                                ("ours as .00", ca_hash + ".00"),
                                ("ours in upper case", ca_hash.upper() + ".0")):
            folders[name] = folder_of(name.replace(" ", "-"), {file_name: ours})
        for name, twin in (("intermediate and a re-keyed twin", rekeyed.cert),
                           ("intermediate and an expired twin", expired_twin)):
            folders[name] = folder_of(name.replace(" ", "-"),
                                      {intermediate_hash + ".0": read(intermediate[0]) +
                                       read(twin)})
        receivers = {"ours": TlsReceiver(*self.certs.loghost),
                     "re-keyed": TlsReceiver(*rekeyed_leaf),
                     "reissued": TlsReceiver(*reissued_leaf),
                     "under the intermediate": TlsReceiver(*under_intermediate)}
        # (file, folder, receiver), the CA of the receiver's certificate being "ours" unless
        # the receiver says otherwise: None leaves the variable unset.
        cases = [(file, folder, "ours") for file, folder in (
            ("ours", None), ("ours", "empty"), ("ours", "other"), (None, "ours"),
            ("other", "ours"), ("other", "empty"), ("missing", "missing"), (None, None),
            ("rejected", "ours"), ("rejected", "empty"), ("for clients", "ours"),
            ("for servers", "empty"), ("for servers", "other"),
            ("disabled", "empty"), ("indented", "empty"),
            ("truncated last", "empty"), ("truncated last", "ours"),
            ("cut with its END", "empty"), ("END and BEGIN on one line", "empty"),
            ("key and CA", "empty"), ("old block name", "empty"), ("CRLF", "empty"),
            ("comments", "empty"), ("ours twice", "empty"), ("other", "other, ours"),
            ("CRL and CA", "empty"), ("header", "empty"), ("header", "ours"),
            ("empty", "ours"), ("empty", "empty"), ("DER", "empty"))]
        cases += [("re-keyed", "ours", "re-keyed"), ("ours", "re-keyed", "re-keyed"),
                  ("re-keyed", "empty", "re-keyed"), ("reissued", "empty", "reissued")]
        cases += [(file, "empty", "ours") for file in (
            "undecodable time, then ours", "ours, then an undecodable time",
            "padded serial, then ours", "ours, then a padded serial", "ours as BER")]
        cases += [("other", folder_name, "ours") for folder_name in (
            "ours as .1 alone", "ours as .2", "ours as .00", "ours in upper case")]
        cases += [("ours", folder_name, "under the intermediate") for folder_name in (
            "intermediate and a re-keyed twin", "intermediate and an expired twin", "empty")]
        cases += [("ours and its name as BMPString", folder_name, receiver)
                  for folder_name, receiver in (("intermediate and a re-keyed twin",
                                                 "under the intermediate"), ("empty", "ours"))]
        cases += [("ours and a VisibleString name", folder_name, "ours")
                  for folder_name in ("empty", "ours")]
        files["missing"] = os.path.join(folder, "missing.pem")
        try:
            for file, folder_name, receiver in cases:
                with self.subTest(file=file, folder=folder_name, receiver=receiver):
                    env = environment(files[file] if file else None,
                                      folders[folder_name] if folder_name else None)
                    port = receivers[receiver].port
                    self.assertEqual(korvane_verdict(port, env, self),
                                     openssl_verdict(port, env))
        finally:
            for server in receivers.values():
                server.close()


class OpenSslStartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = TestCertificates(key="rsa")
        cls.env = environment(cls.certs.ca.cert, os.path.join(cls.certs.folder, "no-folder"))

    @classmethod
    def tearDownClass(cls):
        cls.certs.remove()

    def test_the_policy_of_the_configuration_file_holds(self):
        # Security level 3 wants keys of 128-bit strength: the receiver's RSA-2048 falls short.
        config = os.path.join(self.certs.folder, "level3.cnf")
        with open(config, "w") as out:
            out.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                      "system_default = policy\n[policy]\nCipherString = DEFAULT@SECLEVEL=3\n")
        receiver = TlsReceiver(*self.certs.loghost)
        try:
            for env in (self.env, dict(self.env, OPENSSL_CONF=config)):
                with self.subTest(config=env.get("OPENSSL_CONF")):
                    expected = openssl_verdict(receiver.port, env)
                    self.assertEqual(korvane_verdict(receiver.port, env, self), expected)
            self.assertIsNotNone(expected)  # the policy refused the receiver
        finally:
            receiver.close()

    def test_a_stricter_protocol_floor_of_the_configuration_file_holds(self):
        # The receiver speaks TLS 1.2 at most; the policy asks for TLS 1.3.
        config = os.path.join(self.certs.folder, "tls13.cnf")
        with open(config, "w") as out:
            out.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                      "system_default = policy\n[policy]\nMinProtocol = TLSv1.3\n")

        def tls12(context):
            context.maximum_version = ssl.TLSVersion.TLSv1_2

        receiver = TlsReceiver(*self.certs.loghost, configure=tls12)
        try:
            verdicts = []
            for env in (self.env, dict(self.env, OPENSSL_CONF=config)):
                with self.subTest(config=env.get("OPENSSL_CONF")):
                    reference = subprocess.run(
                        ["openssl", "s_client", "-connect", f"127.0.0.1:{receiver.port}",
                         "-verify_return_error", "-brief"],
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=env)
                    start = time.monotonic()
                    ours = subprocess.run(
                        [KORVANE, f"tls://127.0.0.1:{receiver.port}", "16", "6", "floor"],
                        stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=env)
                    self.assertLess(time.monotonic() - start, 6)
                    verdicts.append(reference.returncode == 0)
                    self.assertEqual(ours.returncode == 0, reference.returncode == 0,
                                     (ours.stderr, reference.stderr[-300:]))
            self.assertEqual(verdicts, [True, False])  # the policy refused the receiver
        finally:
            receiver.close()

    def test_a_failed_handshake_gives_openssl_s_own_reason(self):
        class NotTls(TlsReceiver):
            def serve(self, conn):
                conn.settimeout(5)
                try:
                    conn.recv(65536)
                    conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
                    time.sleep(0.2)
                except OSError:
                    pass
                conn.close()

        receiver = NotTls(*self.certs.loghost)
        try:
            start = time.monotonic()
            result = subprocess.run(
                [KORVANE, f"tls://127.0.0.1:{receiver.port}", "16", "6", "trust"],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=self.env)
            self.assertLess(time.monotonic() - start, 6)
            self.assertEqual(result.returncode, 1)
            reason = re.fullmatch(r'korvane: cannot connect to "127\.0\.0\.1": TLS handshake '
                                  r'failed: (.+)\n', result.stderr.decode())
            self.assertIsNotNone(reason, result.stderr)
            reference = subprocess.run(
                ["openssl", "s_client", "-connect", f"127.0.0.1:{receiver.port}"],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=self.env)
            # error:<code>:<library>:<function>:<reason>:<file>:<line>:
            self.assertIn(f":{reason.group(1)}:", reference.stderr.decode())
        finally:
            receiver.close()


if __name__ == "__main__":
    main()
