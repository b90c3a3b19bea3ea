#!/usr/bin/env python3
"""Writes the seed inputs of the local-origin and bridge fuzz targets.

usage: make_seeds.py BROTLI_TOOL OUT_DIR
  OUT_DIR/local_request/, OUT_DIR/bridge_endpoint/, OUT_DIR/bridge_message/
Each input is one the target reads in full: a request the local origin
answers, file heads the content sniffer knows, Brotli streams (whole, cut
short, damaged), and well-formed bridge requests with the targets' key next
to near misses.
"""
import os
import subprocess
import sys

BROTLI = ["brotli"]
KEY = "009c61o!#m2NH?C3>iWS"  # the fuzz targets' key (bridge_*_fuzz.cpp)


def local_request():
    seeds = {}
    # 0: an address for the local origin.
    for n, url in enumerate([
        "quorila://localhost/",
        "quorila://localhost/index.html?x=1#y",
        "quorila://localhost/assets/%2e%2e/index.html",
        "http://quorila.localhost/index.html",
        "https://quorila.localhost/missing.css",
    ]):
        seeds[f"url-{n}"] = b"\x00" + url.encode()
    # 1: a file name, a line break, the file's first bytes.
    heads = {
        "png": (b"a.bin", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"),
        "gif": (b"a", b"GIF89a\x01\x00\x01\x00"),
        "jpeg": (b"a", b"\xff\xd8\xff\xe0\x00\x10JFIF"),
        "webp": (b"a", b"RIFF\x24\x00\x00\x00WEBPVP8 "),
        "pdf": (b"a", b"%PDF-1.7\n"),
        "zip": (b"a", b"PK\x03\x04\x14\x00\x00\x00\x08\x00" + b"\x00" * 16 + b"\x08\x00\x00\x00mimetype"),
        "mp4": (b"a", b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2"),
        "elf": (b"a", b"\x7fELF\x02\x01\x01\x00"),
        "html": (b"page.html", b"<!DOCTYPE html><title>x</title>"),
        "text": (b"notes.txt", "caf\u00e9\n".encode()),
    }
    for name, (file_name, body) in heads.items():
        seeds[f"sniff-{name}"] = b"\x01" + file_name + b"\n" + body
    # 2: a Brotli stream as the index page: whole, cut short, one byte flipped.
    page = b"<!DOCTYPE html><html><body>" + b"quorila " * 40 + b"</body></html>"
    stream = subprocess.run([BROTLI[0], "-c", "-q", "11"], input=page, capture_output=True,
                            check=True).stdout
    seeds["brotli-whole"] = b"\x02" + stream
    seeds["brotli-short"] = b"\x02" + stream[: len(stream) // 2]
    damaged = bytearray(stream)
    damaged[len(damaged) // 3] ^= 0x40
    seeds["brotli-damaged"] = b"\x02" + bytes(damaged)
    return seeds


def endpoint_request(method, url, headers, body):
    head = "\n".join([method, url] + [f"{name}: {value}" for name, value in headers])
    return (head + "\n\n").encode() + body


def bridge_endpoint():
    good = [("Quorila-Invoke-Key", KEY), ("Origin", "quorila://localhost"),
            ("Quorila-Callback", "11"), ("Quorila-Error", "12"),
            ("Content-Type", "application/json")]
    open_url = "quorila-ipc://localhost/plugin%3Aopener%7Copen_url"
    return {
        "open-url": endpoint_request("POST", open_url, good, b'{"url":"https://example.com/"}'),
        "fetch": endpoint_request("POST", "quorila-ipc://localhost/plugin%3A__quorila-bridge%7Cfetch",
                                  good + [("Quorila-Channel-Id", "4294967295")], b"{}"),
        "bytes": endpoint_request("POST", open_url,
                                  good[:-1] + [("Content-Type", "application/octet-stream")],
                                  b"\x00\x01\xfe\xff"),
        "other-key": endpoint_request("POST", open_url,
                                      [("Quorila-Invoke-Key", "x" * 20)] + good[1:], b"{}"),
        "options": endpoint_request("OPTIONS", open_url, [("Origin", "quorila://localhost")], b""),
        "get": endpoint_request("GET", open_url, good, b""),
    }


def bridge_message():
    def message(page, text):
        return bytes([page]) + text.encode()

    base = ('{"cmd":"plugin:opener|open_url","callback":1,"error":2,'
            '"payload":{"url":"https://example.com/"},"options":{"headers":{"a":"b"}},'
            f'"invokeKey":"{KEY}"' + "}")
    return {
        "local": message(0, base),
        "service": message(1, base),
        "largest-ids": message(0, base.replace('"callback":1', '"callback":4294967295')),
        "fetch": message(0, base.replace("plugin:opener|open_url", "plugin:__quorila-bridge|fetch")),
        "other-key": message(0, base.replace(KEY, "y" * 20)),
        "not-object": message(1, '["cmd"]'),
        "line-separator": message(0, '{"cmd":"\u2028\\u2029<","callback":0,"error":0,"invokeKey":""}'),
    }


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_seeds.py BROTLI_TOOL OUT_DIR")
    BROTLI[0] = sys.argv[1]
    for target, seeds in (("local_request", local_request()),
                          ("bridge_endpoint", bridge_endpoint()),
                          ("bridge_message", bridge_message())):
        directory = os.path.join(sys.argv[2], target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
