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
