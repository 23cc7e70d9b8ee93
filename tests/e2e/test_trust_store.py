"""Which roots a TLS run trusts, by SSL_CERT_FILE and SSL_CERT_DIR: the bundle file, the hashed
folder, both or neither, with the test's CA in the file only, in the folder only, or in
neither; against rsyslog's TLS listener and a Python one. The store is read lazily (the folder
first, then the bundle's index), and the verdicts must be those of OpenSSL's default paths."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certs import TestCa, TestCertificates  # noqa: E402
from korvane_e2e import KORVANE, main  # noqa: E402
from rsyslog import Rsyslog  # noqa: E402
from test_tls_checks import TlsReceiver  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
UNTRUSTED = r"certificate failed the check: (self-signed certificate in certificate chain" \
            r"|unable to get local issuer certificate)"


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
                        result = subprocess.run(
                            [KORVANE, f"tls://127.0.0.1:{port}", "16", "6", "trust"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30, env=env)
                        self.assertLess(time.monotonic() - start, 6)
                        if trusted:
                            self.assertEqual((result.returncode, result.stderr), (0, b""))
                        else:
                            self.assertEqual(result.returncode, 1)
                            self.assertRegex(result.stderr.decode(), UNTRUSTED)
        finally:
            python.close()


if __name__ == "__main__":
    main()
