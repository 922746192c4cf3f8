# A module exports exactly its entry points, engine functions, descriptors
# and tables, all unmangled: nothing else may leak into a host's namespace.
#   cmake -DMODULE=file -DEXPECTED="name;name..." -P check_exports.cmake
include("${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake")
exported_names("${MODULE}" names)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${names}")
endif()
message(STATUS "exports: ${names}")
