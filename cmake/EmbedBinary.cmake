# Writes a header that holds the bytes of `input` as a constant array named
# `symbol` in namespace quorila::config, or in the namespace given as a
# fourth argument. Used for committed files that the program carries (the
# icon images, page scripts); regenerated when the input changes.
function(quorila_embed_binary input output symbol)
  set(namespace quorila::config)
  if(ARGC GREATER 3)
    set(namespace "${ARGV3}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
         bytes "${bytes}")
  file(WRITE "${output}.tmp"
"// Generated from ${input}; do not edit.
#pragma once

namespace ${namespace} {

inline constexpr unsigned char ${symbol}[] = {
  ${bytes}
};

}  // namespace ${namespace}
")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
endfunction()
