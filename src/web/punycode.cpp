/*
 * Converts one label between code points and Punycode. append_punycode writes the ASCII characters
 * and a delimiter, then picks one of two encoders by label length; both emit the remaining code
 * points in ascending order as deltas, written by append_number under a bias that adapt updates
 * after each one. punycode_decode reads the deltas back and inserts each code point at its place.
 * Encoder and decoder must derive thresholds and bias in the same way, because these decide where
 * each number ends.
 */
#include "web/punycode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorila::web {
namespace {

// These are the parameters RFC 3492 fixes for Punycode; changing one would make the output
// unreadable to other implementations.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
// Half the unsigned range, so a sum that steps just past the limit can still be compared with it
// before it wraps.
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Picks the bias for the next number from the size of the last delta. `num_points` counts the code
// point just handled, so it is at least 1 and the division is defined. For the first delta of
// "bücher", 745 / 700 is 1, 1 / 6 adds nothing, and 36 * 1 / 39 gives a bias of 0.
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
  // Testing the bounds first keeps `k - bias` from wrapping when the bias is larger than k.
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
  // Digits stand for 26 to 35 and letters of either case for 0 to 25, so decoding ignores case
  // although encoding writes lower case.
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// Writes `q` as a generalised variable-length integer (RFC 3492, 3.3).
void append_number(std::string& out, std::uint32_t q, std::uint32_t bias) {
  // Least significant digit first. With q = 745 and bias 72, the thresholds are 1, 1 and 26: the
  // digits are 10, 21 and 0, which spell "kva".
  for (std::uint32_t k = kBase;; k += kBase) {
    const std::uint32_t t = threshold(k, bias);
    // A digit below the threshold ends the number; the digits before it are at least t, which is
    // how the decoder tells them apart.
    if (q < t) break;
    out += encode_digit(t + (q - t) % (kBase - t));
    q = (q - t) / (kBase - t);
  }
  out += encode_digit(q);
}

// The encoder as RFC 3492 gives it: one pass over the label per distinct
// code point. Fastest for the short labels of ordinary hosts.
bool encode_short(std::u32string_view label, std::string& out, std::uint32_t basic) {
  const auto length = static_cast<std::uint32_t>(label.size());
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  std::uint32_t handled = basic;
  while (handled < length) {
    // One past the largest code point, so any unhandled one replaces it; the loop condition
    // ensures that one is left.
    char32_t m = kMaxCodePoint + 1;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Dividing tests for overflow before the product is formed.
    if ((m - n) > (kMaxInt - delta) / (handled + 1)) return false;
    // Each value skipped stands for one pass over all insertion places, of which there are handled
    // + 1. For "bücher" this adds (252 - 128) * 6 = 744, and the "b" before the "ü" makes it 745.
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta > kMaxInt) return false;
      if (c != n) continue;
      append_number(out, delta, bias);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Steps over the place after the last handled code point, to where the next value's pass
    // begins.
    ++delta;
    ++n;
  }
  return true;
}

