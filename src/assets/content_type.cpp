#include "assets/content_type.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/ascii.h"

namespace quorila::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;
using namespace std::string_view_literals;

// Byte strings below use octal escapes where a hex escape would run into the
// letters that follow: \177 is 0x7F, \375 is 0xFD.

// True when `b` holds the bytes of `sig` at `offset`.
bool has(Bytes b, std::size_t offset, std::string_view sig) {
  // The offset is compared first so that the subtraction cannot wrap. Callers may therefore pass
  // offsets taken from the file itself or far past its end; those simply do not match.
  if (offset > b.size() || b.size() - offset < sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    // The cast matters where char is signed: a signature byte such as 0x89 would otherwise be
    // negative and never equal the unsigned body byte.
    if (b[offset + i] != static_cast<std::uint8_t>(sig[i])) return false;
  }
  return true;
}

// This and the next three helpers do no bounds check; the caller must have made sure that the
// bytes from `at` on exist.
std::uint16_t u16le(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32le(Bytes b, std::size_t at) {
  // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 as an int
  // would reach the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t u32be(Bytes b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
         (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

// The result points into the body and copies nothing, so it is valid only as long as the body is.
std::string_view text(Bytes b, std::size_t at, std::size_t n) {
  return {reinterpret_cast<const char*>(b.data() + at), n};
}

// --- container formats whose type depends on what they hold -----------------

struct Brand {
  std::string_view brand;  // a prefix of the four-character code
  std::string_view type;
};

// ISO base media files start with an "ftyp" box listing brands: the major
// brand, then compatible ones. A specific brand anywhere in the list decides;
// otherwise a generic one does.
constexpr std::array<Brand, 17> kSpecificBrands{{
    {"avif", "image/avif"},
    {"avis", "image/avif"},
    {"heic", "image/heic"},
    {"heix", "image/heic"},
    {"heim", "image/heic"},
    {"heis", "image/heic"},
    {"hevc", "image/heic-sequence"},
    {"hevx", "image/heic-sequence"},
    {"M4A ", "audio/mp4"},
    {"M4B ", "audio/mp4"},
    {"M4P ", "audio/mp4"},
    {"M4V ", "video/mp4"},
    {"qt  ", "video/quicktime"},
    {"3gp", "video/3gpp"},
    {"3gg", "video/3gpp"},
    {"3g2", "video/3gpp2"},
    {"crx ", "image/x-canon-cr3"},
}};
// Consulted only when no brand in the file is in the specific table. No entry in either table is a
// prefix of another, so the order within them does not matter.
constexpr std::array<Brand, 16> kGenericBrands{{
    {"mif1", "image/heif"},
    {"msf1", "image/heif-sequence"},
    {"isom", "video/mp4"},
    {"iso2", "video/mp4"},
    {"iso3", "video/mp4"},
    {"iso4", "video/mp4"},
    {"iso5", "video/mp4"},
    {"iso6", "video/mp4"},
    {"mp41", "video/mp4"},
    {"mp42", "video/mp4"},
    {"mp71", "video/mp4"},
    {"avc1", "video/mp4"},
    {"dash", "video/mp4"},
    {"mmp4", "video/mp4"},
    {"MSNV", "video/mp4"},
    {"f4v ", "video/mp4"},
}};

// Brands are tried in file order, each against the whole table. For a box_end of 24 the positions
// are 8, 16 and 20, which steps over the version at 12. box_end must not exceed the size of the
// body.
template <std::size_t N>
std::optional<std::string> first_brand(Bytes b, std::size_t box_end,
                                       const std::array<Brand, N>& table) {
  // The major brand is at 8, then a version, then compatible brands from 16.
  for (std::size_t at = 8; at + 4 <= box_end; at = (at == 8 ? 16 : at + 4)) {
    const std::string_view brand = text(b, at, 4);
    for (const Brand& e : table) {
      // A prefix test, so that "3gp" covers codes such as "3gp4" and "3gp5".
      if (brand.starts_with(e.brand)) return std::string(e.type);
    }
  }
  return std::nullopt;
}

std::optional<std::string> iso_media(Bytes b) {
  if (b.size() < 12 || !has(b, 4, "ftyp")) return std::nullopt;
  // The declared box length is kept between 12 and the body size. A length of 0 or 1 becomes 12,
  // so only the major brand is read; a length of 32 in a body of 20 bytes becomes 20.
  const std::size_t box_end =
      std::min<std::size_t>(std::max<std::uint32_t>(u32be(b, 0), 12), b.size());
  // The specific table is run over the whole list before the generic one: major brand "mif1" with
  // a compatible "heic" gives image/heic, not image/heif. A box with no known brand still counts
  // as MP4.
  if (auto t = first_brand(b, box_end, kSpecificBrands)) return t;
  if (auto t = first_brand(b, box_end, kGenericBrands)) return t;
  return "video/mp4";
}

// Matroska and WebM share the EBML header; its DocType element (id 42 82)
// names which one it is.
std::string matroska(Bytes b) {
  const std::size_t end = std::min<std::size_t>(b.size(), 64);
  for (std::size_t i = 4; i + 2 < end; ++i) {
    if (b[i] != 0x42 || b[i + 1] != 0x82) continue;
    const std::uint8_t size_byte = b[i + 2];
    std::size_t size_len = 1;
    while (size_len <= 8 && !(size_byte & (0x80 >> (size_len - 1)))) ++size_len;
    // A first byte of 0 marks no length: the element is not read.
    if (size_len <= 8 && has(b, i + 2 + size_len, "webm")) return "video/webm";
    break;
  }
  return "video/x-matroska";
}

// Ogg pages carry a codec header at the start of the first packet.
std::string ogg(Bytes b) {
  // An Ogg page header is 27 bytes plus one byte for each segment, so offset 28 is the first
  // packet of a page with a single segment. Codecs not named here give the general type.
  if (has(b, 28, "\x80theora")) return "video/ogg";
  if (has(b, 28, "\x01vorbis") || has(b, 28, "OpusHead") || has(b, 28, "\177FLAC") ||
      has(b, 28, "Speex   "))
    return "audio/ogg";
  return "application/ogg";
}

// ZIP archives: office documents, e-books, Java and Android packages are all
// ZIP files told apart by the names (and for some, the first entry's text)
// inside. The local headers near the start are read in turn.
std::string zip(Bytes b) {
  constexpr std::size_t kHeader = 30;
  // Bounds the work on large archives: header positions within the first 1 MiB and at most 64
  // entries. When neither yields a telling name, the answer is plain ZIP.
  const std::size_t end = std::min<std::size_t>(b.size(), 1u << 20);
  int entries = 0;
  for (std::size_t at = 0; at + kHeader <= end && entries < 64; ++at) {
    // The search moves byte by byte between headers instead of skipping by the stored size, so the
    // compressed data in between is scanned too.
    if (!has(b, at, "PK\x03\x04")) continue;
    ++entries;
    const std::uint16_t method = u16le(b, at + 8);
    const std::uint32_t stored_size = u32le(b, at + 18);
    const std::size_t name_len = u16le(b, at + 26);
    const std::size_t extra_len = u16le(b, at + 28);
    // A name that runs past the body ends the search; text() below relies on this check.
    if (at + kHeader + name_len > b.size()) break;
    const std::string_view name = text(b, at + kHeader, name_len);

    if (entries == 1 && name == "mimetype" && method == 0) {
      // OpenDocument and EPUB: the first entry, stored, is the type itself.
      const std::size_t data = at + kHeader + name_len + extra_len;
      // The size comes from the file, so it is capped and checked against the body before the text
      // is read. If the check fails, the entry's name is still compared below.
      if (stored_size <= 100 && data + stored_size <= b.size()) {
        const std::string_view type = text(b, data, stored_size);
        if (type.starts_with("application/vnd.oasis.opendocument.") ||
            type == "application/epub+zip")
          return std::string(type);
      }
    }
    // The first entry with a telling name decides, whatever follows it in the archive.
    if (name.starts_with("word/"))
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (name.starts_with("xl/"))
      return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (name.starts_with("ppt/"))
      return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    if (name == "AndroidManifest.xml") return "application/vnd.android.package-archive";
    if (name == "META-INF/MANIFEST.MF") return "application/java-archive";
    // The loop's own ++at supplies the missing one. With a header at 0 and a name of 8 bytes, at
    // becomes 37 and then 38, the first byte after the name.
    at += kHeader + name_len - 1;
  }
  return "application/zip";
}

// Compound documents (the older office file format): the names of the
// streams in the first directory sector tell the application.
std::string compound_document(Bytes b) {
  const std::string fallback = "application/x-ole-storage";
  // Covers the header fields read below, the last of which ends at 0x33.
  if (b.size() < 0x50) return fallback;
  // The sector size as a power of two: 9 gives 512 bytes and 12 gives 4096. Other values are not
  // accepted, which also keeps the shift below in range.
  const std::uint16_t shift = u16le(b, 0x1E);
  if (shift != 9 && shift != 12) return fallback;
  const std::uint32_t first_dir = u32le(b, 0x30);
  // Numbers from here up are reserved markers in the format, not real sectors.
  if (first_dir >= 0xFFFFFFFA) return fallback;
  const std::size_t sector = std::size_t{1} << shift;
  // The header takes up the first sector's worth of the file, hence the + 1: directory sector 1
  // with 512-byte sectors starts at 1024.
  const std::size_t dir = (static_cast<std::size_t>(first_dir) + 1) * sector;
  // Directory entries are 128 bytes each, so a sector holds 4 or 32. A directory that lies past
  // the end of the body skips the loop and gives the fallback.
  for (std::size_t at = dir; at + 128 <= std::min(b.size(), dir + sector); at += 128) {
    const std::size_t len = u16le(b, at + 0x40);
    // The length counts bytes, including the two of the terminator, and the name field has room
    // for 64. Unused entries, with length 0, are passed over.
    if (len < 2 || len > 64) continue;
    std::string name;
    // Names are UTF-16; keeping the low byte of each unit is enough to compare with the ASCII
    // names below. "Workbook" has length 18, and i runs from 0 to 14, which leaves out the
    // terminator.
    for (std::size_t i = 0; i + 2 < len; i += 2) name.push_back(static_cast<char>(b[at + i]));
    if (name == "WordDocument") return "application/msword";
    if (name == "Workbook" || name == "Book") return "application/vnd.ms-excel";
    if (name == "PowerPoint Document") return "application/vnd.ms-powerpoint";
    if (name == "VisioDocument") return "application/vnd.visio";
    if (name.starts_with("__substg1.0_")) return "application/vnd.ms-outlook";
  }
  return fallback;
}

// Windows executables: a DOS header whose e_lfanew field points at "PE\0\0".
std::optional<std::string> portable_executable(Bytes b) {
  if (b.size() < 0x40) return std::nullopt;
  const std::uint32_t pe = u32le(b, 0x3C);
  // The offset may be any 32-bit value, and has() rejects one past the end. The sv suffix keeps
  // the two NULs in the pattern; a plain literal would be cut to "PE".
  if (!has(b, pe, "PE\0\0"sv)) return std::nullopt;
  return "application/vnd.microsoft.portable-executable";
}

std::string elf(Bytes b) {
  if (b.size() < 18) return "application/x-executable";
  // Byte 5 gives the byte order in which the type at 16 must be read: 03 00 in a little-endian
  // file is 3. Position-independent executables carry type 3 as well, so they are reported as
  // shared libraries.
  const bool big_endian = b[5] == 2;
  const unsigned type = big_endian ? (b[16] << 8 | b[17]) : (b[16] | b[17] << 8);
  switch (type) {
    case 1:
      return "application/x-object";
    case 3:
      return "application/x-sharedlib";
    case 4:
      return "application/x-core";
    default:
      return "application/x-executable";
  }
}

// MPEG audio frames and ADTS (AAC) frames both open with a run of sync bits.
std::optional<std::string> audio_frame(Bytes b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  // The mask leaves out the version and checksum bits: 0xF1 and 0xF9 both become 0xF0, while the
  // MP3 byte 0xFB becomes 0xF2 and goes on.
  if ((b[1] & 0xF6) == 0xF0) return "audio/aac";  // 12 sync bits, layer 0
  const unsigned version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
  const unsigned bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3;
  // These values are reserved or not allowed in a frame header, and refusing them cuts down chance
  // matches. FF FB 90 gives version 3, layer 1, bitrate 9 and rate 0, so it passes.
  if (version == 1 || layer == 0 || bitrate == 15 || rate == 3) return std::nullopt;
  return "audio/mpeg";
}

// --- text ---------------------------------------------------------------------

bool is_space(std::uint8_t c) {
  // Vertical tab (0x0B) does not count as a space here.
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Compares `pattern` at `at` ignoring ASCII case.
bool has_ci(Bytes b, std::size_t at, std::string_view pattern) {
  if (at > b.size() || b.size() - at < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (ascii_lower(static_cast<char>(b[at + i])) != ascii_lower(pattern[i])) return false;
  }
  return true;
}

std::optional<std::string> markup(Bytes b) {
  // Leading white space is skipped, but a byte order mark is not, so marked text matches no tag
  // here.
  std::size_t at = 0;
  while (at < b.size() && is_space(b[at])) ++at;
  // Tags that open an HTML document, each followed by a space or ">".
  static constexpr std::array<std::string_view, 17> kHtml{"<!DOCTYPE HTML",
                                                          "<HTML",
                                                          "<HEAD",
                                                          "<SCRIPT",
                                                          "<IFRAME",
                                                          "<H1",
                                                          "<DIV",
                                                          "<FONT",
                                                          "<TABLE",
                                                          "<A",
                                                          "<STYLE",
                                                          "<TITLE",
                                                          "<B",
                                                          "<BODY",
                                                          "<BR",
                                                          "<P",
                                                          "<!--"};
  for (std::string_view tag : kHtml) {
    // A byte must follow the tag, so a body that ends right after "<html" does not match. The test
    // of that byte keeps "<article>" from passing as "<A", and makes the order of the list
    // irrelevant.
    if (has_ci(b, at, tag) && at + tag.size() < b.size()) {
      const std::uint8_t next = b[at + tag.size()];
      if (next == ' ' || next == '>') return "text/html";
    }
  }
  // XML counts as SVG only if "<svg" occurs within 1024 bytes of the declaration, which leaves
  // room for comments and a doctype before it. Unlike the HTML tags, these checks respect case.
  if (has(b, at, "<?xml")) {
    const std::size_t end = std::min<std::size_t>(b.size(), at + 1024);
    for (std::size_t i = at; i + 4 <= end; ++i) {
      if (has(b, i, "<svg")) return "image/svg+xml";
    }
    return "text/xml";
  }
  if (has(b, at, "<svg") && at + 4 < b.size() && (is_space(b[at + 4]) || b[at + 4] == '>'))
    return "image/svg+xml";
  return std::nullopt;
}

// --- the signature table --------------------------------------------------------

struct Signature {
  std::size_t offset;
  // Entries are written with sv so that NUL bytes count: "II*\0"sv has four bytes, where a plain
  // literal would stop after three.
  std::string_view bytes;
  std::string_view type;
};

// Fixed byte strings at fixed offsets. Order matters only where one signature
// is a prefix of another; the longer one comes first.
constexpr std::array kSignatures{
    // images
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "II*\0"sv, "image/tiff"},
    Signature{0, "MM\0*"sv, "image/tiff"},
    Signature{0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{0, "\0\0\2\0"sv, "image/vnd.microsoft.icon"},  // cursor
    Signature{0, "\0\0\0\x0cjP  \r\n\x87\n"sv, "image/jp2"},
    Signature{0, "\0\0\0\x0cJXL \r\n\x87\n"sv, "image/jxl"},
    Signature{0, "\xff\x0a"sv, "image/jxl"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "qoif"sv, "image/qoi"},
    // audio
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/flac"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "#!AMR\n"sv, "audio/amr"},
    // video
    Signature{0, "\0\0\1\xba"sv, "video/mpeg"},
    Signature{0, "\0\0\1\xb3"sv, "video/mpeg"},
    Signature{0, "FLV\x01"sv, "video/x-flv"},
    // fonts
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "ttcf"sv, "font/collection"},
    Signature{0, "true\0"sv, "font/ttf"},
    // archives and compressed data
    Signature{0, "PK\x05\x06"sv, "application/zip"},
    Signature{0, "PK\x07\x08"sv, "application/zip"},
    Signature{0, "\x1f\x8b\x08"sv, "application/gzip"},
    Signature{0, "\x1f\x9d"sv, "application/x-compress"},
    Signature{0, "\3757zXZ\0"sv, "application/x-xz"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1a\x07\x00"sv, "application/vnd.rar"},
    Signature{0, "Rar!\x1a\x07\x01\x00"sv, "application/vnd.rar"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "\x28\xb5\x2f\xfd"sv, "application/zstd"},
    Signature{0, "\x04\x22\x4d\x18"sv, "application/x-lz4"},
    Signature{0, "LZIP"sv, "application/x-lzip"},
    Signature{0, "MSCF\0\0\0\0"sv, "application/vnd.ms-cab-compressed"},
    Signature{0, "!<arch>\ndebian-binary"sv, "application/vnd.debian.binary-package"},
    Signature{0, "!<arch>\n"sv, "application/x-archive"},
    Signature{32769, "CD001"sv, "application/x-iso9660-image"},
    Signature{0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
    // documents
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "%!PS"sv, "application/postscript"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    // executables
    Signature{0, "\xfe\xed\xfa\xce"sv, "application/x-mach-binary"},
    Signature{0, "\xfe\xed\xfa\xcf"sv, "application/x-mach-binary"},
    Signature{0, "\xce\xfa\xed\xfe"sv, "application/x-mach-binary"},
    Signature{0, "\xcf\xfa\xed\xfe"sv, "application/x-mach-binary"},
    Signature{0, "\0asm\x01\0\0\0"sv, "application/wasm"},
    // plain text with a byte order mark
    Signature{0, "\xef\xbb\xbf"sv, "text/plain"},
    Signature{0, "\xfe\xff"sv, "text/plain"},
    Signature{0, "\xff\xfe"sv, "text/plain"},
    // scripts
    Signature{0, "#!"sv, "application/x-sh"},
};

}  // namespace

std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> b) {
  // Formats whose signature needs more than a fixed byte string.
  if (has(b, 0, "PK\x03\x04")) return zip(b);
  if (has(b, 0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) return compound_document(b);
  // The size check is needed because text() makes none. A RIFF file of another form falls through
  // to the later checks.
  if (has(b, 0, "RIFF") && b.size() >= 12) {
    const std::string_view form = text(b, 8, 4);
    if (form == "WEBP") return "image/webp";
    if (form == "WAVE") return "audio/wav";
    if (form == "AVI ") return "video/x-msvideo";
  }
  if (has(b, 0, "BZh") && b.size() >= 4 && b[3] >= '1' && b[3] <= '9') return "application/x-bzip2";
  if (has(b, 0, "FORM") && (has(b, 8, "AIFF") || has(b, 8, "AIFC"))) return "audio/aiff";
  if (has(b, 0, "OggS\0"sv)) return ogg(b);
  if (has(b, 0, "\x1a\x45\xdf\xa3")) return matroska(b);
  // Must come before the signature table: an "ftyp" box of 256 bytes begins 00 00 01 00, which the
  // table lists as an icon.
  if (auto t = iso_media(b)) return t;
  if (has(b, 0, "\177ELF")) return elf(b);
  // A DOS program without the PE header is not settled here and goes on to the later checks.
  if (has(b, 0, "MZ")) {
    if (auto t = portable_executable(b)) return t;
  }
  // For a class file the four bytes are the minor version followed by the major one: 00 00 00 34
  // is 52, hence Java, while 00 00 00 02 means two architectures.
  if (has(b, 0, "\xca\xfe\xba\xbe") && b.size() >= 8) {
    // Shared by universal Mach-O binaries (a small count of architectures
    // follows) and Java class files (a version of 45 or more follows).
    return u32be(b, 4) < 45 ? "application/x-mach-binary" : "application/java-vm";
  }
  // Two letters are a weak signature, so the reserved bytes at 6 must be zero too. 26 bytes is the
  // file header of 14 plus the smallest information header of 12.
  if (has(b, 0, "BM") && b.size() >= 26 && u32le(b, 6) == 0) return "image/bmp";
  if (has(b, 0, "\0\1\0\0"sv) && b.size() >= 12) {
    // The table count guards against other data that starts with the same four bytes: 00 0C gives
    // 12 tables and passes, while 0 or 256 does not.
    const unsigned tables = b[4] << 8 | b[5];
    if (tables > 0 && tables < 256) return "font/ttf";
  }
  if (auto t = markup(b)) return t;
  // 0x47 is also the letter G, with which GIF files begin, so four sync bytes are required, at 0,
  // 188, 376 and 564.
  if (b.size() > 3 * 188 && b[0] == 0x47 && b[188] == 0x47 && b[2 * 188] == 0x47 &&
      b[3 * 188] == 0x47)
    return "video/mp2t";  // transport stream: a sync byte every 188 bytes
  for (const Signature& s : kSignatures) {
    if (has(b, s.offset, s.bytes)) return std::string(s.type);
  }
  // Comes after the table because the UTF-16 mark FF FE also looks like frame sync: the text FF FE
  // 41 00 would pass as audio/mpeg if tried here first.
  if (auto t = audio_frame(b)) return t;
  return std::nullopt;
}

std::string content_type_for(std::string_view name, std::span<const std::uint8_t> body) {
  const std::size_t dot = name.rfind('.');
  // Without a dot the whole name serves as the suffix, so a file called just "html" matches. Only
  // the last dot counts: "a.tar.gz" gives "gz".
  const std::string_view suffix = dot == std::string_view::npos ? name : name.substr(dot + 1);

  struct Entry {
    std::string_view suffix;
    std::string_view type;
  };
  // These suffixes win over the content: a body with a PNG signature under a name ending in ".txt"
  // is still text/plain.
  static constexpr std::array<Entry, 12> kBySuffix{{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Entry& e : kBySuffix) {
    if (equals_ignoring_ascii_case(suffix, e.suffix)) return std::string(e.type);
  }

  // Sniffing says text/plain only for a byte order mark, and that is set aside so that the
  // suffixes below, and then the default, decide.
  if (auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") return *sniffed;

  // Used only when the bytes gave no better answer: a ".bin" body that holds a PNG image has
  // already been returned as image/png.
  static constexpr std::array<Entry, 4> kFallback{{
      {"bin", "application/octet-stream"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
  }};
  for (const Entry& e : kFallback) {
    if (equals_ignoring_ascii_case(suffix, e.suffix)) return std::string(e.type);
  }
  // Also the answer for an empty body whose suffix is in neither list, and for marked text under
  // an unknown suffix.
  return "text/html";
}

}  // namespace quorila::assets
