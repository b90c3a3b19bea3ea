// The start-up script that tells the local page the window's title and the
// service's address, and stays silent on the service's own pages.
#pragma once

#include <string>
#include <string_view>

#include "web/url.h"

namespace quorila::main {

// Writes `text` as a double-quoted script string: `"` and `\` get a
// backslash; tab, carriage return, line feed and NUL become \t \r \n \0;
// other control, format, surrogate, private-use, unassigned and separator
// characters (the plain space excepted) and grapheme extenders (the
// half-width sound marks U+FF9E and U+FF9F excepted) become \u{hex}.
// Invalid UTF-8 is read as U+FFFD.
std::string quote_script_string(std::string_view text);

// "if (location.origin !== '<origin>') window.__APP__ = { name: <title>,
// url: '<service>' };" -- the service address is inserted as is, so it must
// hold no apostrophe (the build checks the configured one).
std::string page_info_script(const web::Url& service, std::string_view title);

}  // namespace quorila::main
