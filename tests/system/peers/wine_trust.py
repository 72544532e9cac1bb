"""A test CA trusted inside a Wine prefix, as an administrator installs a company root on Windows.

Wine's certificate chain engine (used by WinHTTP for TLS and by WinVerifyTrust for signed
programs) reads the machine's trusted roots from the registry store
HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\<SHA-1 of the certificate>,
value "Blob": the certificate's serialized properties. SSL_CERT_FILE means nothing there.

Typical use (env holds WINEPREFIX, and the wineserver of that prefix may be running)::

    ca = peers.TestCA(tmp_path / "ca")
    wine_trust.trust_ca(env, ca)                       # before the program starts
    web = peers.WebPeer(ca.server_context())           # served to WinHTTP through the proxy
    ca.sign(installer_exe, served_file)                # Authenticode, SHA-256
    marker = wine_trust.windows_path(tmp_path / "ran")  # a path the Windows program can open

Wine 8 ignores IP addresses in server certificates: reach peers by host name through
peers.ConnectProxy (HTTPS_PROXY), which the program hands to WinHTTP as a named proxy.
"""

from __future__ import annotations

import hashlib
import os
import struct
import subprocess
from pathlib import Path

ROOT_STORE = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"
# Certificates the machine explicitly distrusts, whoever issued them.
DISALLOWED_STORE = r"HKLM\Software\Microsoft\SystemCertificates\Disallowed\Certificates"

# Property ids of a serialized certificate-store element.
_SHA1_HASH_PROP = 3
_CERTIFICATE_PROP = 32


def _property(prop_id: int, data: bytes) -> bytes:
    return struct.pack("<III", prop_id, 1, len(data)) + data


def root_store_entry(der: bytes) -> tuple[str, bytes]:
    """The registry key (below a store's key, ROOT_STORE for one) and "Blob" value of a
    certificate in a registry certificate store."""
    thumbprint = hashlib.sha1(der).digest()
    blob = _property(_SHA1_HASH_PROP, thumbprint) + _property(_CERTIFICATE_PROP, der)
    return thumbprint.hex().upper(), blob


def trust_ca(env: dict, ca, timeout: float = 120) -> None:
    """Makes the prefix of env["WINEPREFIX"] trust `ca` (a peers.TestCA, or a certificate's DER
    bytes) as a root for TLS servers and code signing. Runs `wine reg add`; env must hold what
    a wine command needs (PATH, WINEPREFIX, WINEDEBUG, ...)."""
    der = ca if isinstance(ca, (bytes, bytearray)) else ca.der()
    _add_to_store(env, ROOT_STORE, bytes(der), timeout)


def distrust(env: dict, der: bytes, timeout: float = 120) -> None:
    """Puts a certificate (DER) into the prefix's store of explicitly distrusted certificates, as
    an administrator does with a certificate that must never be trusted again."""
    _add_to_store(env, DISALLOWED_STORE, der, timeout)


def _add_to_store(env: dict, store: str, der: bytes, timeout: float) -> None:
    key, blob = root_store_entry(der)
    done = subprocess.run(["wine", "reg", "add", f"{store}\\{key}", "/v", "Blob",
                           "/t", "REG_BINARY", "/d", blob.hex(), "/f"],
                          env={**os.environ, **env}, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"wine reg add of a certificate failed: {done.returncode}")


def windows_path(path: str | os.PathLike) -> str:
    """The Windows path of a Linux path as Wine maps it (drive Z: is the Linux root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")
