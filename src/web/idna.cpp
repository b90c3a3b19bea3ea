#include "web/idna.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "web/percent_encoding.h"
#include "web/punycode.h"

namespace quorila::web {

namespace {

// Bit 0: forbidden host code point; bit 1: forbidden domain code point.
constexpr std::array<unsigned char, 256> kForbidden = [] {
  std::array<unsigned char, 256> table{};
  table[0] = 3;
  for (char c : std::string_view("\t\n\r #/:<>?@[\\]^|")) table[static_cast<unsigned char>(c)] = 3;
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] |= 2;
  table['%'] |= 2;
  table[0x7F] |= 2;
  return table;
}();

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) { return (kForbidden[c] & 1) != 0; }

bool is_forbidden_domain_code_point(unsigned char c) { return (kForbidden[c] & 2) != 0; }

namespace {

// Decodes the code point at `i` of well-formed UTF-8 and moves past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const auto cont = [&s](std::size_t k) { return static_cast<char32_t>(s[k] & 0x3F); };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(i + 1);
    i += 2;
    return c;
  }
  if (b0 < 0xF0) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(i + 1) << 6) | cont(i + 2);
    i += 3;
    return c;
  }
  const char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(i + 1) << 12) |
                     (cont(i + 2) << 6) | cont(i + 3);
  i += 4;
  return c;
}

// The UTS #46 tables in the platform library can be older than the ones the
// URL Standard follows (Debian 12 ships ICU 72, i.e. Unicode 15.0). What the
// UTS #46 tables of Unicode 17.0 say differently from those of 15.0 is
// generated at build time (scripts/gen-idna-update.py) and applied here
// around the library:
// - new mappings, and code points now ignored or disallowed, before the
//   library sees the domain;
// - code points valid now that the library does not know are swapped for
//   code points it knows with the same properties for its checks, and
//   swapped back in its result; compositions among them are made here;
// - labels in Punycode are decoded to do the same inside them.
// On a library that already has the newer tables none of this changes a
// result.
enum class UpdateKind : std::uint8_t { kMap, kIgnore, kDisallow, kStandIn };

#include "web/idna_update_table.inc"

constexpr std::size_t kStandInClasses = std::size(kStandIns);

// Which blocks of 256 code points hold an update: most code points are
// answered with one look here.
constexpr std::size_t kBlocks = 0x110000 / 256;
constexpr std::array<bool, kBlocks> kBlocksWithUpdates = [] {
  std::array<bool, kBlocks> blocks{};
  for (const auto& r : kUpdateRanges) {
    for (char32_t b = r.first / 256; b <= r.last / 256; ++b) blocks[b] = true;
  }
  return blocks;
}();

const UpdateRange* find_update(char32_t c) {
  if (c >= 0x110000 || !kBlocksWithUpdates[c / 256]) return nullptr;
  const auto* end = std::end(kUpdateRanges);
  const auto* it = std::upper_bound(std::begin(kUpdateRanges), end, c,
                                    [](char32_t v, const UpdateRange& r) { return v < r.first; });
  if (it == std::begin(kUpdateRanges)) return nullptr;
  --it;
  return c <= it->last ? &*it : nullptr;
}

std::u32string_view mapping_of(const UpdateRange& r) {
  return {kMappingData + kMappings[r.value][0], kMappings[r.value][1]};
}

char32_t compose(char32_t first, char32_t second) {
  for (const auto& c : kCompositions) {
    if (c.first == first && c.second == second) return c.composite;
  }
  return 0;
}

// Labels in Punycode longer than this are left to the library as they are
// (decoding here takes time quadratic in a label's length).
constexpr std::size_t kMaxDecodedLabel = 4000;

