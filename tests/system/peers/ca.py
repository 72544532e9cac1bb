"""A certificate authority made at test time with the openssl command."""

import pathlib
import ssl
import subprocess

DEFAULT_NAMES = (
    "veltrane.example",
    "*.veltrane.example",
    "*.veltrane.internal",
    "localhost",
)


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class TestCA:
    """A CA whose certificate goes into SSL_CERT_FILE, the server certificates it signs, and
    Windows programs signed with a code-signing certificate it issues."""

    __test__ = False  # not a pytest class

    def __init__(self, folder, name="Launcher Test CA"):
        self.folder = pathlib.Path(folder) / name.replace(" ", "_")
        self.folder.mkdir(parents=True, exist_ok=True)
        self.cert = self.folder / "ca.pem"
        self.key = self.folder / "ca.key"
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", str(self.key), "-out", str(self.cert), "-days", "2",
                 "-subj", f"/CN={name}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        self._serial = 0
        self._signer = None  # (cert, key) of the code-signing certificate, made when first used

    def issue(self, names=DEFAULT_NAMES):
        """Makes a server certificate for the DNS names (and 127.0.0.1); returns (cert, key)."""
        self._serial += 1
        base = self.folder / f"server{self._serial}"
        key, csr, cert, ext = (base.with_suffix(s) for s in (".key", ".csr", ".pem", ".ext"))
        sans = ",".join([f"DNS:{n}" for n in names] + ["IP:127.0.0.1"])
        ext.write_text(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={names[0]}",
                 cwd=self.folder)
        _openssl("x509", "-req", "-in", str(csr), "-CA", str(self.cert), "-CAkey", str(self.key),
                 "-set_serial", str(1000 + self._serial), "-out", str(cert), "-days", "2",
                 "-extfile", str(ext), cwd=self.folder)
        return cert, key

    def issue_code_signing(self, name="Veltrane Test Publisher"):
        """Makes a code-signing certificate (RSA: Authenticode checkers expect it); returns
        (cert, key) as PEM files."""
        self._serial += 1
        base = self.folder / f"signer{self._serial}"
        key, csr, cert, ext = (base.with_suffix(s) for s in (".key", ".csr", ".pem", ".ext"))
        ext.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=codeSigning\n")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(csr),
                 "-subj", f"/CN={name}", cwd=self.folder)
        _openssl("x509", "-req", "-in", str(csr), "-CA", str(self.cert), "-CAkey", str(self.key),
                 "-set_serial", str(1000 + self._serial), "-out", str(cert), "-days", "2",
                 "-extfile", str(ext), cwd=self.folder)
        return cert, key

    def sign(self, source, target=None):
        """Signs a Windows program (PE file) with a code-signing certificate of this CA, SHA-256,
        the CA's certificate included; writes `target` (default: replaces `source`)."""
        if self._signer is None:
            self._signer = self.issue_code_signing()
        source = pathlib.Path(source)
        target = pathlib.Path(target) if target is not None else source
        signed = target.with_name(target.name + ".signing")
        signed.unlink(missing_ok=True)
        cert, key = self._signer
        subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-ac", str(self.cert),
                        "-key", str(key), "-h", "sha256", "-n", "Launcher test installer",
                        "-in", str(source), "-out", str(signed)],
                       check=True, capture_output=True)
        signed.replace(target)
        return target

    def der(self):
        """The CA's certificate in DER form (for certificate stores)."""
        return ssl.PEM_cert_to_DER_cert(self.cert.read_text())

    def server_context(self, names=DEFAULT_NAMES):
        """An ssl server context with a fresh certificate for the names."""
        cert, key = self.issue(names)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        return context

    def env(self):
        """Environment that makes the program trust this CA (and only it)."""
        return {"SSL_CERT_FILE": str(self.cert), "SSL_CERT_DIR": str(self.folder)}
