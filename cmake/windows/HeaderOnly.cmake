# nlohmann/json is header-only; Debian installs it under /usr/include, which
# must never be on a mingw include path (glibc's headers would shadow mingw's).
# A build-tree folder holding only a link to the library's own folder does.
set(_json_dir "${CMAKE_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${_json_dir}")
if(NOT EXISTS "/usr/include/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json not found: run scripts/install-deps.sh")
endif()
file(CREATE_LINK "/usr/include/nlohmann" "${_json_dir}/nlohmann" SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${_json_dir}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