bool is_punycode_label(std::u32string_view label) {
  return label.size() > 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The domain as the updated tables map it, in labels, ready for the library
// but for the stand-ins.
class UpdatedDomain {
 public:
  // Fails on a code point the newer tables disallow.
  static Result<UpdatedDomain> map(std::string_view domain) {
    UpdatedDomain out;
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
      const char32_t c = next_code_point(domain, i);
      const UpdateRange* update = c < 0x80 ? nullptr : find_update(c);
      if (c >= 'A' && c <= 'Z') {
        // Mapped by every version of the tables; done here so that a
        // domain left all ASCII by the updates comes out the same from
        // every library.
        mapped += static_cast<char32_t>(c + ('a' - 'A'));
      } else if (update == nullptr || update->kind == UpdateKind::kStandIn) {
        mapped += c;
      } else if (update->kind == UpdateKind::kMap) {
        mapped += mapping_of(*update);
      } else if (update->kind == UpdateKind::kDisallow) {
        return make_error("domain holds a disallowed code point");
      }
    }
    // Compositions the library does not know, between neighbours.
    std::size_t kept = 0;
    for (char32_t c : mapped) {
      const char32_t composite = kept > 0 ? compose(mapped[kept - 1], c) : 0;
      if (composite != 0) {
        mapped[kept - 1] = composite;
      } else {
        mapped[kept++] = c;
      }
    }
    mapped.resize(kept);

    std::size_t start = 0;
    for (std::size_t i = 0; i <= mapped.size(); ++i) {
      if (i < mapped.size() && mapped[i] != '.') continue;
      auto label = out.add_label(std::u32string_view(mapped).substr(start, i - start));
      if (!label) return label.error();
      start = i + 1;
    }
    return out;
  }

  bool needs_stand_ins() const { return !originals_.empty(); }

  // The domain for the library with a stand-in from each class that no code
  // point of the domain (nor of `also_avoid`) is.
  Result<std::string> with_stand_ins(std::u32string_view also_avoid) {
    std::array<std::array<bool, kStandInsPerClass>, kStandInClasses> seen{};
    const auto mark = [&seen](char32_t c) {
      if (c < 0x80) return;
      for (std::size_t k = 0; k < kStandInClasses; ++k) {
        for (std::size_t j = 0; j < kStandInsPerClass; ++j) {
          if (kStandIns[k][j] == c) seen[k][j] = true;
        }
      }
    };
    for (const Label& label : labels_) {
      for (char32_t c : label.text) mark(c);
    }
    for (char32_t c : also_avoid) mark(c);
    for (std::size_t k = 0; k < kStandInClasses; ++k) {
      chosen_[k] = 0;
      for (std::size_t j = 0; j < kStandInsPerClass && chosen_[k] == 0; ++j) {
        if (!seen[k][j]) chosen_[k] = kStandIns[k][j];
      }
      if (chosen_[k] == 0 && !originals_[k].empty()) {
        return make_error("domain holds every stand-in");
      }
    }
    std::string out;
    std::u32string swapped;
    for (std::size_t n = 0; n < labels_.size(); ++n) {
      if (n > 0) out += '.';
      const Label& label = labels_[n];
      swapped.clear();
      for (char32_t c : label.text) swapped += stand_in_for(c);
      for (char32_t c : swapped) append_utf8(out, c);
    }
    return out;
  }

  // A Punycode label is valid when the library's processing, as a label in
  // Unicode, leaves it as it is: it holds only valid code points and is
  // normalised. (Handing the library decoded labels keeps its time linear:
  // it splices each label it decodes into the middle of its buffer.)
  bool punycode_labels_unchanged(std::string_view processed) const {
    if (!has_punycode_) return true;
    std::size_t start = 0;
    std::string expected;
    for (const Label& label : labels_) {
      if (start > processed.size()) return false;
      std::size_t end = processed.find('.', start);
      if (end == std::string_view::npos) end = processed.size();
      if (label.punycode) {
        expected.clear();
        for (char32_t c : label.text) append_utf8(expected, c);
        if (processed.substr(start, end - start) != expected) return false;
      }
      start = end + 1;
    }
    return start == processed.size() + 1;
  }

  // The library's result with the stand-ins swapped back. Fails when their
  // numbers do not match: the result holds the stand-in for another reason.
  std::optional<std::string> restore(std::string_view processed) const {
    std::array<std::size_t, kStandInClasses> next{};
    std::string out;
    out.reserve(processed.size());
    for (std::size_t i = 0; i < processed.size();) {
      char32_t c = next_code_point(processed, i);
      for (std::size_t k = 0; k < kStandInClasses; ++k) {
        if (c != chosen_[k] || c == 0) continue;
        if (next[k] == originals_[k].size()) return std::nullopt;
        c = originals_[k][next[k]++];
        break;
      }
      append_utf8(out, c);
    }
    for (std::size_t k = 0; k < kStandInClasses; ++k) {
      if (next[k] != originals_[k].size()) return std::nullopt;
    }
    return out;
  }

 private:
  struct Label {
    std::u32string text;  // decoded, for a Punycode label
    bool punycode = false;
  };

  // The IdnToAscii fallback on Windows gives ASCII, so it gets Punycode
  // labels as they are.
  static bool decode_punycode_labels() {
    static const bool decode = std::string_view(detail::uts46_backend()) != "IdnToAscii";
    return decode;
  }

  Result<bool> add_label(std::u32string_view text) {
    Label label;
    label.text = text;
    if (decode_punycode_labels() && is_punycode_label(text) && text.size() <= kMaxDecodedLabel &&
        std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) {
      std::string ascii;
      for (char32_t c : text.substr(4)) ascii += static_cast<char>(c | 0x20);
      auto decoded = punycode_decode(ascii);
      // Labels that do not decode, or decode to nothing or to ASCII only,
      // are the library's to reject.
      if (decoded &&
          std::any_of(decoded->begin(), decoded->end(), [](char32_t c) { return c >= 0x80; })) {
        for (char32_t c : *decoded) {
          const UpdateRange* update = c < 0x80 ? nullptr : find_update(c);
          // A Punycode label may only hold valid code points.
          if (update != nullptr && update->kind != UpdateKind::kStandIn) {
            return make_error("Punycode label holds a code point that is not valid");
          }
        }
        label.text = std::move(*decoded);
        label.punycode = true;
        has_punycode_ = true;
      }
    }
    for (char32_t c : label.text) {
      const UpdateRange* update = c < 0x80 ? nullptr : find_update(c);
      if (update != nullptr && update->kind == UpdateKind::kStandIn) {
        originals_[update->value] += c;
      }
    }
    labels_.push_back(std::move(label));
    return true;
  }

  char32_t stand_in_for(char32_t c) const {
    const UpdateRange* update = c < 0x80 ? nullptr : find_update(c);
    if (update == nullptr || update->kind != UpdateKind::kStandIn) return c;
    return chosen_[update->value];
  }

  std::vector<Label> labels_;
  bool has_punycode_ = false;
  std::array<std::u32string, kStandInClasses> originals_;  // per class, in order
  std::array<char32_t, kStandInClasses> chosen_{};
};

