#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: small inputs in the shapes the test
fixtures use (tests/unit, tests/system), one file a case. Run again after changing a seed; the
fuzzer's own findings are not kept here."""
import json
from pathlib import Path

HERE = Path(__file__).resolve().parent
CORPUS = HERE / "corpus"

seeds: dict[str, dict[str, bytes]] = {}


def seed(target: str, name: str, data: str | bytes) -> None:
    seeds.setdefault(target, {})[name] = data.encode() if isinstance(data, str) else data


# ----- the option parser: arguments between NUL bytes, program path first -----------------
for name, args in {
    "start-service": ["launcher-service.exe", "-gearloft.service", "start com.vtn.alpha:1.0"],
    "verbose-port": ["launcher-service.exe", "--verbose", "-port"],
    "feature": ["launcher-service.exe", "-featureid=com.vtn.alpha:2.0", "-notification"],
    "version": ["launcher-service.exe", "-version=true", "-v"],
    "uuid": ["launcher-service.exe", "-createUuid", "-cleanUuid", "--", "rest", "-x"],
    "notification": ["launcher-service.exe", "-notification", "-featureid", "com.vtn.alpha",
                     "-gearloftVersion", "2.2.1"],
    "missing-value": ["launcher-service.exe", "-gearloft.service"],
    "unknown": ["launcher-service.exe", "-unknown", "x"],
}.items():
    seed("command_line", name, "\0".join(args))

# ----- .env --------------------------------------------------------------------------------
seed("dotenv", "plain", "INSTALLER_IDENTIFIER_ID=abc123\nORIGIN_ALLOWED=*\n")
seed("dotenv", "quoted", 'A="a b\\n c"\nB=\'single $A\'\nexport C=${A}-x # note\n')
seed("dotenv", "bom-crlf", "\ufeffKEY=value\r\nOTHER=\"line\r\nnext\"\r\n")
seed("dotenv", "open-quote", 'ID="abc\n')
seed("dotenv", "numbers", "PORT=60000\nRATE=1.5\nEMPTY=\n# comment only\n")

# ----- .reg --------------------------------------------------------------------------------
UNINSTALL = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{5A1C0E92-7B3D-4F68-A2C4-19E7D3B8F06A}_is1"
reg = ("Windows Registry Editor Version 5.00\r\n\r\n"
       f"[HKEY_CURRENT_USER\\{UNINSTALL}]\r\n"
       '"InstallLocation"="C:\\\\Program Files\\\\Gearloft\\\\"\r\n'
       '"DisplayVersion"="2.2.1"\r\n"Flag"=dword:00000001\r\n\r\n')
seed("registry", "user", reg)
seed("registry", "machine", reg.replace("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE")
     + f"[-HKEY_CURRENT_USER\\{UNINSTALL}]\r\n@=\"default\"\r\n\"Long\"=\"a\\\r\n  b\"\r\n")
seed("registry", "utf16", b"\xff\xfe" + reg.encode("utf-16-le"))

# ----- JSON records: the first byte chooses the record (order of json_records_fuzz.cpp) ------
RECORDS = ["any", "state", "registered", "tool", "list", "catalogue", "metadata", "token",
           "notification", "conf", "privacy", "register", "workspace", "save"]


def record(kind: str, name: str, value) -> None:
    text = value if isinstance(value, str) else json.dumps(value, indent=1)
    seed("json_records", f"{kind}-{name}", bytes([RECORDS.index(kind)]) + text.encode())


record("any", "nested", {"a": [1, -2.5e3, True, None, "\u00e9\\\"<>&\u2028"], "b": {}})
record("any", "surrogate", '{"name":"\\ud800x","size":9223372036854775807,"available":false}')
record("state", "two", {"featureID": "com.vtn.alpha", "history": [
    {"state": "open", "Timestamp": "2024-05-01T10:20:30.5+02:00", "payload": "{\"k\":1}"},
    {"state": "saved", "Timestamp": "2024-05-01T10:20:31Z", "payload": "p"}]})
record("state", "empty", {"featureID": "com.vtn.alpha", "history": None})
record("registered", "two", [
    {"request": "registerToolPort", "requestingToolFeatureID": "com.vtn.alpha", "port": "8080"},
    {"request": "registerToolPort", "requestingToolFeatureID": "com.vtn.beta", "port": "-1"}])
record("tool", "record", {"title": "Alpha", "featureId": "com.vtn.alpha", "version": "1.0",
                          "versionNumeric": 10, "path": "C:\\Tools\\alpha",
                          "exePath": "C:\\Tools\\alpha\\alpha.exe", "help": "help.pdf",
                          "additionalPaths": [{"name": "viewer", "path": "C:\\viewer.exe"}]})
record("list", "entries", [{"featureId": "com.vtn.alpha", "version": "1.0",
                            "isLatestVersion": "true", "description": "d", "title": "Alpha"}])
record("catalogue", "two", [
    {"featureId": "com.vtn.alpha", "name": "Alpha Tool", "versions": {
        "2.0": {"version": "2.0", "versionNumeric": 20, "tags": "stable",
                "downloadUrl": "https://updates.veltrane.example/a/2.0",
                "DownloadURLs": [{"uuid": "u1", "url": "https://updates.veltrane.example/files/a/download",
                                  "os": "Windows", "architecture": "x64", "kind": "installer",
                                  "filetype": "EXE"}]},
        "1.10": {"version": "1.10", "versionNumeric": 110, "DownloadURLs": []}}},
    {"featureId": "com.vtn.beta", "name": "Beta", "versions": None}])
