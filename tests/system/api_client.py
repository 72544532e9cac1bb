"""Small helpers shared by the API system tests: requests as tools send them, and the exact reply
bodies the service writes."""

from __future__ import annotations

import http.client
import json


def call(sandbox, method: str, path: str, body=None, headers: dict | None = None):
    """(status, headers with lower-case names, body text) of one request to the service."""
    status, reply_headers, raw = sandbox.http(method, path, body=body, headers=headers)
    return status, reply_headers, raw.decode("utf-8")


def compact(value) -> str:
    """The service's reply encoding of a value: compact JSON with <, > and & escaped, and one
    line end."""
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return escape_html_characters(text) + "\n"


def escape_html_characters(text: str) -> str:
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def error(response: str, message: str) -> str:
    return compact({"response": response, "error message": message})


def register(sandbox, feature_id: str, port, request: str = "registerToolPort"):
    return call(sandbox, "PUT", "/gearloft-service/register",
                {"request": request, "requestingToolFeatureID": feature_id, "port": port})


def raw_request(port: int, method: str, path: str, body: bytes | str | None = None,
                headers: dict | None = None, skip_host: bool = False):
    """A request whose Host header the test controls (skip_host leaves it out)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.putrequest(method, path, skip_host=skip_host, skip_accept_encoding=True)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        connection.endheaders(data)
        response = connection.getresponse()
        return (response.status, {k.lower(): v for k, v in response.getheaders()},
                response.read().decode("utf-8"))
    finally:
        connection.close()
