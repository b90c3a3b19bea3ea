// The link-opening service: hands addresses and files to the operating
// system so that they open outside the program.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace quorila::integration {

class LinkOpener final : public shell::Extension {
 public:
  struct Settings {};

  explicit LinkOpener(Settings settings = {}) : settings_(settings) {}
  std::string_view name() const override { return "opener"; }

 private:
  Settings settings_;
};

}  // namespace quorila::integration
