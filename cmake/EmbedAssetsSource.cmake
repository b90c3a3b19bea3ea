# Writes the C++ table of compressed pages; run by quorila_embed_assets() as
#   cmake -DKEYS=<k1|k2..> -DFILES=<f1|f2..> -DOUTPUT=<file.cpp> -P EmbedAssetsSource.cmake
# KEYS and FILES are parallel lists separated by "|".
string(REPLACE "|" ";" _keys "${KEYS}")
string(REPLACE "|" ";" _files "${FILES}")
list(LENGTH _keys _count)
list(LENGTH _files _file_count)
if(NOT _count EQUAL _file_count OR _count EQUAL 0)
  message(FATAL_ERROR "EmbedAssetsSource: KEYS and FILES must be non-empty and of equal length")
endif()

set(_body "")
set(_table "")
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  list(GET _keys ${_i} _key)
  list(GET _files ${_i} _file)
  file(READ "${_file}" _hex HEX)
  string(LENGTH "${_hex}" _hex_len)
  math(EXPR _size "${_hex_len} / 2")
  # Sixteen bytes to a line.
  set(_bytes "")
  set(_at 0)
  while(_at LESS _hex_len)
    string(SUBSTRING "${_hex}" ${_at} 32 _line)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " _line "${_line}")
    string(STRIP "${_line}" _line)
    string(APPEND _bytes "    ${_line}\n")
    math(EXPR _at "${_at} + 32")
  endwhile()
  string(APPEND _body "// ${_key}: ${_size} bytes compressed\n")
  string(APPEND _body "constexpr std::uint8_t kAsset${_i}[] = {\n${_bytes}};\n\n")
  string(APPEND _table "    AssetEntry{\"${_key}\", kAsset${_i}},\n")
endforeach()

set(_content "// Generated at build time by cmake/EmbedAssetsSource.cmake. Do not edit.
#include <cstdint>
#include <span>

#include \"assets/builtin_assets.h\"

namespace quorila::assets {
namespace {

${_body}constexpr AssetEntry kEntries[] = {
${_table}};

}  // namespace

std::span<const AssetEntry> builtin_asset_entries() { return kEntries; }

}  // namespace quorila::assets
")
file(WRITE "${OUTPUT}" "${_content}")
