#include "web/punycode.h"

#include <cstdint>

namespace quorila::web {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

}  // namespace

Result<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  std::uint32_t basic = 0;
  for (char32_t c : label) {
    if (c > kMaxCodePoint) return make_error("not a code point");
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++basic;
    }
  }
  if (label.size() > kMaxInt / 2) return make_error("label too long for Punycode");
  const auto length = static_cast<std::uint32_t>(label.size());
  if (basic > 0) out += '-';

  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  std::uint32_t handled = basic;
  while (handled < length) {
    char32_t m = kMaxCodePoint + 1;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    if ((m - n) > (kMaxInt - delta) / (handled + 1)) return make_error("Punycode overflow");
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta > kMaxInt) return make_error("Punycode overflow");
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += encode_digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += encode_digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

Result<std::u32string> punycode_decode(std::string_view encoded) {
  std::u32string out;
  const std::size_t dash = encoded.rfind('-');
  std::size_t in = 0;
  if (dash != std::string_view::npos) {
    for (std::size_t j = 0; j < dash; ++j) {
      const auto c = static_cast<unsigned char>(encoded[j]);
      if (c >= 0x80) return make_error("non-ASCII in Punycode");
      out.push_back(c);
    }
    in = dash + 1;
  }
  if (encoded.size() > kMaxInt / 2) return make_error("label too long for Punycode");
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < encoded.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= encoded.size()) return make_error("truncated Punycode");
      const int digit = decode_digit(encoded[in++]);
      if (digit < 0) return make_error("invalid Punycode digit");
      const auto d = static_cast<std::uint32_t>(digit);
      if (d > (kMaxInt - i) / w) return make_error("Punycode overflow");
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return make_error("Punycode overflow");
      w *= kBase - t;
    }
    const auto count = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return make_error("Punycode overflow");
    n += i / count;
    i %= count;
    if (n > kMaxCodePoint || (n >= 0xD800 && n <= 0xDFFF)) return make_error("not a code point");
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace quorila::web
