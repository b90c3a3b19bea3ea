"""The program the installer ships carries no symbols and no debugging data,
and its GNU debug link names the separate debugging file of this very build
(by name and by the file's CRC-32).

usage: stripped_exe.py OBJDUMP OBJCOPY EXE DEBUG_FILE
"""
import os
import sys
import tempfile
import zlib

from pe_objdump import report, run, section_headers, symbol_table


def main():
    objdump, objcopy, exe, debug_file = sys.argv[1:]
    failures = []
    sections = section_headers(objdump, exe)
    if ".debug_" in sections:
        failures.append("the program still holds debugging sections")
    if "no symbols" not in symbol_table(objdump, exe):
        failures.append("the program still holds symbols")
    if ".debug_info" not in section_headers(objdump, debug_file):
        failures.append("the debugging file holds no debugging data")
    if ".gnu_debuglink" not in sections:
        failures.append("the program does not name its debugging file")
    else:
        with tempfile.TemporaryDirectory() as scratch:
            dumped = os.path.join(scratch, "link")
            run(objcopy, "--dump-section", ".gnu_debuglink=" + dumped, exe, os.path.join(scratch, "copy"))
            with open(dumped, "rb") as f:
                link = f.read()
        name = link[: link.index(b"\0")].decode()
        crc = int.from_bytes(link[-4:], "little")
        with open(debug_file, "rb") as f:
            actual = zlib.crc32(f.read())
        if name != os.path.basename(debug_file):
            failures.append(f"the program names {name!r}")
        if crc != actual:
            failures.append(f"the link's CRC {crc:08x} is not the debugging file's {actual:08x}")
    print(f"{exe}: {os.path.getsize(exe)} bytes")
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
