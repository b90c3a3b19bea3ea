// Windows: the runtime serves only http(s), so local pages live under a host
// name of the web view's own.
#include "assets/local_origin.h"

namespace quorila::assets {

LocalOrigin LocalOrigin::for_this_platform(bool https) { return windows(https); }

}  // namespace quorila::assets
