// Elsewhere the engine takes a scheme of the program's own.
#include "assets/local_origin.h"

namespace quorila::assets {

LocalOrigin LocalOrigin::for_this_platform(bool) { return custom_scheme(); }

}  // namespace quorila::assets