// The same output in O(n log n) for long labels with many distinct code
// points, where the passes above would be quadratic. The code points are
// visited in the order they are emitted (by value, then position); a
// Fenwick tree over the positions counts the code points already handled
// (smaller than the current one) between two emissions.
bool encode_long(std::u32string_view label, std::string& out, std::uint32_t basic) {
  const std::size_t length = label.size();
  std::vector<std::uint32_t> order;
  order.reserve(length - basic);
  std::vector<std::uint32_t> tree(length + 1, 0);
  // ASCII characters count as handled from the start, since the caller has already written them.
  // Tree indices are positions plus one.
  for (std::size_t i = 0; i < length; ++i) {
    if (label[i] >= kInitialN) {
      order.push_back(static_cast<std::uint32_t>(i));
    } else {
      tree[i + 1] += 1;
    }
  }
  // Linear-time construction of the tree from the marks.
  for (std::size_t i = 1; i <= length; ++i) {
    // `i & (~i + 1)` is the lowest set bit of i: for i = 6 it is 2, so the parent is 8.
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= length) tree[parent] += tree[i];
  }
  const auto mark = [&tree, length](std::size_t position) {
    for (std::size_t i = position + 1; i <= length; i += i & (~i + 1)) ++tree[i];
  };
  // Handled code points before `position`.
  const auto handled_before = [&tree](std::size_t position) {
    std::uint64_t sum = 0;
    for (std::size_t i = position; i > 0; i -= i & (~i + 1)) sum += tree[i];
    return sum;
  };
  std::sort(order.begin(), order.end(), [&label](std::uint32_t a, std::uint32_t b) {
    return label[a] != label[b] ? label[a] < label[b] : a < b;
  });

  // 64 bits wide, so a round's product and sums can be compared with kMaxInt after the addition
  // without wrapping.
  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint32_t bias = kInitialBias;
  std::uint32_t handled = basic;
  std::size_t round_start = 0;
  while (round_start < order.size()) {
    const char32_t m = label[order[round_start]];
    std::size_t round_end = round_start;
    while (round_end < order.size() && label[order[round_end]] == m) ++round_end;
    delta += (m - n) * (std::uint64_t{handled} + 1);
    if (delta > kMaxInt) return false;
    std::size_t previous = 0;  // first position not yet counted
    for (std::size_t j = round_start; j < round_end; ++j) {
      const std::size_t position = order[j];
      // Adds only the handled code points between the last emission and this one, which
      // encode_short counts one by one.
      delta += handled_before(position) - handled_before(previous);
      if (delta > kMaxInt) return false;
      append_number(out, static_cast<std::uint32_t>(delta), bias);
      bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
      delta = 0;
      ++handled;
      previous = position + 1;
    }
    // The rest of the round: handled code points after the last emission.
    // The current value counts from the next round on.
    delta += handled_before(length) - handled_before(previous);
    for (std::size_t j = round_start; j < round_end; ++j) mark(order[j]);
    delta += 1;
    n = std::uint64_t{m} + 1;
    round_start = round_end;
  }
  return true;
}

constexpr std::size_t kLongLabel = 256;

}  // namespace

bool append_punycode(std::u32string_view label, std::string& out) {
  const std::size_t size_before = out.size();
  std::uint32_t basic = 0;
  for (char32_t c : label) {
    if (c > kMaxCodePoint) return false;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++basic;
    }
  }
  // Without ASCII characters there is no delimiter: "ü" gives "tda", while "abc" gives "abc-".
  if (basic > 0) out += '-';
  const bool ok =
      label.size() <= kMaxInt / 2 && (label.size() <= kLongLabel ? encode_short(label, out, basic)
                                                                 : encode_long(label, out, basic));
  // An encoder may have written some digits before it met an overflow.
  if (!ok) out.resize(size_before);
  return ok;
}

Result<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  if (!append_punycode(label, out)) return make_error("label cannot be encoded as Punycode");
  return out;
}

Result<std::u32string> punycode_decode(std::string_view encoded) {
  std::u32string out;
  // The last hyphen is the delimiter, so earlier ones belong to the label itself.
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
      // Both overflow tests divide before multiplying, so i and w stay within kMaxInt.
      if (d > (kMaxInt - i) / w) return make_error("Punycode overflow");
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return make_error("Punycode overflow");
      w *= kBase - t;
    }
    const auto count = static_cast<std::uint32_t>(out.size() + 1);
    // After an insertion i is at least 1, so a zero `old_i` marks the first delta.
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return make_error("Punycode overflow");
    // The quotient is how far the code point value moves on and the remainder is the position. For
    // "bcher-kva", i is 745 and count is 6: n becomes 128 + 124 = 252 and "ü" goes to index 1.
    n += i / count;
    i %= count;
    if (n > kMaxCodePoint || (n >= 0xD800 && n <= 0xDFFF)) return make_error("not a code point");
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next delta counts from just after the inserted code point, matching the encoder's order.
    ++i;
  }
  return out;
}

}  // namespace quorila::web
