// The origin under which the program serves its own pages.
#pragma once

#include <string>
#include <string_view>

namespace quorila::assets {

// The local origin, built from the fixed label "quorila". On Windows the
// pages live under a host name of the web view's own: http://quorila.localhost
// (https:// when the window asks for the https scheme). Elsewhere they live
// under a scheme of the program's own: quorila://localhost.
class LocalOrigin {
 public:
  static constexpr std::string_view kLabel = "quorila";

  static LocalOrigin windows(bool https);
  static LocalOrigin custom_scheme();
  // windows(https) on Windows builds, custom_scheme() elsewhere.
  static LocalOrigin for_this_platform(bool https);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // scheme "://" host: no port, no trailing "/". Also the value of the
  // Access-Control-Allow-Origin header of local answers.
  const std::string& origin() const { return origin_; }
  // origin() + "/": the address of the connecting page.
  std::string root() const { return origin_ + "/"; }

  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;

 private:
  LocalOrigin(std::string scheme, std::string host);

  std::string scheme_;
  std::string host_;
  std::string origin_;
};

}  // namespace quorila::assets