// Whether the domain needs the updates: a code point they cover or a label
// in Punycode (which may hold one).
bool needs_update(std::string_view domain) {
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size();) {
    if ((domain[i] & 0x80) == 0) {
      if (label_start && domain.size() - i > 4 && (domain[i] | 0x20) == 'x' &&
          (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
        return true;
      }
      label_start = domain[i] == '.';
      ++i;
      continue;
    }
    label_start = false;
    if (find_update(next_code_point(domain, i)) != nullptr) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::string punycode_labels_to_unicode(std::string_view ascii) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) end = ascii.size();
    const std::string_view label = ascii.substr(start, end - start);
    auto decoded = label.size() > 4 && label.substr(0, 4) == "xn--"
                       ? punycode_decode(label.substr(4))
                       : Result<std::u32string>(make_error("not Punycode"));
    if (decoded) {
      for (char32_t c : *decoded) append_utf8(out, c);
    } else {
      out += label;
    }
    if (end == ascii.size()) return out;
    out += '.';
    start = end + 1;
  }
}

}  // namespace detail

namespace {

// The library's processing with the updates above; Unicode result.
Result<std::string> process_with_newer_tables(std::string_view domain, bool be_strict) {
  if (!needs_update(domain)) return detail::uts46_process(domain, be_strict);
  auto updated = UpdatedDomain::map(domain);
  if (!updated) return updated.error();
  std::u32string avoid;
  // Two tries at most: the library's result can hold a stand-in that the
  // domain did not show (a mapping to it); the second choice avoids those.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto prepared = updated->with_stand_ins(avoid);
    if (!prepared) return prepared.error();
    auto processed = detail::uts46_process(*prepared, be_strict);
    if (!processed) return processed;
    if (std::string_view(detail::uts46_backend()) == "IdnToAscii") {
      *processed = detail::punycode_labels_to_unicode(*processed);
    }
    std::optional<std::string> restored;
    if (!updated->needs_stand_ins()) {
      restored = std::move(*processed);
    } else if (!(restored = updated->restore(*processed))) {
      avoid = decode_utf8(*processed);
      continue;
    }
    if (!updated->punycode_labels_unchanged(*restored)) {
      return make_error("Punycode label is not a valid label");
    }
    return std::move(*restored);
  }
  return make_error("IDNA stand-in mismatch");
}

