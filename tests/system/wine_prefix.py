"""The Windows program under Wine: what a Sandbox needs to run launcher-service.exe instead of the
Linux binary, so that the same system tests exercise both builds.

The Windows build runs when LAUNCHER_WINE_TEMPLATE names a booted Wine prefix (scripts/wine-test.sh
makes it). Each sandbox then gets a prefix of its own, copied from the template, with its own
`wineserver -p`, and the program sees the sandbox through Windows means:

- USERPROFILE, LOCALAPPDATA and ALLUSERSPROFILE: Wine sets these from the registry, not from the
  environment it is started with, so the sandbox's values (taken from the environment of each
  run, as the Linux build reads them) are written into the prefix's registry before every run:
  "Volatile Environment" for the first two, the profile list's "ProgramData" for the third;
  HOMEDRIVE and HOMEPATH are removed, as the Linux sandbox leaves them unset;
- the drive C: of the fixed launcher.conf path: C:\\Veltrane is a link to the sandbox's
  C/Veltrane folder;
- the registry values the test records: imported with `wine reg import` before a run when they
  changed (keys the test ever wrote are deleted first, so removed values disappear);
- the system URL handler and setx: doubles of rundll32.exe and setx.exe in the prefix's
  system32 (loaded instead of Wine's own through WINEDLLOVERRIDES) write the same records as the
  Linux stand-ins, into the files named by LAUNCHER_TEST_URL_LOG and LAUNCHER_TEST_SETX_FILE;
- toasts: the program shows them through its real WinRT calls (LAUNCHER_SERVICE_SYSTEM_TOASTS=1
  keeps them out of the desktop journal), answered by `toast_component.dll`, a stand-in for the
  system's toast classes registered in the prefix; its notifier appends each toast's application
  ID and XML to the journal file, and ``journal_event`` turns that record into the toast event
  the journal itself would have written;
- a crash ends the program with its exception code, as on Windows: the prefix has no crash
  debugger (no AeDebug key, winedbg not started);
- the tray: `tray_driver.exe` posts the menu click (SIGUSR1 on Linux) and closes the tray window
  (SIGTERM, SIGINT and SIGHUP on Linux: the exit callback runs and the tray loop ends);
- the CA of SSL_CERT_FILE (the only one the Linux build then trusts): put in the machine's
  trusted root store of the prefix, where WinHTTP and the installer signature check look;
- paths the program is given or prints are Windows paths: ``native(path)`` is Z: followed by the
  path with backslashes.

Standard output and error of a run go to files, not pipes: Wine's own helper processes inherit
them and would keep pipes open after the program ended.
"""

from __future__ import annotations

import os
import shutil
import ssl
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path, PurePosixPath

from peers import wine_trust

TEMPLATE = os.environ.get("LAUNCHER_WINE_TEMPLATE", "")
HELPERS = os.environ.get("LAUNCHER_WINE_HELPERS", "")

HKCU = "HKEY_CURRENT_USER"
HKLM = "HKEY_LOCAL_MACHINE"
PROFILE_LIST = r"Software\Microsoft\Windows NT\CurrentVersion\ProfileList"
ROOT_STORE = r"Software\Microsoft\SystemCertificates\Root\Certificates"
VOLATILE_ENVIRONMENT = "Volatile Environment"

# No Mono or Gecko installers, and no crash debugger: Wine's winedbg ends a crashed program with
# status 0 when there is no display.
BASE_OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"
# Programs of the system that the doubles replace, and the overrides that load them.
_DOUBLES = {"rundll32_double.exe": "rundll32.exe", "setx_double.exe": "setx.exe"}
_OVERRIDES = BASE_OVERRIDES + ";rundll32.exe,setx.exe=n"
# The crash-debugger setting, removed from every prefix.
AEDEBUG = r"Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
# The WinRT classes a toast needs, answered in the test prefixes by the stand-in component.
TOAST_CLASSES = ("Windows.Data.Xml.Dom.XmlDocument", "Windows.UI.Notifications.ToastNotification",
                 "Windows.UI.Notifications.ToastNotificationManager")
TOAST_COMPONENT = "toast_component.dll"
ACTIVATABLE_CLASSES = r"Software\Microsoft\WindowsRuntime\ActivatableClassId"
# Variables that name files: the sandbox keeps POSIX paths, the program gets Windows ones.
_PATH_VARIABLES = ("LAUNCHER_SERVICE_DESKTOP_LOG", "LAUNCHER_TEST_URL_LOG",
                   "LAUNCHER_TEST_SETX_FILE", "LAUNCHER_TEST_INSTALLER_MARKER")


