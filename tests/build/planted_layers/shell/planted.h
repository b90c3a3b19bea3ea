// A shell header that reaches up into a later layer: the layer check must
// refuse it.
#pragma once

#include "config/app_config.h"
#include "integration/bridge/command_bridge.h"
