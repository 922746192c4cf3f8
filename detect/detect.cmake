# The detector's sources for the loader library: its code, and one table
# source per variant of encodings/big5_variants.h, which includes that
# variant's generated table. A variant whose table is not generated yet is
# built empty, and the detector leaves it out.
file(READ "${CMAKE_SOURCE_DIR}/encodings/big5_variants.h" icv_variants_text)
string(REGEX MATCHALL "\n *X\\([a-z0-9_]+, \"[^\"]+\"" icv_variant_lines "${icv_variants_text}")
set(ICV_DETECT_SOURCES
  "${CMAKE_SOURCE_DIR}/detect/detect.cpp"
  "${CMAKE_SOURCE_DIR}/detect/evidence.cpp"
  "${CMAKE_SOURCE_DIR}/detect/plausibility.cpp")
foreach(line ${icv_variant_lines})
  string(REGEX MATCH "X\\(([a-z0-9_]+), \"([^\"]+)\"" unused "${line}")
  set(ID "${CMAKE_MATCH_1}")
  set(NAME "${CMAKE_MATCH_2}")
  set(tab "encodings/${ID}_unicode_tab.inc")
  if(EXISTS "${CMAKE_SOURCE_DIR}/${tab}")
    set(ENTRIES "constexpr code_pair kEntries[] = {\n#include \"${tab}\"\n};")
    set(SPAN "kEntries")
  else()
    message(STATUS "detector: no ${tab} yet; ${NAME} is left out of detection")
    set(ENTRIES "")
    set(SPAN "{}")
  endif()
  # A table that appears later (the folder changes) or changes makes the build configure again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/encodings")
  configure_file("${CMAKE_SOURCE_DIR}/detect/variant_table.cpp.in"
                 "${CMAKE_BINARY_DIR}/detect/${ID}_detect_table.cpp" @ONLY)
  list(APPEND ICV_DETECT_SOURCES "${CMAKE_BINARY_DIR}/detect/${ID}_detect_table.cpp")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/encodings/big5_variants.h")
