# The module exports exactly its entry points, engine functions, descriptors
# and tables, all unmangled: nothing else may leak into a host's namespace.
include("${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake")
exported_names("${MODULE}" names)
set(expected _generic_iconv _generic_iconv_close _generic_iconv_open _icv_close _icv_iconv _icv_iconvctl
    _icv_iconvstr _icv_open _icv_open_attr big5p_desc big5p_unicode_tab ucs2le_desc unicode_big5p_tab)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${names}")
endif()
message(STATUS "exports: ${names}")
