// Spelling in the pages' text fields, in the user's languages.
#pragma once

#include <webkit2/webkit2.h>

namespace quorila::shell::gtk {

// Turns spelling on for the view's web context once its first page has
// loaded (loading dictionaries reads files the first page does not need),
// in the languages of the user's locale that have a dictionary installed.
// With none installed, spelling stays off. Once per web context.
void start_spelling_after_first_load(WebKitWebView* view);

}  // namespace quorila::shell::gtk
