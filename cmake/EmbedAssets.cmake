# Compiles files into a target as a table of Brotli-compressed pages.
#
#   quorila_embed_assets(TARGET <target> BASE_DIR <dir> FILES <file>...)
#
# Each file is compressed at build time with the brotli tool (${BROTLI_TOOL},
# highest quality) into the build tree, and the compressed bytes are written
# into a generated C++ source that defines
# quorila::assets::builtin_asset_entries() (see src/assets/builtin_assets.h).
# The key of a file is "/" followed by its path relative to BASE_DIR. Changing
# a file recompresses it and regenerates the table.

set(_QUORILA_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedAssetsSource.cmake")

function(quorila_embed_assets)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;BASE_DIR" "FILES")
  if(NOT ARG_TARGET OR NOT ARG_BASE_DIR OR NOT ARG_FILES)
    message(FATAL_ERROR "quorila_embed_assets: TARGET, BASE_DIR and FILES are required")
  endif()
  if(NOT BROTLI_TOOL)
    message(FATAL_ERROR "quorila_embed_assets: BROTLI_TOOL is not set")
  endif()

  set(_out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(_keys "")
  set(_compressed "")
  foreach(_file IN LISTS ARG_FILES)
    get_filename_component(_abs "${_file}" ABSOLUTE BASE_DIR "${ARG_BASE_DIR}")
    file(RELATIVE_PATH _rel "${ARG_BASE_DIR}" "${_abs}")
    if(_rel MATCHES "^\\.\\./")
      message(FATAL_ERROR "quorila_embed_assets: ${_abs} is outside ${ARG_BASE_DIR}")
    endif()
    set(_br "${_out_dir}/${_rel}.br")
    get_filename_component(_br_dir "${_br}" DIRECTORY)
    add_custom_command(
      OUTPUT "${_br}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${_br_dir}"
      COMMAND "${BROTLI_TOOL}" --quality=11 --force --no-copy-stat "--output=${_br}" "${_abs}"
      DEPENDS "${_abs}"
      COMMENT "Compressing ${_rel}"
      VERBATIM)
    list(APPEND _keys "/${_rel}")
    list(APPEND _compressed "${_br}")
  endforeach()

  set(_source "${_out_dir}/${ARG_TARGET}_assets.cpp")
  string(REPLACE ";" "|" _keys_arg "${_keys}")
  string(REPLACE ";" "|" _files_arg "${_compressed}")
  add_custom_command(
    OUTPUT "${_source}"
    COMMAND "${CMAKE_COMMAND}" "-DKEYS=${_keys_arg}" "-DFILES=${_files_arg}" "-DOUTPUT=${_source}"
            -P "${_QUORILA_EMBED_SCRIPT}"
    DEPENDS ${_compressed} "${_QUORILA_EMBED_SCRIPT}"
    COMMENT "Generating the embedded page table for ${ARG_TARGET}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${_source}")
endfunction()
