# quorila_sources_of(<out-var> <target> [EXCLUDE <file>...])
# The sources of <target> as absolute paths, for compiling that library again
# with other flags or with one part swapped (the fuzz targets, the system-ICU
# tests). Files listed after EXCLUDE, as the target names them, are left out.
# Absolute entries are files the target's folder generates: they are marked
# so, and the caller adds a dependency on <target> so that they exist first.
function(quorila_sources_of out target)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "" "EXCLUDE")
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_abs "")
  foreach(_src IN LISTS _sources)
    if(_src IN_LIST _arg_EXCLUDE)
      continue()
    elseif(IS_ABSOLUTE "${_src}")
      set_source_files_properties("${_src}" PROPERTIES GENERATED TRUE)
      list(APPEND _abs "${_src}")
    else()
      list(APPEND _abs "${_dir}/${_src}")
    endif()
  endforeach()
  set(${out} "${_abs}" PARENT_SCOPE)
endfunction()
