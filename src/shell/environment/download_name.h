// Names for downloaded files: the name a server suggests, made safe to use
// as one file name, and a free variant of it when a file of that name is
// already there ("report.pdf", "report (1).pdf", "report (2).pdf", ...).
// A download never replaces a file the user already has.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorila::shell {

// The suggested name as a single file name: only its last path component,
// without control characters, leading spaces, or trailing spaces and dots; a
// name that leaves nothing (or only dots) becomes "download".
std::string safe_download_name(std::string_view suggested);

// The n-th variant of `name` (n > 0): " (n)" before the extension, which
// for the usual compressed archives is the double one (".tar.gz").
std::string numbered_name(std::string_view name, unsigned n);

// The name a download has in the folder while it is on its way: hidden, and
// plainly not the finished file (".report.pdf.part" for "report.pdf"). It
// is renamed to `name` once the download is whole; one left behind by a
// program that was ended meanwhile still says it is unfinished. A name too
// long for that within `max_bytes` loses bytes from its middle (whole
// characters), marked "~"; its start and its end (a variant's number, the
// extension) stay, so the variants of one name keep names of their own.
std::string partial_download_name(std::string_view name, std::size_t max_bytes = 255);

// Offers `claim` the safe name, then its numbered variants in turn, each
// shortened before its extension (by whole characters) to fit in a file
// name's 255 bytes, and
// returns the first one it takes (claim returns true when it has created the
// file, false when one of that name exists). Gives up after `max_tries`.
std::optional<std::string> claim_download_name(std::string_view suggested,
                                               const std::function<bool(const std::string&)>& claim,
                                               unsigned max_tries = 10000);

}  // namespace quorila::shell
