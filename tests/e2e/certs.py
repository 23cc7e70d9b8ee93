"""Certificates made for a test with the openssl command: a CA and server certificates."""

import os
import shutil
import subprocess
import tempfile


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCa:
    """A throwaway certificate authority in `folder`; ca.pem is its certificate."""

    def __init__(self, folder, name="Korvane Test CA"):
        self.folder = folder
        self.cert = os.path.join(folder, "ca.pem")
        self.key = os.path.join(folder, "ca.key")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
                 "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)

    def issue(self, name, alt_names, expired=False):
        """A server certificate and key for the subject alternative names given,
        such as ["DNS:localhost", "IP:127.0.0.1"]; returns (cert, key) paths. An expired one
        was valid for a day in 2020."""
        cert = os.path.join(self.folder, f"{name}.pem")
        key = os.path.join(self.folder, f"{name}.key")
        csr = os.path.join(self.folder, f"{name}.csr")
        ext = os.path.join(self.folder, f"{name}.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=" + ",".join(alt_names) + "\n"
                    "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", csr, "-subj", f"/CN={name}", cwd=self.folder)
        if not expired:
            _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
                     "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext,
                     cwd=self.folder)
            return cert, key
        # Only the ca command takes a validity in the past.
        config = os.path.join(self.folder, "ca.cnf")
        with open(config, "w") as f:
            f.write("[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\n"
                    "serial=serial.txt\npolicy=any\ndefault_md=sha256\n[any]\n"
                    "commonName=supplied\n")
        open(os.path.join(self.folder, "index.txt"), "w").close()
        with open(os.path.join(self.folder, "serial.txt"), "w") as f:
            f.write("1000\n")
        _openssl("ca", "-batch", "-config", config, "-cert", self.cert, "-keyfile", self.key,
                 "-in", csr, "-out", cert, "-notext", "-startdate", "20200101000000Z",
                 "-enddate", "20200102000000Z", "-extfile", ext, cwd=self.folder)
        return cert, key


class TestCertificates:
    """A CA of the test's own in a fresh folder that the receivers can read, and what it
    issued: `loghost` for localhost, 127.0.0.1 and ::1; `elsewhere` for another name only;
    `expired` for localhost and 127.0.0.1, long expired. Each is a (cert, key) pair."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="korvane-certs-")
        os.chmod(self.folder, 0o755)
        self.ca = TestCa(self.folder)
        self.loghost = self.ca.issue("loghost", ["DNS:localhost", "IP:127.0.0.1", "IP:::1"])
        self.elsewhere = self.ca.issue("elsewhere", ["DNS:elsewhere.example"])
        self.expired = self.ca.issue("expired", ["IP:127.0.0.1", "DNS:localhost"], expired=True)
        for name in os.listdir(self.folder):
            os.chmod(os.path.join(self.folder, name), 0o644)

    def rsyslog_tls(self):
        """The (ca, cert, key) that an rsyslog TLS listener is started with."""
        return (self.ca.cert, *self.loghost)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
