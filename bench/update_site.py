"""Serves an update-site catalogue for bench/updates.sh: a test CA, a TLS server for the update
site and a CONNECT proxy (the peers of the system tests). Prints the environment the program
needs as NAME=value lines, then serves until its standard input closes.
Usage: update_site.py FOLDER DOWNLOAD_URL"""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "system"))
import peers  # noqa: E402

folder, url = Path(sys.argv[1]), sys.argv[2]
ca = peers.TestCA(folder)
web = peers.WebPeer(ca.server_context())
web.route("updates.veltrane.example", "/api/v1/tools/", peers.Reply.json([{
    "featureId": "com.vtn.bench", "name": "Bench Tool",
    "versions": {"1.0": {"version": "1.0", "versionNumeric": 1,
                         "DownloadURLs": [{"os": "windows", "filetype": "exe", "url": url}]}},
}]))
proxy = peers.ConnectProxy(web.address)
for name, value in {**ca.env(), **proxy.env()}.items():
    print(f"{name}={value}")
sys.stdout.flush()
sys.stdin.read()
