#include "assets/content_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorila::assets {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// `head` at offset 0, `tail` at `offset`, zeros between and up to `size`.
std::string at(std::string_view head, std::size_t offset, std::string_view tail,
               std::size_t size = 0) {
  std::string s(head);
  if (s.size() < offset) s.resize(offset, '\0');
  s.replace(offset, tail.size(), tail);
  if (s.size() < size) s.resize(size, '\0');
  return s;
}

// A ZIP local file header for `name`, stored (method 0) with `data`.
std::string zip_entry(std::string_view name, std::string_view data = "", std::uint16_t flags = 0) {
  std::string h = "PK\x03\x04"s;
  auto u16 = [&](unsigned v) {
    h.push_back(static_cast<char>(v & 0xFF));
    h.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(20);     // version needed
  u16(flags);  // flags
  u16(0);      // method: stored
  u16(0);      // time
  u16(0);      // date
  u32(0);      // crc
  u32(static_cast<std::uint32_t>(data.size()));
  u32(static_cast<std::uint32_t>(data.size()));
  u16(static_cast<unsigned>(name.size()));
  u16(0);  // extra
  return h + std::string(name) + std::string(data);
}

// A compound document whose first directory sector (sector 0, 512-byte
// sectors) holds the root entry and one stream named `stream`.
std::string compound(std::string_view stream) {
  std::string s = at("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, 0x1E, "\x09\x00"sv, 1024);
  s.replace(0x30, 4, "\0\0\0\0"sv);  // first directory sector: 0
  auto entry = [&](std::size_t index, std::string_view name) {
    const std::size_t base = 512 + index * 128;
    for (std::size_t i = 0; i < name.size(); ++i) s[base + 2 * i] = name[i];
    s[base + 0x40] = static_cast<char>((name.size() + 1) * 2);
  };
  entry(0, "Root Entry");
  entry(1, stream);
  return s;
}

std::string elf(char data, std::uint16_t type) {
  std::string s = at("\177ELF\x02"sv, 5, std::string(1, data), 64);
  s[data == 2 ? 17 : 16] = static_cast<char>(type);
  return s;
}

std::string iso(std::string_view major, std::string_view compatible = "") {
  std::string box = "ftyp" + std::string(major) + "\0\0\0\0"s + std::string(compatible);
  const std::size_t size = box.size() + 4;
  return std::string{'\0', '\0', '\0', static_cast<char>(size)} + box;
}

TEST(ContentType, SniffsSignatures) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> type;
  };
  const std::string pe =
      at("MZ"sv, 0x3C, "\x80\0\0\0"sv) + std::string(0x80 - 0x40, '\0') + "PE\0\0"s;
  const std::string ts = [] {
    std::string s(4 * 188, 'x');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i) * 188] = 0x47;
    return s;
  }();
  const Case cases[] = {
      // images
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"gif 87", "GIF87a\x01\0"s, "image/gif"},
      {"gif 89", "GIF89a\x01\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"bmp", at("BM\x36\0\0\0"sv, 6, "\0\0\0\0\x36\0\0\0"sv, 32), "image/bmp"},
      {"BM text is not a bitmap", "BMW and other cars, 30 bytes."s, std::nullopt},
      {"ico", "\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
      {"tiff le", "II*\0\x08\0\0\0"s, "image/tiff"},
      {"tiff be", "MM\0*\0\0\0\x08"s, "image/tiff"},
      {"avif", iso("avif", "mif1miaf"), "image/avif"},
      {"avif as compatible brand", iso("mif1", "avifmiaf"), "image/avif"},
      {"heic", iso("heic", "mif1heic"), "image/heic"},
      {"heif", iso("mif1", "miaf"), "image/heif"},
      {"jpeg xl", "\0\0\0\x0cJXL \r\n\x87\n"s, "image/jxl"},
      {"photoshop", "8BPS\0\1"s, "image/vnd.adobe.photoshop"},
      // audio
      {"mp3 with tag", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"mp3 frame", "\xff\xfb\x90\x64\0\0"s, "audio/mpeg"},
      {"aac adts", "\xff\xf1\x50\x80\0\x1f\xfc"s, "audio/aac"},
      {"bad frame header", "\xff\xfb\xf0\x64"s, std::nullopt},
      {"flac", "fLaC\0\0\0\x22"s, "audio/flac"},
      {"ogg vorbis", at("OggS\0\x02"sv, 28, "\x01vorbis"sv), "audio/ogg"},
      {"ogg opus", at("OggS\0\x02"sv, 28, "OpusHead"sv), "audio/ogg"},
      {"ogg theora", at("OggS\0\x02"sv, 28, "\x80theora"sv), "video/ogg"},
      {"wav", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
      {"aiff",
       "FORM\0\0\0\x20"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"m4a", iso("M4A ", "M4A mp42isom"), "audio/mp4"},
      {"midi", "MThd\0\0\0\x06"s, "audio/midi"},
      {"amr, not a script", "#!AMR\n\x3c"s, "audio/amr"},
      // video
      {"mp4", iso("isom", "isomiso2avc1mp41"), "video/mp4"},
      {"mp4 major mp42", iso("mp42", "mp42mp41"), "video/mp4"},
      {"quicktime", iso("qt  ", "qt  "), "video/quicktime"},
      {"3gp", iso("3gp4", "3gp4isom"), "video/3gpp"},
      {"webm", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska", "\x1a\x45\xdf\xa3\xa3\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska"},
      {"avi",
       "RIFF\x24\0\0\0"
       "AVI LIST"s,
       "video/x-msvideo"},
      {"mpeg program stream", "\0\0\1\xba\x44\0"s, "video/mpeg"},
      {"mpeg transport stream", ts, "video/mp2t"},
      {"flv", "FLV\x01\x05\0\0\0\x09"s, "video/x-flv"},
      // fonts
      {"woff", "wOFF\0\1\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},
      {"ttf", "\0\1\0\0\0\x0e\0\x80\0\3\0\x60"s, "font/ttf"},
      {"otf", "OTTO\0\x0b\0\x80"s, "font/otf"},
      {"font collection", "ttcf\0\1\0\0"s, "font/collection"},
      // archives and compressed data
      {"zip", zip_entry("readme.txt", "hello"), "application/zip"},
      {"empty zip", "PK\x05\x06"s + std::string(18, '\0'), "application/zip"},
      {"gzip", "\x1f\x8b\x08\0\0\0\0\0"s, "application/gzip"},
      {"bzip2", "BZh91AY&SY"s, "application/x-bzip2"},
      {"xz", "\3757zXZ\0\0\x04"s, "application/x-xz"},
      {"7z", "7z\xbc\xaf\x27\x1c\0\x04"s, "application/x-7z-compressed"},
      {"rar 4", "Rar!\x1a\x07\0\xcf"s, "application/vnd.rar"},
      {"rar 5", "Rar!\x1a\x07\x01\0"s, "application/vnd.rar"},
      {"tar",
       at("file.txt"sv, 257,
          "ustar\0"
          "00"sv,
          512),
       "application/x-tar"},
      {"zstd", "\x28\xb5\x2f\xfd\x04\0"s, "application/zstd"},
      {"debian package", "!<arch>\ndebian-binary   "s, "application/vnd.debian.binary-package"},
      {"sqlite", "SQLite format 3\0\x10\0"s, "application/vnd.sqlite3"},
      // office documents
      {"docx", zip_entry("[Content_Types].xml", "<Types/>") + zip_entry("word/document.xml"),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx",
       zip_entry("[Content_Types].xml", "<Types/>") + zip_entry("_rels/.rels", "<R/>") +
           zip_entry("xl/workbook.xml"),
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx, sizes in a trailing descriptor",
       zip_entry("[Content_Types].xml", "", 0x08) + "deflated bytes" + zip_entry("ppt/p.xml"),
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"opendocument text",
       zip_entry("mimetype", "application/vnd.oasis.opendocument.text") + zip_entry("content.xml"),
       "application/vnd.oasis.opendocument.text"},
      {"epub", zip_entry("mimetype", "application/epub+zip"), "application/epub+zip"},
      {"mimetype entry of another kind", zip_entry("mimetype", "text/html"), "application/zip"},
      {"jar", zip_entry("META-INF/") + zip_entry("META-INF/MANIFEST.MF", "Manifest-Version: 1.0"),
       "application/java-archive"},
      {"apk", zip_entry("AndroidManifest.xml", "x"), "application/vnd.android.package-archive"},
      {"doc", compound("WordDocument"), "application/msword"},
      {"xls", compound("Workbook"), "application/vnd.ms-excel"},
      {"ppt", compound("PowerPoint Document"), "application/vnd.ms-powerpoint"},
      {"other compound document", compound("Contents"), "application/x-ole-storage"},
      {"compound header alone", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"s, "application/x-ole-storage"},
      {"pdf", "%PDF-1.7\n"s, "application/pdf"},
      {"rtf", "{\\rtf1\\ansi"s, "application/rtf"},
      {"postscript", "%!PS-Adobe-3.0\n"s, "application/postscript"},
      // executables
      {"windows executable", pe, "application/vnd.microsoft.portable-executable"},
      {"MZ without a PE header", at("MZ"sv, 0x3C, "\x40\0\0\0"sv, 0x80), std::nullopt},
      {"elf executable", elf(1, 2), "application/x-executable"},
      {"elf shared object", elf(1, 3), "application/x-sharedlib"},
      {"elf object, big-endian", elf(2, 1), "application/x-object"},
      {"mach-o 64", "\xcf\xfa\xed\xfe\x07\0\0\x01"s, "application/x-mach-binary"},
      {"mach-o universal", "\xca\xfe\xba\xbe\0\0\0\x02"s, "application/x-mach-binary"},
      {"java class", "\xca\xfe\xba\xbe\0\0\0\x34"s, "application/java-vm"},
      {"wasm", "\0asm\x01\0\0\0\x01"s, "application/wasm"},
      // text
      {"doctype", "<!DOCTYPE html>"s, "text/html"},
      {"doctype, any case, after whitespace", " \t\r\n\x0c<!doctype HTML>"s, "text/html"},
      {"html tag", "<HtMl lang=en>"s, "text/html"},
      {"head", "<head>"s, "text/html"},
      {"script", "<script>x()</script>"s, "text/html"},
      {"body", "<BODY>"s, "text/html"},
      {"comment", "<!-- note -->"s, "text/html"},
      {"paragraph", "<p>hi"s, "text/html"},
      {"tag name goes on", "<htmlx>"s, std::nullopt},
      {"tag at the very end", "<html"s, std::nullopt},
      {"tag not at the start", "hello <html>"s, std::nullopt},
      {"a closing bracket alone", "> quoted"s, std::nullopt},
      {"xml", "<?xml version=\"1.0\"?><r/>"s, "text/xml"},
      {"svg with declaration", "<?xml version=\"1.0\"?>\n<svg xmlns=\"\"/>"s, "image/svg+xml"},
      {"svg", "<svg viewBox=\"0 0 1 1\"/>"s, "image/svg+xml"},
      {"shell script", "#!/bin/sh\necho hi\n"s, "application/x-sh"},
      {"utf-8 bom", "\xef\xbb\xbfhello"s, "text/plain"},
      {"utf-16 bom", "\xff\xfeh\0"s, "text/plain"},
      // nothing known
      {"empty", ""s, std::nullopt},
      {"plain words", "just some words"s, std::nullopt},
      {"json", "{\"a\": 1}"s, std::nullopt},
      {"short prefix of png", "\x89PN"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_content_type(bytes(c.body)), c.type);
  }
}

// Every fixed signature, at its exact offset: found with bytes after it and
// with nothing after it; not found when its last byte is missing or
// different, or when it sits one byte later (or earlier). The filler ('x')
// starts no signature.
TEST(ContentType, EachSignatureAtItsExactOffset) {
  struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
  };
  const Signature signatures[] = {
      {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
      {0, "\xff\xd8\xff"sv, "image/jpeg"},
      {0, "GIF87a"sv, "image/gif"},
      {0, "GIF89a"sv, "image/gif"},
      {0, "II*\0"sv, "image/tiff"},
      {0, "MM\0*"sv, "image/tiff"},
      {0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
      {0, "\0\0\2\0"sv, "image/vnd.microsoft.icon"},
      {0, "\0\0\0\x0cjP  \r\n\x87\n"sv, "image/jp2"},
      {0, "\0\0\0\x0cJXL \r\n\x87\n"sv, "image/jxl"},
      {0, "\xff\x0a"sv, "image/jxl"},
      {0, "8BPS"sv, "image/vnd.adobe.photoshop"},
      {0, "qoif"sv, "image/qoi"},
      {0, "ID3"sv, "audio/mpeg"},
      {0, "fLaC"sv, "audio/flac"},
      {0, "MThd"sv, "audio/midi"},
      {0, "#!AMR\n"sv, "audio/amr"},
      {0, "\0\0\1\xba"sv, "video/mpeg"},
      {0, "\0\0\1\xb3"sv, "video/mpeg"},
      {0, "FLV\x01"sv, "video/x-flv"},
      {0, "wOFF"sv, "font/woff"},
      {0, "wOF2"sv, "font/woff2"},
      {0, "OTTO"sv, "font/otf"},
      {0, "ttcf"sv, "font/collection"},
      {0, "true\0"sv, "font/ttf"},
      {0, "PK\x05\x06"sv, "application/zip"},
      {0, "PK\x07\x08"sv, "application/zip"},
      {0, "\x1f\x8b\x08"sv, "application/gzip"},
      {0, "\x1f\x9d"sv, "application/x-compress"},
      {0, "\3757zXZ\0"sv, "application/x-xz"},
      {0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
      {0, "Rar!\x1a\x07\x00"sv, "application/vnd.rar"},
      {0, "Rar!\x1a\x07\x01\x00"sv, "application/vnd.rar"},
      {257, "ustar"sv, "application/x-tar"},
      {0, "\x28\xb5\x2f\xfd"sv, "application/zstd"},
      {0, "\x04\x22\x4d\x18"sv, "application/x-lz4"},
      {0, "LZIP"sv, "application/x-lzip"},
      {0, "MSCF\0\0\0\0"sv, "application/vnd.ms-cab-compressed"},
      {0, "!<arch>\ndebian-binary"sv, "application/vnd.debian.binary-package"},
      {0, "!<arch>\n"sv, "application/x-archive"},
      {32769, "CD001"sv, "application/x-iso9660-image"},
      {0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
      {0, "%PDF-"sv, "application/pdf"},
      {0, "%!PS"sv, "application/postscript"},
      {0, "{\\rtf"sv, "application/rtf"},
      {0, "\xfe\xed\xfa\xce"sv, "application/x-mach-binary"},
      {0, "\xfe\xed\xfa\xcf"sv, "application/x-mach-binary"},
      {0, "\xce\xfa\xed\xfe"sv, "application/x-mach-binary"},
      {0, "\xcf\xfa\xed\xfe"sv, "application/x-mach-binary"},
      {0, "\0asm\x01\0\0\0"sv, "application/wasm"},
      {0, "\xef\xbb\xbf"sv, "text/plain"},
      {0, "\xfe\xff"sv, "text/plain"},
      {0, "\xff\xfe"sv, "text/plain"},
      {0, "#!"sv, "application/x-sh"},
  };
  const std::string tail(16, 'x');
  for (const Signature& sig : signatures) {
    SCOPED_TRACE(std::string(sig.type) + " at " + std::to_string(sig.offset));
    const std::string before(sig.offset, 'x');
    const std::string_view most = sig.bytes.substr(0, sig.bytes.size() - 1);
    const std::string wrong_last(1, static_cast<char>(sig.bytes.back() ^ 0x20));
    EXPECT_EQ(sniff_content_type(bytes(before + std::string(sig.bytes) + tail)), sig.type);
    EXPECT_EQ(sniff_content_type(bytes(before + std::string(sig.bytes))), sig.type);
    EXPECT_NE(sniff_content_type(bytes(before + std::string(most))), sig.type);
    EXPECT_NE(sniff_content_type(bytes(before + std::string(most) + wrong_last + tail)), sig.type);
    EXPECT_NE(sniff_content_type(bytes(before + "x" + std::string(sig.bytes) + tail)), sig.type);
    if (sig.offset > 0) {
      EXPECT_NE(sniff_content_type(bytes(before.substr(1) + std::string(sig.bytes) + tail)),
                sig.type);
    }
  }
}

// The formats read past a fixed signature, each at the edges of what it
// reads: sizes, offsets and ranges one byte either side.
TEST(ContentType, ProbesAtTheirEdges) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> type;
  };
  const auto ts = [](std::size_t size, std::size_t shift) {
    std::string s(size, 'x');
    for (std::size_t i = 0; i < 4; ++i) s[i * 188 + (i == 3 ? shift : 0)] = 0x47;
    return s;
  };
  // An EBML header whose DocType element (42 82) is at `at`, with a size
  // field of `size_bytes` bytes before "webm".
  const auto ebml = [](std::size_t where, std::string_view size_field) {
    std::string s = at("\x1a\x45\xdf\xa3"sv, where, "\x42\x82"s + std::string(size_field) + "webm");
    for (std::size_t i = 4; i < where; ++i) s[i] = 'x';
    return s + "xxxx";
  };
  const auto pe_at = [](std::uint8_t e_lfanew, std::size_t pe, std::size_t size) {
    std::string s = at("MZ"sv, 0x3C, std::string(1, static_cast<char>(e_lfanew)) + "\0\0\0"s, size);
    s.replace(pe, 4, "PE\0\0"sv);
    return s;
  };
  const auto bitmap = [](std::size_t size) { return at("BM"sv, 6, "\0\0\0\0"sv, size); };
  const auto truetype = [](unsigned tables, std::size_t size) {
    std::string s =
        at("\0\1\0\0"s, 4,
           std::string{static_cast<char>(tables >> 8), static_cast<char>(tables & 0xFF)});
    s.resize(size, 'x');
    return s;
  };
  const Case cases[] = {
      // RIFF: the form at 8, twelve bytes in all
      {"webp, twelve bytes", "RIFF\0\0\0\0WEBP"s, "image/webp"},
      {"RIFF form one byte later", "RIFF\0\0\0\0xWEBP"s, std::nullopt},
      {"RIFF form cut short", "RIFF\0\0\0\0WEB"s, std::nullopt},
      // bzip2: "BZh" and a block size from 1 to 9
      {"bzip2, block size 1", "BZh1"s, "application/x-bzip2"},
      {"bzip2, block size 9", "BZh9"s, "application/x-bzip2"},
      {"bzip2, block size 0", "BZh0xxxx"s, std::nullopt},
      {"bzip2, block size past 9", "BZh:xxxx"s, std::nullopt},
      {"bzip2 without a block size", "BZh"s, std::nullopt},
      // AIFF: the form type at 8
      {"aiff-c", "FORM\0\0\0\0AIFC"s, "audio/aiff"},
      {"aiff form one byte later", "FORM\0\0\0\0xAIFF"s, std::nullopt},
      // Ogg: the capture pattern with version 0, the codec at 28
      {"ogg flac", at("OggS\0"sv, 28, "\177FLAC"sv), "audio/ogg"},
      {"ogg speex", at("OggS\0"sv, 28, "Speex   "sv), "audio/ogg"},
      {"ogg, \"Speex\" with two blanks", at("OggS\0"sv, 28, "Speex  x"sv), "application/ogg"},
      {"ogg theora one byte later", at("OggS\0"sv, 29, "\x80theora"sv), "application/ogg"},
      {"ogg vorbis one byte earlier", at("OggS\0"sv, 27, "\x01vorbis"sv), "application/ogg"},
      {"ogg of version 1", at("OggS\1"sv, 28, "\x01vorbis"sv), std::nullopt},
      // Matroska: the DocType element from byte 4 to the 64th byte
      {"webm, DocType at 4", ebml(4, "\x84"), "video/webm"},
      {"webm, DocType's size in two bytes", ebml(4, "\x40\x04"), "video/webm"},
      {"webm, DocType's size in eight bytes", ebml(4, "\x01\0\0\0\0\0\0\x04"sv), "video/webm"},
      // a first byte of 0 marks no length of one to eight bytes: no size, no "webm" after it
      {"DocType's size without a length mark", ebml(4, "\0\0\0\0\0\0\0\0"sv), "video/x-matroska"},
      {"DocType's size without a length mark, \"webm\" a byte later",
       ebml(4, "\0\0\0\0\0\0\0\0\x04"sv), "video/x-matroska"},
      {"webm, DocType's id at 61", ebml(61, "\x84"), "video/webm"},
      {"DocType's id at 62 is not read", ebml(62, "\x84"), "video/x-matroska"},
      {"only the first DocType counts", "\x1a\x45\xdf\xa3\x42\x82\x88matroska\x42\x82\x84webm"s,
       "video/x-matroska"},
      // ISO media: brands at 8 and from 16, up to the box's end
      {"brand in the version field",
       std::string("\0\0\0\x14"
                   "ftypisomavifmp41"s),
       "video/mp4"},
      {"brand ending at the box's end", iso("isom", "mp41avif"), "image/avif"},
      {"brand past the box's end",
       std::string("\0\0\0\x18"
                   "ftypisom\0\0\0\0mp41xxxxavif"s),
       "video/mp4"},
      {"box size below twelve reads the major brand",
       std::string("\0\0\0\x01"
                   "ftypheic"s),
       "image/heic"},
      {"ftyp in eleven bytes",
       std::string("\0\0\0\x0b"
                   "ftypqt "s),
       std::nullopt},
      {"ftyp one byte later",
       std::string("\0\0\0\x14x"
                   "ftypheic\0\0\0\0"s),
       std::nullopt},
      // ELF: the type at 16, in the byte order of byte 5
      {"elf core", elf(1, 4), "application/x-core"},
      {"elf, eighteen bytes", elf(1, 3).substr(0, 18), "application/x-sharedlib"},
      {"elf, seventeen bytes", elf(1, 3).substr(0, 17), "application/x-executable"},
      {"elf big-endian shared object", elf(2, 3), "application/x-sharedlib"},
      // PE: "PE\0\0" where e_lfanew (at 0x3C) points
      {"PE header at 0x40", pe_at(0x40, 0x40, 0x44),
       "application/vnd.microsoft.portable-executable"},
      {"PE header before e_lfanew, 64 bytes", pe_at(0x38, 0x38, 0x40),
       "application/vnd.microsoft.portable-executable"},
      {"e_lfanew one byte short", pe_at(0x3F, 0x40, 0x44), std::nullopt},
      {"e_lfanew one byte past", pe_at(0x41, 0x40, 0x48), std::nullopt},
      {"MZ in 63 bytes", pe_at(0x38, 0x38, 0x40).substr(0, 0x3F), std::nullopt},
      // CA FE BA BE: a count of architectures below 45, a class version from 45
      {"mach-o universal, 44 architectures", "\xca\xfe\xba\xbe\0\0\0\x2c"s,
       "application/x-mach-binary"},
      {"java class, version 45", "\xca\xfe\xba\xbe\0\0\0\x2d"s, "application/java-vm"},
      {"CA FE BA BE, then the top bit of four bytes", "\xca\xfe\xba\xbe\x80\0\0\0"s,
       "application/java-vm"},
      {"CA FE BA BE in seven bytes", "\xca\xfe\xba\xbe\0\0\0"s, std::nullopt},
      // BMP: 26 bytes at least, the reserved field at 6 zero
      {"bmp, 26 bytes", bitmap(26), "image/bmp"},
      {"bmp, 25 bytes", bitmap(25), std::nullopt},
      {"bmp with a reserved byte set", at("BM"sv, 9, "\x01"sv, 26), std::nullopt},
      {"bmp with the reserved field's top bit set", at("BM"sv, 9, "\x80"sv, 26), std::nullopt},
      // TrueType: 12 bytes at least, 1 to 255 tables
      {"ttf, one table", truetype(1, 12), "font/ttf"},
      {"ttf, 255 tables", truetype(255, 12), "font/ttf"},
      {"ttf, no table", truetype(0, 12), std::nullopt},
      {"ttf, 256 tables", truetype(256, 12), std::nullopt},
      {"ttf in eleven bytes", truetype(1, 11), std::nullopt},
      // transport stream: a sync byte every 188 bytes, four of them
      {"transport stream, 565 bytes", ts(3 * 188 + 1, 0), "video/mp2t"},
      {"transport stream cut at the fourth sync byte", ts(3 * 188 + 1, 0).substr(0, 3 * 188),
       std::nullopt},
      {"fourth sync byte one late", ts(3 * 188 + 2, 1), std::nullopt},
      // MPEG and ADTS frame headers
      {"adts, MPEG-2", "\xff\xf9\x50\x80"s, "audio/aac"},
      {"mp3 frame, highest bit rate and rate", "\xff\xfb\xe8\x64"s, "audio/mpeg"},
      {"frame of the reserved version", "\xff\xeb\x90\x64"s, std::nullopt},
      {"frame of the reserved layer", "\xff\xe1\x90\x64"s, std::nullopt},
      {"frame of the reserved rate", "\xff\xfb\x9c\x64"s, std::nullopt},
      {"frame in three bytes", "\xff\xfb\x90"s, std::nullopt},
      {"a sync bit missing", "\xff\xdb\x90\x64"s, std::nullopt},
      // markup
      {"svg at the end of the first kilobyte",
       "<?xml?>" + std::string(1024 - 7 - 4, ' ') + "<svg/>", "image/svg+xml"},
      {"svg past the first kilobyte", "<?xml?>" + std::string(1024 - 7 - 3, ' ') + "<svg/>",
       "text/xml"},
      {"svg then a space", "<svg "s, "image/svg+xml"},
      {"svg, nothing after", "<svg"s, std::nullopt},
      {"svg-like name", "<svgx>"s, std::nullopt},
      {"iframe", "<iframe src=x>"s, "text/html"},
      {"h1", "<h1>"s, "text/html"},
      {"div", "<DIV>"s, "text/html"},
      {"font", "<font face=x>"s, "text/html"},
      {"table", "<table>"s, "text/html"},
      {"anchor", "<a href=x>"s, "text/html"},
      {"style", "<style>"s, "text/html"},
      {"title", "<title>"s, "text/html"},
      {"bold", "<b>"s, "text/html"},
      {"line break", "<br>"s, "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_content_type(bytes(c.body)), c.type);
  }
}

// ZIP archives: what is read of the entries, up to where reading stops.
TEST(ContentType, ZipEntriesAtTheirEdges) {
  const std::string docx =
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  const std::string odt_type = "application/vnd.oasis.opendocument.text";
  const auto padded_type = [&](std::size_t size) {
    return odt_type + std::string(size - odt_type.size(), 'x');
  };
  // `count` entries before "word/document.xml".
  const auto after_entries = [](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += zip_entry("f" + std::to_string(i), "data");
    return s + zip_entry("word/document.xml");
  };
  // "word/document.xml"'s header at `at` behind a first entry of filler.
  const auto word_at = [](std::size_t at) {
    const std::string first = zip_entry("a");
    return first + std::string(at - first.size(), 'x') + zip_entry("word/document.xml");
  };
  std::string deflated_mimetype = zip_entry("mimetype", odt_type);
  deflated_mimetype[8] = 8;
  std::string bzip2_mimetype = deflated_mimetype;
  bzip2_mimetype[8] = 12;
  // Lengths above 255 need both bytes of their field: an extra field of 256
  // bytes between "mimetype" and the type, a name of 300 bytes.
  std::string extra_mimetype = zip_entry("mimetype", odt_type);
  extra_mimetype[28] = 0;
  extra_mimetype[29] = 1;
  extra_mimetype.insert(30 + 8, std::string(256, 'e'));
  struct Case {
    const char* what;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"mimetype of 100 bytes", zip_entry("mimetype", padded_type(100)), padded_type(100)},
      {"mimetype of 101 bytes", zip_entry("mimetype", padded_type(101)), "application/zip"},
      {"mimetype cut short",
       zip_entry("mimetype", odt_type).substr(0, 30 + 8 + odt_type.size() - 1), "application/zip"},
      {"mimetype deflated", deflated_mimetype, "application/zip"},
      {"mimetype compressed with bzip2", bzip2_mimetype, "application/zip"},
      {"mimetype behind an extra field of 256 bytes", extra_mimetype, odt_type},
      {"name of 300 bytes", zip_entry("word/" + std::string(295, 'x')), docx},
      {"mimetype as the second entry", zip_entry("a") + zip_entry("mimetype", odt_type),
       "application/zip"},
      {"next header right after a name", zip_entry("a") + zip_entry("word/document.xml"), docx},
      {"name cut short", zip_entry("word/document.xml").substr(0, 30 + 4), "application/zip"},
      {"name ending at the end", zip_entry("word/"), docx},
      {"64th entry", after_entries(63), docx},
      {"65th entry", after_entries(64), "application/zip"},
      {"header ending at 1 MiB", word_at((1u << 20) - 30), docx},
      {"header ending past 1 MiB", word_at((1u << 20) - 29), "application/zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_content_type(bytes(c.body)), c.type);
  }
}

// Compound documents: the directory sector the header names, its entries up
// to the sector's end, names of 1 to 31 characters.
TEST(ContentType, CompoundDocumentDirectory) {
  // A document with sectors of 1 << `shift` bytes whose directory starts at
  // sector `first_dir` and holds `stream` as entry `index`.
  const auto document = [](std::string_view stream, unsigned shift, std::uint32_t first_dir,
                           std::size_t index) {
    const std::size_t sector = std::size_t{1} << shift;
    const std::size_t dir = (first_dir + 1) * sector;
    std::string s = at("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, 0x1E,
                       std::string{static_cast<char>(shift), '\0'}, dir + 2 * sector);
    for (int i = 0; i < 4; ++i) s[0x30 + i] = static_cast<char>((first_dir >> (8 * i)) & 0xFF);
    const std::size_t base = dir + index * 128;
    for (std::size_t i = 0; i < stream.size(); ++i) s[base + 2 * i] = stream[i];
    s[base + 0x40] = static_cast<char>((stream.size() + 1) * 2);
    return s;
  };
  const std::string fallback = "application/x-ole-storage";
  const std::string name31 = "__substg1.0_" + std::string(19, 'y');
  const std::string name32 = "__substg1.0_" + std::string(20, 'y');
  struct Case {
    const char* what;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"4096-byte sectors", document("WordDocument", 12, 0, 1), "application/msword"},
      {"1024-byte sectors are not read", document("WordDocument", 10, 0, 1), fallback},
      {"directory at sector 1", document("Book", 9, 1, 1), "application/vnd.ms-excel"},
      {"last entry of the sector", document("VisioDocument", 9, 0, 3), "application/vnd.visio"},
      {"entry in the next sector", document("VisioDocument", 9, 0, 4), fallback},
      {"name of 31 characters", document(name31, 9, 0, 1), "application/vnd.ms-outlook"},
      {"name of 32 characters", document(name32, 9, 0, 1), fallback},
      {"message stream prefix without its last underscore", document("__substg1.0x", 9, 0, 1),
       fallback},
      // (read under the sanitizers: no byte past the end is read)
      {"header cut before the directory's sector number",
       document("WordDocument", 9, 0, 1).substr(0, 0x33), fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_content_type(bytes(c.body)), c.type);
  }
}

// Every brand of an "ftyp" box: each specific brand decides from any place
// in the list; a generic one only when no specific brand is there.
TEST(ContentType, MediaFileBrands) {
  struct Brand {
    std::string_view brand;
    std::string_view type;
  };
  const Brand specific[] = {
      {"avif", "image/avif"},          {"avis", "image/avif"},          {"heic", "image/heic"},
      {"heix", "image/heic"},          {"heim", "image/heic"},          {"heis", "image/heic"},
      {"hevc", "image/heic-sequence"}, {"hevx", "image/heic-sequence"}, {"M4A ", "audio/mp4"},
      {"M4B ", "audio/mp4"},           {"M4P ", "audio/mp4"},           {"M4V ", "video/mp4"},
      {"qt  ", "video/quicktime"},     {"3gp6", "video/3gpp"},          {"3gg6", "video/3gpp"},
      {"3g2a", "video/3gpp2"},         {"crx ", "image/x-canon-cr3"},
  };
  const Brand generic[] = {
      {"mif1", "image/heif"}, {"msf1", "image/heif-sequence"}, {"isom", "video/mp4"},
      {"iso2", "video/mp4"},  {"iso3", "video/mp4"},           {"iso4", "video/mp4"},
      {"iso5", "video/mp4"},  {"iso6", "video/mp4"},           {"mp41", "video/mp4"},
      {"mp42", "video/mp4"},  {"mp71", "video/mp4"},           {"avc1", "video/mp4"},
      {"dash", "video/mp4"},  {"mmp4", "video/mp4"},           {"MSNV", "video/mp4"},
      {"f4v ", "video/mp4"},
  };
  for (const Brand& b : specific) {
    SCOPED_TRACE(b.brand);
    EXPECT_EQ(sniff_content_type(bytes(iso(b.brand))), b.type);
    EXPECT_EQ(sniff_content_type(bytes(iso("msf1", "xxxx" + std::string(b.brand)))), b.type);
  }
  for (const Brand& b : generic) {
    SCOPED_TRACE(b.brand);
    EXPECT_EQ(sniff_content_type(bytes(iso(b.brand))), b.type);
    EXPECT_EQ(sniff_content_type(bytes(iso("xxxx", "yyyy" + std::string(b.brand)))), b.type);
  }
  // Only the first three characters of the 3GPP brands are compared.
  EXPECT_EQ(sniff_content_type(bytes(iso("3gpx"))), "video/3gpp");
  EXPECT_EQ(sniff_content_type(bytes(iso("3g2x"))), "video/3gpp2");
  // Nothing known: an MP4 still.
  EXPECT_EQ(sniff_content_type(bytes(iso("xxxx", "yyyy"))), "video/mp4");
}

TEST(ContentType, SuffixThenSniffThenFallback) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const std::string html = "<!DOCTYPE html><title>t</title>";
  struct Case {
    std::string_view name;
    std::string body;
    std::string_view type;
  };
  const Case cases[] = {
      // the suffix table wins over the body
      {"site.css", png, "text/css"},
      {"a.LESS", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"t.csv", "", "text/csv"},
      {"page.HTML", png, "text/html"},
      {"app.js", html, "text/javascript"},
      {"mod.mjs", "", "text/javascript"},
      {"d.json", "", "application/json"},
      {"d.jsonld", "", "application/ld+json"},
      {"i.Svg", "", "image/svg+xml"},
      {"notes.txt", html, "text/plain"},
      {"archive.tar.JS", "", "text/javascript"},
      // a name without "." is its own suffix
      {"css", "", "text/css"},
      // then the body
      {"picture", png, "image/png"},
      {"picture.bin", png, "image/png"},
      {"doc.htm", png, "image/png"},
      {"logo.ico", png, "image/png"},
      // "text/plain" from the body is not used
      {"notes", "\xef\xbb\xbfhello"s, "text/html"},
      {"notes.bin", "\xef\xbb\xbfhello"s, "application/octet-stream"},
      // then the fallback table, ignoring case
      {"blob.bin", "\x01\x02", "application/octet-stream"},
      {"blob.BIN", "", "application/octet-stream"},
      {"bin", "", "application/octet-stream"},
      {"favicon.ico", "??", "image/vnd.microsoft.icon"},
      {"clip.mp4", "", "video/mp4"},
      {"letter.rtf", "", "application/rtf"},
      // and otherwise HTML
      {"readme", "just words", "text/html"},
      {"index.htm", "just words", "text/html"},
      {"a.b/c", "", "text/html"},
      {"", "", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_type_for(c.name, bytes(c.body)), c.type);
  }
}

}  // namespace
}  // namespace quorila::assets
