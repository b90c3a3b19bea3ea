# Run by CPack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# packs the same files and control data again with dpkg-deb so that two
# builds of one commit give the same bytes, wherever and whenever they run.
# CPack's own archive takes each file's time and mode from the build folder
# and stamps its members with the current time; here every file gets the
# time of the last commit (SOURCE_DATE_EPOCH when that is set, else the last
# commit's time, else the release date), a mode that depends only on whether
# it is executable (0755 or 0644), and root as owner, and dpkg-deb writes the
# members in name order with that time and single-threaded compression.
#
# Variables from CPackConfig.cmake: CPACK_PACKAGE_FILES, CPACK_TOPLEVEL_DIRECTORY,
# CPACK_QUORILA_SOURCE_DIR, CPACK_QUORILA_RELEASE_EPOCH.

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_program(GIT git)
  set(epoch "")
  if(GIT)
    execute_process(COMMAND "${GIT}" -C "${CPACK_QUORILA_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(epoch "")
    endif()
  endif()
  if(epoch STREQUAL "")
    set(epoch "${CPACK_QUORILA_RELEASE_EPOCH}")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result}):\n${output}")
  endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  run(dpkg-deb --raw-extract "${deb}" "${work}/root")
  run(find "${work}/root" -type d -exec chmod 0755 {} +)
  run(find "${work}/root" -type f -perm /111 -exec chmod 0755 {} +)
  run(find "${work}/root" -type f ! -perm /111 -exec chmod 0644 {} +)
  run(find "${work}/root" -exec touch -h -d "@${epoch}" {} +)
  run("${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${epoch}"
      dpkg-deb --root-owner-group --threads-max=1 -Zxz --build "${work}/root" "${deb}.repacked")
  file(RENAME "${deb}.repacked" "${deb}")
  file(REMOVE_RECURSE "${work}")
endforeach()
