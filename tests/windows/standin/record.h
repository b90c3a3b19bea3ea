// The stand-in runtime's record: one JSON object per line, appended to the
// file named by QUORILA_STANDIN_RECORD (none: nothing is written). Each line
// carries its place in the order of calls ("seq") and whether it was made
// on the thread that created the environment ("thread": "main" or "other").
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/wide.h"

namespace standin {

using json = nlohmann::json;

// The thread the program runs its web view on.
void set_main_thread();
bool on_main_thread();

// Appends `entry` to the record.
void record(json entry);

// A text the program passed in, as UTF-8 (null stays null).
json text_or_null(LPCWSTR text);
// A copy the caller frees with CoTaskMemFree.
HRESULT co_string(std::wstring_view text, LPWSTR* out);
std::string hex(const std::string& bytes);
std::string hresult_hex(HRESULT result);
// "0x80070005" or a decimal number; `fallback` when absent.
HRESULT parse_hresult(const json& value, HRESULT fallback);

}  // namespace standin