def reg_quoted(text: str) -> str:
    """A name or text value as a registry export file writes it."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def registry_lines(registry: dict[str, dict[str, dict[str, str | None]]]) -> list[str]:
    """The lines of a registry export file that set these values (hive -> key -> name -> text,
    None for a value that is not text, written as a dword)."""
    lines = []
    for hive, keys in registry.items():
        for key, values in keys.items():
            lines.append(f"[{hive}\\{key}]")
            for name, value in values.items():
                rendered = "dword:00000001" if value is None else reg_quoted(value)
                lines.append(f"{reg_quoted(name)}={rendered}")
            lines.append("")
    return lines


def toast_component_lines() -> list[str]:
    """The lines of a registry export file that register the stand-in toast component: Wine's
    combase needs only DllPath; ActivationType 0 (in the process) and Threading 0 (any apartment)
    are what Windows registers for such a class."""
    lines = []
    for name in TOAST_CLASSES:
        lines += [f"[{HKLM}\\{ACTIVATABLE_CLASSES}\\{name}]",
                  f'"DllPath"={reg_quoted(native(helper(TOAST_COMPONENT)))}',
                  '"ActivationType"=dword:00000000',
                  '"Threading"=dword:00000000',
                  ""]
    return lines


def journal_event(event: dict) -> dict:
    """A line of the desktop journal as the tests read it: the stand-in notifier's record of a toast
    (its application ID and XML) becomes the toast event the journal writes. A button that opens
    its arguments keeps them, a dismiss button has none; any other button keeps its activation
    type, so that it matches no expected event."""
    if event.get("event") != "winrt-toast":
        return event
    toast = ElementTree.fromstring(event["xml"])
    texts = [element.text or "" for element in toast.iter("text")]
    actions = []
    for action in toast.iter("action"):
        kind, arguments = action.get("activationType"), action.get("arguments", "")
        item = {"label": action.get("content", "")}
        if kind == "protocol" and arguments:
            item["arguments"] = arguments
        elif kind == "system" and arguments == "dismiss":
            item["arguments"] = ""
        else:
            item.update(activationType=kind, arguments=arguments)
        actions.append(item)
    if len(texts) != 2:
        return {"event": "toast", "appId": event["appId"], "texts": texts, "actions": actions}
    return {"event": "toast", "appId": event["appId"], "title": texts[0], "message": texts[1],
            "actions": actions}


def enabled() -> bool:
    """True when the system tests run against the Windows program under Wine."""
    return bool(TEMPLATE)


def native(path: str | os.PathLike) -> str:
    """The Windows form of an absolute POSIX path: Wine's drive Z: is the root folder."""
    return "Z:" + str(PurePosixPath(path)).replace("/", "\\")


def helper(name: str) -> str:
    return str(Path(HELPERS) / name)


class BarePrefix:
    """A prefix copied from the template with a wineserver of its own, for tests that run Wine
    programs directly (tests/windows). ``env`` is what every wine command of it needs."""

    def __init__(self, folder: Path, env: dict[str, str] | None = None):
        self.prefix = folder
        copy_template(folder)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", str(folder.parent)),
            "WINEPREFIX": str(folder),
            "WINEDEBUG": "-all",
            # Wine reads command-line arguments in the locale's encoding.
            "LANG": "C.UTF-8",
            "WINEDLLOVERRIDES": BASE_OVERRIDES,
            **(env or {}),
        }

    def start_server(self) -> None:
        """Starts the wineserver and Wine's background processes (the desktop among them), on
        null files: they outlive each program and must not hold its output."""
        start_server(self.env)

    def remove(self) -> None:
        """Ends every program of the prefix and removes it."""
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.prefix, ignore_errors=True)


def start_server(env: dict[str, str]) -> None:
    subprocess.run(["wineserver", "-p"], env=env, check=True, timeout=60)
    subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


