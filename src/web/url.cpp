// The URL parser's state machine, serialisation and origins.
#include "web/url.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/ascii.h"
#include "base/utf8.h"
#include "web/percent_encoding.h"

namespace quorila::web {

namespace {

// Turns text into a Url and a Url back into text. Url::parse repairs and strips the input, then
// gives it to UrlParser, whose loop moves one position and one state over the bytes and writes
// finished components straight into the Url's fields. Text whose role is still unknown waits in a
// buffer until a delimiter settles it, and a state can step the position back so that the next
// state sees the same byte. End of input is -1, outside the byte range, and acts as a last
// delimiter. href, host and origin then build their strings from the stored fields.
constexpr int kEof = -1;

bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// Segments are compared as written, without decoding, so "%2E" has to be matched here in its own
// right: "/a/%2E/b" ends up as "/a/b".
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// "c:" or "c|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// "c:" only.
bool is_normalized_windows_drive_letter(std::string_view s) {
  // This is the form a drive letter has once stored, because the path state turns "c|" into "c:"
  // for the first segment of a file URL.
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter followed by the end or by / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  // The byte after the letter pair decides: "c:/x" and "c:" qualify, while "c:x" is an ordinary
  // segment.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

struct SchemeInfo {
  std::string_view name;
  int port;  // -1 when the scheme has no default port
};

// "file" is listed although it has no port, because being in this table is what makes a scheme
// special. Names are lower case and compared exactly, so callers pass lower-case schemes; the
// parser lowers letters as it collects them.
constexpr std::array<SchemeInfo, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

using ByteSet = std::array<bool, 256>;

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Where the authority and host states stop copying bytes as they are.
constexpr ByteSet kAuthorityDelimiters = byte_set("@/?#");
// A backslash counts as a slash for special schemes only. Each byte in one of these sets needs its
// own branch in the state that uses the set: the bulk copy stops before a delimiter, so a byte
// without a branch would be met again at the same position and the loop would not advance.
constexpr ByteSet kSpecialAuthorityDelimiters = byte_set("@/?#\\");
constexpr ByteSet kHostDelimiters = byte_set(":/?#[]");
constexpr ByteSet kSpecialHostDelimiters = byte_set(":/?#[]\\");
// Where the path, query and fragment states stop encoding bytes in bulk.
constexpr ByteSet kPathDelimiters = byte_set("/?#");
constexpr ByteSet kSpecialPathDelimiters = byte_set("/?#\\");
constexpr ByteSet kOpaquePathDelimiters = byte_set("?# ");
constexpr ByteSet kQueryDelimiters = byte_set("#");
constexpr ByteSet kNoDelimiters = byte_set("");

const SchemeInfo* find_special(std::string_view scheme) {
  for (const auto& info : kSpecialSchemes) {
    if (info.name == scheme) return &info;
  }
  return nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SchemeInfo* info = find_special(scheme);
  // The table's -1 for "file" must be caught before the cast, which would turn it into 65535.
  if (info == nullptr || info->port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(info->port);
}

namespace detail {

// Good for one run, since run() moves the result out. It owns neither the input nor the base, so
// both must outlive the run; the resulting Url holds its own copies of what it needs.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  Result<Url> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Positions outside the input, even negative ones, give kEof, so lookahead such as at(p + 1)
  // needs no bounds check. The unsigned cast keeps byte 0xFF apart from -1.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                : kEof;
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // The input from position `i` on ("" at the end).
  std::string_view from(std::ptrdiff_t i) const {
    return i < size() ? input_.substr(static_cast<std::size_t>(i)) : std::string_view();
  }

  // Appends the input from `p` up to (not including) the first byte in
  // `delimiters` or the end; returns the position of the last byte appended.
  std::ptrdiff_t append_until(std::string& out, std::ptrdiff_t p, const ByteSet& delimiters) const {
    const auto start = static_cast<std::size_t>(p);
    std::size_t stop = start;
    while (stop < input_.size() && !delimiters[static_cast<unsigned char>(input_[stop])]) ++stop;
    out.append(input_.substr(start, stop - start));
    return static_cast<std::ptrdiff_t>(stop) - 1;
  }

  // The same, percent-encoding the bytes in `set`.
  std::ptrdiff_t encode_until(std::string& out, std::ptrdiff_t p, const ByteSet& delimiters,
                              EncodeSet set) const {
    const auto start = static_cast<std::size_t>(p);
    std::size_t stop = start;
    while (stop < input_.size() && !delimiters[static_cast<unsigned char>(input_[stop])]) ++stop;
    // The whole run is encoded in one call. All delimiters are ASCII, so a run cannot stop in the
    // middle of a multi-byte UTF-8 character.
    append_percent_encoded(input_.substr(start, stop - start), set, out);
    return static_cast<std::ptrdiff_t>(stop) - 1;
  }

  void set_scheme(std::string scheme) {
    // This must come before the move below, which empties the argument. Setting both fields here
    // keeps special_ in step with the scheme.
    url_.special_ = is_special_scheme(scheme);
    url_.scheme_ = std::move(scheme);
  }
  // The slash goes in front, so an empty segment still shows: no segments is "", one empty segment
  // is "/". The count has to change together with the text, as shortening and href rely on it.
  void append_segment(std::string_view segment) {
    url_.path_ += '/';
    url_.path_ += segment;
    ++url_.path_segments_;
  }
  // The view points into the URL's path and is valid only until that path changes. For "/c:/x" the
  // next slash is at 3, which gives "c:".
  static std::string_view first_segment(const Url& url) {
    if (url.path_segments_ == 0) return {};
    const std::string_view path = url.path_;
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }
  // "?" starts the query and "#" the fragment; returns whether `c` did.
  bool begin_query_or_fragment(int c, State& state) {
    // emplace makes the component present but empty, which differs from absent, and also discards
    // a query copied from the base. With "#" a copied query stays.
    if (c == '?') {
      url_.query_.emplace();
      state = State::kQuery;
      return true;
    }
    if (c == '#') {
      url_.fragment_.emplace();
      state = State::kFragment;
      return true;
    }
    return false;
  }

  // Removes the last segment, "/a/b" becoming "/a" and "/a" becoming "". A file path that is just
  // a drive letter stays, so ".." cannot climb above "/c:". With no segments there is nothing to
  // remove.
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_segments_ == 1 &&
        is_normalized_windows_drive_letter(first_segment(url_))) {
      return;
    }
    if (url_.path_segments_ == 0) return;
    url_.path_.erase(url_.path_.rfind('/'));
    --url_.path_segments_;
  }
  void copy_path_from_base() {
    url_.path_ = base_->path_;
    url_.path_segments_ = base_->path_segments_;
    url_.opaque_path_ = base_->opaque_path_;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::string_view input_;
  const Url* base_;
  Url url_;
};

Result<Url> UrlParser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const std::ptrdiff_t n = size();

  // There is no end condition here because one more round runs at p == n with kEof, letting the
  // current state flush its buffer. A --p in a state cancels this ++p and hands the same byte to
  // the next state.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += static_cast<char>(ascii_lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += static_cast<char>(ascii_lower(c));
        } else if (c == ':') {
          // The scheme is set before the tests below, which read scheme_ and special_. The clear()
          // afterwards puts the moved-from buffer into a known empty state.
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url_.special_) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url_.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::kNoScheme;
          // The loop's ++p brings this back to 0. "a/b" takes this path: "a" looks like a scheme
          // until the slash shows that it is not.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // applied to it: "#f" works on "mailto:x", but "y" and empty input fail.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
          return make_error("relative URL without a base");
        }
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          copy_path_from_base();
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // The scheme has to be taken over first, since the next test depends on special_.
        set_scheme(base_->scheme_);
        if (c == '/' || (url_.special_ && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          copy_path_from_base();
          url_.query_ = base_->query_;
          if (!begin_query_or_fragment(c, state) && c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority_from_base();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // Only the last "@" ends the credentials, so when another one turns up, the one before
          // it was data and is added as "%40". For "a@b:c@h" the username becomes "a%40b", the
          // password "c" and the host "h".
          if (at_sign_seen) (password_token_seen ? url_.password_ : url_.username_) += "%40";
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates username from password; later ones go into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(static_cast<unsigned char>(b), EncodeSet::kUserinfo,
                                   password_token_seen ? url_.password_ : url_.username_);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return make_error("credentials without a host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          // Up to the next delimiter at once.
          p = append_until(buffer, p,
                           url_.special_ ? kSpecialAuthorityDelimiters : kAuthorityDelimiters);
        }
        break;

      case State::kHost:
        // Inside brackets a colon belongs to the address, as in "[::1]:80", where only the last
        // one starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return make_error("port without a host");
          auto host = parse_host(buffer, !url_.special_);
          if (!host) return host.error();
          url_.host_ = std::move(host.value());
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          --p;
          // Only special schemes insist on a host; for others the empty text goes on to
          // parse_host.
          if (url_.special_ && buffer.empty()) return make_error("missing host");
          auto host = parse_host(buffer, !url_.special_);
          if (!host) return host.error();
          url_.host_ = std::move(host.value());
          buffer.clear();
          state = State::kPathStart;
        } else if (c == '[' || c == ']' || c == ':') {
          // A colon reaching this branch is inside brackets and must leave the flag as it is. The
          // brackets stay in the buffer, so parse_host receives "[::1]" with them.
          if (c != ':') inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          p = append_until(buffer, p, url_.special_ ? kSpecialHostDelimiters : kHostDelimiters);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after each digit keeps the sum from overflowing however many digits
              // follow: the value is at most 65535 before the next step, so at most 655359 after
              // it. Leading zeros do no harm, "00080" being 80.
              if (port > 65535) return make_error("port out of range");
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return make_error("invalid port");
        }
        break;

      case State::kFile:
        set_scheme("file");
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          copy_path_from_base();
          url_.query_ = base_->query_;
          if (!begin_query_or_fragment(c, state) && c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
              url_.path_segments_ = 0;
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            const std::string_view base_drive = first_segment(*base_);
            if (!starts_with_windows_drive_letter(from(p)) &&
                is_normalized_windows_drive_letter(base_drive)) {
              append_segment(base_drive);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://c:/" is a drive letter, not a host; the buffer carries
            // on into the path.
            state = State::kPath;
          } else if (buffer.empty()) {
            url_.host_.emplace();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return host.error();
            if (host.value() == "localhost") host.value().clear();
            url_.host_ = std::move(host.value());
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (url_.special_) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (!begin_query_or_fragment(c, state) && c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (url_.special_ && c == '\\');
        if (slash || c == kEof || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            // A dot segment at the end leaves an empty segment behind to keep the final slash:
            // "/a/b/.." becomes "/a/". If a slash follows, the next segment supplies it, so
            // "/a/../c" becomes "/c".
            if (!slash) append_segment("");
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) append_segment("");
          } else {
            if (url_.scheme_ == "file" && url_.path_segments_ == 0 &&
                is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            append_segment(buffer);
          }
          buffer.clear();
          // The result can be ignored: after a slash or at the end the state stays kPath, and the
          // emptied buffer is ready for the next segment.
          begin_query_or_fragment(c, state);
        } else {
          p = encode_until(buffer, p, url_.special_ ? kSpecialPathDelimiters : kPathDelimiters,
                           EncodeSet::kPath);
        }
        break;
      }

      case State::kOpaquePath:
        if (begin_query_or_fragment(c, state)) break;
        if (c == ' ') {
          // A space right before the query or fragment is encoded so that it
          // survives when those are removed later.
          const int next = at(p + 1);
          // Only the space next to the delimiter changes, so two spaces before "#" become " %20".
          // A space cannot be the last byte of the input, as Url::parse has trimmed it.
          url_.path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          p = encode_until(url_.path_, p, kOpaquePathDelimiters, EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          // Dereferencing is valid because the state is entered only after the query has been
          // emplaced; the fragment state relies on the same order.
          p = encode_until(*url_.query_, p, kQueryDelimiters,
                           url_.special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) p = encode_until(*url_.fragment_, p, kNoDelimiters, EncodeSet::kFragment);
        break;
    }
    // Tested after the switch, so a state that stepped back at the end of input, such as the
    // authority state, gets further rounds to finish.
    if (p >= n) break;
  }
  return std::move(url_);
}

}  // namespace detail

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // The input is a string of code points: ill-formed UTF-8 becomes U+FFFD
  // first, so that a tab or newline inside a broken sequence stays a
  // separate code point and never joins its neighbours into a character.
  // Then leading and trailing C0 controls and spaces go, then every tab and
  // newline.
  std::string repaired;
  if (!is_valid_utf8(input)) {
    // The view now refers to this local string, which is declared outside the block so that it
    // lives until the parser has finished. The same holds for the cleaned copy below.
    repaired = sanitize_utf8(input);
    input = repaired;
  }
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);

  const auto is_tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  std::string cleaned;
  if (std::any_of(input.begin(), input.end(), is_tab_or_newline)) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    input = cleaned;
  }
  return detail::UrlParser(input, base).run();
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 32 +
              (host_ ? host_->size() : 0) + (query_ ? query_->size() : 0) +
              (fragment_ ? fragment_->size() : 0));
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_segments_ > 1 && path_.size() >= 2 && path_[1] == '/') {
    // Without this the empty first segment would read as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL inside, for http(s) ones.
    const auto inner = Url::parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // "file" is left out although it is special, so its origin is "null". Credentials are not part
  // of an origin, and host() adds the port only if it is not the default.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  return "null";
}

}  // namespace quorila::web
