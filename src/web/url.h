// URLs: parsing (relative to an optional base), the serialised parts that
// scripts see, and origins.
//
// Parsing follows the URL Standard's basic URL parser (without state
// overrides). Input is UTF-8; ill-formed sequences are treated as U+FFFD.
// Every failure is returned as a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::web {

namespace detail {
class UrlParser;
}

class Url {
 public:
  // Parses `input`, resolving it against `base` when given.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The whole URL, e.g. "https://user:pw@example.org:8080/a/b?q#f".
  std::string href() const;
  // "https://example.org:8080", or "null" for an opaque origin.
  std::string origin() const;

  // Scheme without the colon ("https").
  const std::string& scheme() const { return scheme_; }
  // Scheme with the colon ("https:").
  std::string protocol() const { return scheme_ + ':'; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Host and port ("example.org:8080"); "" without a host.
  std::string host() const;
  // Host alone; "" without a host.
  std::string hostname() const { return host_.value_or(std::string()); }
  // Port digits; "" when absent or the scheme's default.
  std::string port() const;
  // Serialised path ("/a/b"), or the opaque path ("text/plain,hi" for "data:").
  const std::string& pathname() const { return path_; }
  // "?" + query, or "" when the query is absent or empty.
  std::string search() const;
  // "#" + fragment, or "" when the fragment is absent or empty.
  std::string hash() const;

  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool has_host() const { return host_.has_value(); }
  std::optional<std::uint16_t> port_number() const { return port_; }
  // Query and fragment without their "?" / "#"; nullopt when absent.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  friend bool operator==(const Url& a, const Url& b) = default;

 private:
  friend class detail::UrlParser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised
  std::optional<std::uint16_t> port_;
  // The path as serialised: "/seg1/seg2" ("" for no segments), or the opaque
  // path itself. Segments never contain "/".
  std::string path_;
  std::size_t path_segments_ = 0;
  bool opaque_path_ = false;
  bool special_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses a host as found between "//" (and any credentials) and the port:
// "[v6]", an opaque host when `is_opaque` (non-special schemes), otherwise a
// domain (percent-decoded, through domain_to_ascii) or an IPv4 address.
// Returns the serialised host: "[::1]", "192.168.0.1", "xn--fa-hia.de".
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// True for ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);

// 21, 80, 443 for the special schemes that have one; nullopt otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quorila::web