class WinePrefix:
    """A Wine prefix of one sandbox, with its own wineserver."""

    def __init__(self, folder: Path, system_drive: Path):
        self.folder = folder
        copy_template(folder)
        system32 = folder / "drive_c" / "windows" / "system32"
        for double, name in _DOUBLES.items():
            # The file is a link to the template's: it is replaced, never written through.
            (system32 / name).unlink()
            shutil.copyfile(helper(double), system32 / name)
        # C:\Veltrane is the sandbox's C/Veltrane; the folder exists so that the link leads
        # somewhere, as the drive's root always does on Windows.
        self.drive_link_target = system_drive / "Veltrane"
        (folder / "drive_c" / "Veltrane").symlink_to(self.drive_link_target)
        self.env = {
            "WINEPREFIX": str(folder),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": _OVERRIDES,
        }
        self._server_started = False
        self._imported: str | None = None
        self._ever_written: set[tuple[str, str]] = set()
        self._ever_trusted: set[str] = set()

    def remove_system_program(self, name: str) -> None:
        """Takes a program out of the prefix's system32, so that starting it fails."""
        (self.folder / "drive_c" / "windows" / "system32" / name).unlink()

    def program_env(self, env: dict[str, str]) -> dict[str, str]:
        """The environment of a Wine run made from the sandbox's: Wine's own settings added, no
        display (the desktop journal stands in for it), arguments read as UTF-8."""
        out = {k: v for k, v in env.items() if k != "DISPLAY"}
        for name in _PATH_VARIABLES:
            if out.get(name, "").startswith("/"):
                out[name] = native(out[name])
        out.update(self.env)
        out["LANG"] = "C.UTF-8"
        # Toasts take the real way; the stand-in's records join the journal.
        out["LAUNCHER_SERVICE_SYSTEM_TOASTS"] = "1"
        out["LAUNCHER_TEST_TOAST_LOG"] = out.get("LAUNCHER_SERVICE_DESKTOP_LOG", "")
        return out

    def command(self, program: str, args) -> list[str]:
        return ["wine", program, *args]

    def prepare(self, env: dict[str, str], registry: dict[str, dict[str, dict[str, str | None]]]):
        """Before a run: the wineserver runs, and the prefix's registry holds the sandbox's values
        and the folders of the run's environment."""
        if self.drive_link_target.parent.is_dir():
            self.drive_link_target.mkdir(exist_ok=True)
        run_env = self.program_env(env)
        if not self._server_started:
            # Wine's background processes start with the first program; they start here, on
            # null files, so that no run of the program shares its output files with them.
            start_server(run_env)
            self._server_started = True
        text = self._registry_text(env, registry)
        if text != self._imported:
            reg_file = self.folder / "sandbox.reg"
            reg_file.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
            done = subprocess.run(["wine", "reg", "import", native(reg_file)], env=run_env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            if done.returncode != 0:
                raise RuntimeError(f"wine reg import failed: {done.stdout!r} {done.stderr!r}")
            self._imported = text

    def _registry_text(self, env, registry) -> str:
        quoted = reg_quoted

        def folder(name: str) -> str:
            value = env.get(name, "")
            return native(value) if value.startswith("/") else value

        lines = ["Windows Registry Editor Version 5.00", ""]
        lines += toast_component_lines()
        trusted = []
        ca_file = env.get("SSL_CERT_FILE", "")
        if ca_file:
            der = ssl.PEM_cert_to_DER_cert(Path(ca_file).read_text(encoding="ascii"))
            thumbprint, blob = wine_trust.root_store_entry(der)
            self._ever_trusted.add(thumbprint)
            trusted = [f"[{HKLM}\\{ROOT_STORE}\\{thumbprint}]",
                       '"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob), ""]
        for thumbprint in sorted(self._ever_trusted):
            lines += [f"[-{HKLM}\\{ROOT_STORE}\\{thumbprint}]", ""]
        lines += trusted
        for hive, keys in registry.items():
            for key in keys:
                self._ever_written.add((hive, key))
        for hive, key in sorted(self._ever_written):
            lines += [f"[-{hive}\\{key}]", ""]
        lines += registry_lines(registry)
        lines += [
            f"[{HKCU}\\{VOLATILE_ENVIRONMENT}]",
            f'"USERPROFILE"={quoted(folder("USERPROFILE"))}',
            f'"LOCALAPPDATA"={quoted(folder("LOCALAPPDATA"))}',
            '"HOMEDRIVE"=-',
            '"HOMEPATH"=-',
            "",
            f"[{HKLM}\\{PROFILE_LIST}]",
            f'"ProgramData"={quoted(folder("ALLUSERSPROFILE"))}',
            "",
        ]
        return "\r\n".join(lines) + "\r\n"

    def drive_tray(self, action: str, env: dict[str, str], wait_seconds: int = 30) -> bool:
        """The desktop's part: "click" (the Quit entry), "close" (the tray window ends) or
        "logoff". False when no tray window appeared in time."""
        done = subprocess.run(["wine", helper("tray_driver.exe"), action, str(wait_seconds)],
                              env=self.program_env(env), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=wait_seconds + 60)
        return done.returncode == 0

    def close(self) -> None:
        if self._server_started:
            subprocess.run(["wineserver", "-k"], env=self.program_env({}),
                           stderr=subprocess.DEVNULL, timeout=60)
            self._server_started = False
        shutil.rmtree(self.folder, ignore_errors=True)


# The template's program files (about 700 MB) are shared by hard links; Wine never writes to
# them. Everything else (registry files, settings, a few programs) is copied.
_SHARED = ("drive_c/windows/system32", "drive_c/windows/winsxs")


def copy_template(folder: Path) -> None:
    """A new prefix at folder, made from the template, without a crash debugger."""
    subprocess.run(["cp", "-al", TEMPLATE, str(folder)], check=True)
    for root, _, files in os.walk(folder):
        relative = Path(root).relative_to(folder).as_posix()
        if any(relative == shared or relative.startswith(shared + "/") for shared in _SHARED):
            continue
        for name in files:
            path = Path(root) / name
            if path.is_symlink():
                continue
            copy = path.with_name(name + ".copy")
            shutil.copy2(path, copy)
            os.replace(copy, path)
    remove_registry_key(folder / "system.reg", AEDEBUG)


def remove_registry_key(hive_file: Path, key: str) -> None:
    """Takes one key (not its subkeys) out of a registry file of a prefix that no wineserver has
    loaded: its section, from its header line to the blank line that ends it."""
    header = "[" + key.replace("\\", "\\\\") + "]"
    lines = hive_file.read_text(encoding="utf-8", errors="surrogateescape").split("\n")
    kept, skipping = [], False
    for line in lines:
        if line.startswith(header):
            skipping = True
        elif skipping and line == "":
            skipping = False
            continue
        if not skipping:
            kept.append(line)
    hive_file.write_text("\n".join(kept), encoding="utf-8", errors="surrogateescape")
