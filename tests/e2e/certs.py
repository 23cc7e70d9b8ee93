"""Certificates made for a test with the openssl command: a CA and server certificates."""

import os
import shutil
import subprocess
import tempfile


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# Keys as `openssl req -newkey` takes them: P-256 by default; RSA where a peer verifies some
# ECDSA signatures wrongly (Wine's crypt32 refuses a few of them at random).
# RSA of 1024 bits and P-224 are below the floor that both halves hold receivers to.
KEYS = {"ec": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"],
        "rsa": ["-newkey", "rsa:2048"], "rsa1024": ["-newkey", "rsa:1024"],
        "ec224": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-224"]}


class TestCa:
    """A throwaway certificate authority in `folder`; ca.pem is its certificate."""

    def __init__(self, folder, name="Korvane Test CA", key="ec"):
        self.folder = folder
        self.key_args = KEYS[key]
        self.cert = os.path.join(folder, "ca.pem")
        self.key = os.path.join(folder, "ca.key")
        _openssl("req", "-x509", *self.key_args,
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
                 "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)

    def issue(self, name, alt_names, expired=False, common_name=None, extra="", signer=None,
              authority=False, key=None, digest="sha256", path_length=None):
        """A server certificate and key for the subject alternative names given,
        such as ["DNS:localhost", "IP:127.0.0.1"] (none: no such extension); returns (cert,
        key) paths. An expired one was valid for a day in 2020. `signer` is another
        (cert, key) to issue it with; `authority` makes it an intermediate CA, allowing
        `path_length` authorities below it when given; `key` names another kind of key than
        the CA's; `digest` is the hash it is signed with."""
        cert = os.path.join(self.folder, f"{name}.pem")
        key_path = os.path.join(self.folder, f"{name}.key")
        csr = os.path.join(self.folder, f"{name}.csr")
        ext = os.path.join(self.folder, f"{name}.ext")
        with open(ext, "w") as f:
            if alt_names:
                f.write("subjectAltName=" + ",".join(alt_names) + "\n")
            if authority:
                limit = "" if path_length is None else f",pathlen:{path_length}"
                f.write(f"basicConstraints=critical,CA:TRUE{limit}\n"
                        "keyUsage=critical,keyCertSign\n")
            else:
                f.write("extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
            f.write(extra)
        _openssl("req", *(KEYS[key] if key else self.key_args), "-nodes",
                 "-keyout", key_path, "-out", csr, "-subj", f"/CN={common_name or name}",
                 cwd=self.folder)
        if not expired:
            issuer_cert, issuer_key = signer or (self.cert, self.key)
            _openssl("x509", "-req", "-in", csr, "-CA", issuer_cert, "-CAkey", issuer_key,
                     "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext,
                     f"-{digest}", cwd=self.folder)
            return cert, key_path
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
        return cert, key_path


class OcspCa(TestCa):
    """A CA that keeps the database of what it issued, so that it can revoke a certificate
    and answer for it as an OCSP responder would."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        super().__init__(folder, name="Korvane OCSP Test CA")
        self.config = os.path.join(folder, "ocsp-ca.cnf")
        with open(self.config, "w") as f:
            f.write("[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\n"
                    "serial=serial.txt\npolicy=any\ndefault_md=sha256\ndefault_days=2\n"
                    "[any]\ncommonName=supplied\n")
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial.txt"), "w") as f:
            f.write("2000\n")

    def issue_listed(self, name, alt_names):
        cert = os.path.join(self.folder, f"{name}.pem")
        key = os.path.join(self.folder, f"{name}.key")
        csr = os.path.join(self.folder, f"{name}.csr")
        ext = os.path.join(self.folder, f"{name}.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=" + ",".join(alt_names) + "\n"
                    "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        _openssl("req", *self.key_args, "-nodes",
                 "-keyout", key, "-out", csr, "-subj", f"/CN={name}", cwd=self.folder)
        _openssl("ca", "-batch", "-config", self.config, "-cert", self.cert, "-keyfile",
                 self.key, "-in", csr, "-out", cert, "-notext", "-extfile", ext, cwd=self.folder)
        return cert, key

    def revoke(self, cert):
        _openssl("ca", "-config", self.config, "-cert", self.cert, "-keyfile", self.key,
                 "-revoke", cert, cwd=self.folder)

    def ocsp_response(self, cert):
        """The DER OCSP response for the certificate, as the database has it; returns its
        path."""
        out = cert + ".ocsp"
        _openssl("ocsp", "-index", "index.txt", "-rsigner", self.cert, "-rkey", self.key,
                 "-CA", self.cert, "-issuer", self.cert, "-cert", cert, "-respout", out,
                 "-ndays", "1", cwd=self.folder)
        return out


class TestCertificates:
    """A CA of the test's own in a fresh folder that the receivers can read, and what it
    issued: `loghost` for localhost, 127.0.0.1 and ::1; `elsewhere` for another name only;
    `expired` for localhost and 127.0.0.1, long expired. Each is a (cert, key) pair."""

    def __init__(self, key="ec"):
        self.folder = tempfile.mkdtemp(prefix="korvane-certs-")
        os.chmod(self.folder, 0o755)
        self.ca = TestCa(self.folder, key=key)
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
