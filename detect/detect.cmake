# The detector's sources for the loader library: its code, and one table
# source per variant of the family (cmake/icv_variants.cmake), which includes
# that variant's generated table.
set(ICV_DETECT_SOURCES
  "${CMAKE_SOURCE_DIR}/detect/detect.cpp"
  "${CMAKE_SOURCE_DIR}/detect/evidence.cpp"
  "${CMAKE_SOURCE_DIR}/detect/plausibility.cpp")
foreach(ID ${ICV_VARIANTS})
  set(NAME "${ICV_VARIANT_NAME_${ID}}")
  configure_file("${CMAKE_SOURCE_DIR}/detect/variant_table.cpp.in"
                 "${CMAKE_BINARY_DIR}/detect/${ID}_detect_table.cpp" @ONLY)
  list(APPEND ICV_DETECT_SOURCES "${CMAKE_BINARY_DIR}/detect/${ID}_detect_table.cpp")
endforeach()