record("metadata", "full", {"self": "s", "id": "1", "name": "setup.exe", "mimeType": "x",
                            "content": "c", "createDateTime": "t", "createUserName": "u",
                            "lastUpdateDateTime": "t", "lastUpdateUserName": "u", "size": 42,
                            "md5": "0123456789abcdef0123456789abcdef", "isExportControlled": False})
record("token", "reply", {"access_token": "eyJhbGciOiJSUzI1NiJ9.s3cr3tT0ken4567", "token_type": "Bearer"})
record("token", "cut", '{"access_token":"eyJhbGciOiJSUzI1NiJ9.s3cr3tT0k')
record("notification", "available", {"available": True, "message": "Release 1.5 is out"})
record("conf", "settings", {"launcherPort": "60001", "privacyPolicySentInterval": "24h",
                            "retrySentPrivacyPolicyDataInterval": "5m", "allowedZipFileSize": "102400"})
record("privacy", "entries", [{"status": "Approved", "installerIdentifierId": "abc",
                               "payload": "", "date": "2024-05-01 10:20:30.123"}])
record("register", "port-text", {"request": "registerToolPort",
                                 "requestingToolFeatureID": "com.vtn.alpha", "port": "8080"})
record("register", "port-number", '{"request":"registerToolPort","requestingToolFeatureID":"com.vtn.alpha","port":18446744073709551615} trailing')
record("workspace", "body", {"request": "createWorkspace", "requestingToolFeatureId": "com.vtn.alpha"})
record("save", "body", {"request": "saveState", "currentState": {"state": "open", "payload": "p"}})

# ----- API requests: the tool list, then requests, NUL between the parts --------------------
TOOLS = json.dumps([{"featureId": "com.vtn.alpha", "version": "1.0"},
                    {"featureId": "com.vtn.beta", "version": "2.0"}])


def request(method: str, target: str, body: str = "", headers: dict | None = None) -> str:
    head = [f"{method} {target}"] + [f"{k}: {v}" for k, v in (headers or {"Host": "127.0.0.1:60000"}).items()]
    return "\n".join(head) + "\n\n" + body


def register(fid: str, port: str = "8080") -> str:
    return request("PUT", "/gearloft-service/register", json.dumps(
        {"request": "registerToolPort", "requestingToolFeatureID": fid, "port": port}))


def save(fid: str) -> str:
    return request("POST", f"/gearloft-service/state/{fid}", json.dumps(
        {"request": "saveState", "currentState": {"state": "open", "payload": "p"}}))


def requests(name: str, tools: str, *parts: str) -> None:
    seed("request", name, "\0".join([tools, *parts]))


requests("register-save-history", TOOLS, register("com.vtn.alpha"), save("com.vtn.alpha"),
         request("GET", "/gearloft-service/state/com.vtn.alpha/history"),
         request("GET", "/gearloft-service/state/com.vtn.alpha/current"))
requests("workspace", TOOLS, register("com.vtn.alpha"),
         request("POST", "/gearloft-service/workspace",
                 json.dumps({"request": "createWorkspace", "requestingToolFeatureId": "com.vtn.alpha"})),
         request("GET", "/gearloft-service/workspace/com.vtn.alpha"),
         request("DELETE", "/gearloft-service/register/com.vtn.alpha"))
requests("lists", TOOLS, request("GET", "/gearloft-service/installedTools"),
         request("GET", "/gearloft-service/register/allTools"),
         request("GET", "/gearloft-service/port/com.vtn.alpha"))
requests("odd-ids", json.dumps([{"featureId": "..", "version": "1"}, {"featureId": "a\\b", "version": "1"},
                                {"featureId": "installed_tool_lists.json", "version": "1"}]),
         register(".."), save("%2e%2e"), request("DELETE", "/gearloft-service/register/%00"),
         request("DELETE", "/gearloft-service/register/a%5Cb"),
         save("installed_tool_lists.json"))
requests("cors", TOOLS,
         request("OPTIONS", "/gearloft-service/register", "", {
             "Host": "localhost:60000", "Origin": "http://localhost:3000",
             "Access-Control-Request-Method": "PUT",
             "Access-Control-Request-Headers": "content-type, x-requested-with"}),
         request("PUT", "/gearloft-service/register", "{}", {"Host": "[::1]:60000", "Origin": "http://evil.example"}),
         request("GET", "//gearloft-service/./state/../port/x?q=1", "", {"Host": "evil.example"}),
         request("GET", "/gearloft-service/port/a", "", {"Host": "127.0.0.1", "host": "localhost"}))

# ----- command text -------------------------------------------------------------------------
for name, text in {
    "start": "start com.vtn.alpha.feature.feature.jar:1.0:x  -arg 'label=viewer x'",
    "label-quoted": "open com.vtn.alpha label='My Viewer' --flag",
    "label-plain": "open com.vtn.alpha label=viewer\tmore",
    "update-site": "https://updates.veltrane.example/catalogue?x=1",
    "userinfo": "https://user:pw@evil.example@updates.veltrane.example:443/",
    "relative": "//updates.veltrane.example/path",
    "download": "https://files.veltrane.example/files/tool_a/download?sig=x#frag",
    "feature-id": "com.vtn.alpha/../x?y#z",
}.items():
    seed("command_text", name, text)

for target, files in seeds.items():
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
