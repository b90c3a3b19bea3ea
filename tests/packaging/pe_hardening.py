"""The program the installer ships is hardened: its PE header asks for
address-space layout randomisation with high-entropy (64-bit) addresses and
for data execution prevention (DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT),
its code has the stack protector (its debugging file names the protector's
guard and failure handler), and the protector's library is linked in: the
program imports no libssp DLL, which it could not find on a user's machine.

usage: pe_hardening.py OBJDUMP EXE DEBUG_FILE
"""
import re
import sys

from pe_objdump import private_headers, report, symbol_table

REQUIRED_FLAGS = ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT")
# DllCharacteristics bits (PE format).
FLAG_BITS = {"HIGH_ENTROPY_VA": 0x0020, "DYNAMIC_BASE": 0x0040, "NX_COMPAT": 0x0100}
PROTECTOR_SYMBOLS = ("__stack_chk_fail", "__stack_chk_guard")


def main():
    objdump, exe, debug_file = sys.argv[1:]
    failures = []
    headers = private_headers(objdump, exe)
    match = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", headers, re.MULTILINE)
    if not match:
        failures.append("no DllCharacteristics in the PE header")
        value = 0
    else:
        value = int(match.group(1), 16)
    print(f"{exe}: DllCharacteristics 0x{value:04x}")
    for flag in REQUIRED_FLAGS:
        present = bool(value & FLAG_BITS[flag])
        print(f"  {flag}: {'yes' if present else 'no'}")
        if not present:
            failures.append(f"{flag} is not set")

    dlls = re.findall(r"^\s*DLL Name:\s*(\S+)", headers, re.MULTILINE)
    if not dlls:
        failures.append("no imported DLLs found: the import table was not read")
    for dll in dlls:
        if dll.lower().startswith("libssp"):
            failures.append(f"the program imports {dll}")

    symbols = symbol_table(objdump, debug_file)
    for symbol in PROTECTOR_SYMBOLS:
        if not re.search(r"\s" + re.escape(symbol) + r"$", symbols, re.MULTILINE):
            failures.append(f"no {symbol}: the code is not built with the stack protector")
    print(f"  imports: {', '.join(dlls)}")

    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
