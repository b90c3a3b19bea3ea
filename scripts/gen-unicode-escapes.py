#!/usr/bin/env python3
"""Generates the table of code points that quoted strings write as \\u{...}:
the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, and the property
Grapheme_Extend, from the Unicode Character Database files.

usage: gen-unicode-escapes.py UnicodeData.txt DerivedCoreProperties.txt OUTPUT
"""
import sys

ESCAPED_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Zl", "Zp", "Zs"}
MAX = 0x10FFFF


def categories(path):
    """Yields (first, last, category) for every assigned range."""
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            if len(fields) < 3:
                continue
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                yield first, cp, cat
                first = None
                continue
            yield cp, cp, cat


def property_ranges(path, wanted):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, prop = [p.strip() for p in line.split(";")[:2]]
            if prop != wanted:
                continue
            if ".." in cps:
                a, b = cps.split("..")
                yield int(a, 16), int(b, 16)
            else:
                yield int(cps, 16), int(cps, 16)


def merge(ranges):
    out = []
    for a, b in sorted(ranges):
        if out and a <= out[-1][1] + 1:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return out


def main():
    unicode_data, derived, output = sys.argv[1:4]
    assigned = []
    escaped = []
    for a, b, cat in categories(unicode_data):
        assigned.append((a, b))
        if cat in ESCAPED_CATEGORIES:
            escaped.append((a, b))
    # Cn: everything not assigned.
    next_cp = 0
    for a, b in merge(assigned):
        if a > next_cp:
            escaped.append((next_cp, a - 1))
        next_cp = b + 1
    if next_cp <= MAX:
        escaped.append((next_cp, MAX))
    escaped.extend(property_ranges(derived, "Grapheme_Extend"))
    table = merge(escaped)

    lines = [
        "// Generated from the Unicode Character Database; do not edit.",
        "#pragma once",
        "",
        "#include <array>",
        "",
        "namespace quorila::main::unicode {",
        "",
        "struct CodePointRange {",
        "  char32_t first;",
        "  char32_t last;",
        "};",
        "",
        "// Sorted, non-overlapping, non-adjacent ranges.",
        f"inline constexpr std::array<CodePointRange, {len(table)}> kEscapedRanges = {{{{",
    ]
    lines += [f"    {{0x{a:X}, 0x{b:X}}}," for a, b in table]
    lines += ["}};", "", "}  // namespace quorila::main::unicode", ""]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