// Every label with a non-ASCII code point to "xn--" + Punycode. `unicode` is
// well-formed UTF-8 (the library's output).
Result<std::string> labels_to_ascii(std::string_view unicode) {
  std::string out;
  out.reserve(unicode.size() + unicode.size() / 2);
  std::u32string code_points;
  std::size_t start = 0;
  bool ascii = true;
  for (std::size_t i = 0; i <= unicode.size(); ++i) {
    if (i < unicode.size() && unicode[i] != '.') {
      if ((unicode[i] & 0x80) != 0) ascii = false;
      continue;
    }
    const std::string_view label = unicode.substr(start, i - start);
    if (ascii) {
      out += label;
    } else {
      code_points.clear();
      for (std::size_t k = 0; k < label.size();) code_points.push_back(next_code_point(label, k));
      out += "xn--";
      if (!append_punycode(code_points, out)) {
        return make_error("label cannot be encoded as Punycode");
      }
    }
    if (i < unicode.size()) out += '.';
    start = i + 1;
    ascii = true;
  }
  return out;
}

// DNS lengths, for strict processing: labels of 1 to 63 bytes, the whole of
// 1 to 253 without the root label's dot.
bool dns_lengths_ok(std::string_view ascii) {
  if (!ascii.empty() && ascii.back() == '.') ascii.remove_suffix(1);
  if (ascii.empty() || ascii.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) end = ascii.size();
    if (end == start || end - start > 63) return false;
    if (end == ascii.size()) return true;
    start = end + 1;
  }
}

Result<std::string> finish(Result<std::string> processed, bool be_strict) {
  if (!processed) return processed.error();
  auto ascii = labels_to_ascii(*processed);
  if (!ascii) return ascii.error();
  if (be_strict && !dns_lengths_ok(*ascii)) return make_error("domain breaks the DNS lengths");
  return ascii;
}

}  // namespace

namespace detail {

Result<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  return finish(uts46_process(domain, be_strict), be_strict);
}

}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii && !be_strict) {
    // An ASCII domain is only lower-cased: its labels are not validated, not
    // even ones that look like Punycode ("xn--a" stays as it is), which is
    // what the conformance data expects and what keeps plain hosts off the
    // slower library path.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  } else {
    // Ill-formed UTF-8 becomes U+FFFD, which no domain may contain.
    if (!is_valid_utf8(domain)) return make_error("domain is not valid UTF-8");
    auto converted = finish(process_with_newer_tables(domain, be_strict), be_strict);
    if (!converted) return converted.error();
    result = std::move(converted.value());
  }
  if (result.empty()) return make_error("domain is empty after IDNA processing");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return make_error("domain contains a forbidden code point");
    }
  }
  return result;
}

}  // namespace quorila::web
