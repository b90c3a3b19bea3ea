/*
 * Builds the scheme and host pair for each platform style and joins them once into the origin
 * string that URL matching and response headers reuse.
 */
#include "assets/local_origin.h"

#include <utility>

namespace quorila::assets {

LocalOrigin::LocalOrigin(std::string scheme, std::string host)
    : scheme_(std::move(scheme)), host_(std::move(host)), origin_(scheme_ + "://" + host_) {}

LocalOrigin LocalOrigin::windows(bool https) {
  return LocalOrigin(https ? "https" : "http", std::string(kLabel) + ".localhost");
}

LocalOrigin LocalOrigin::custom_scheme() { return LocalOrigin(std::string(kLabel), "localhost"); }

}  // namespace quorila::assets
