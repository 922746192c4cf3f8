# The module exports exactly its entry points, engine functions, descriptors
# and tables, all unmangled: nothing else may leak into a host's namespace.
execute_process(COMMAND nm -D --defined-only "${MODULE}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
# EXPECTED, when given, is the sorted list for another shared object.
if(DEFINED EXPECTED)
  set(expected ${EXPECTED})
else()
  set(expected _generic_iconv _generic_iconv_close _generic_iconv_open _icv_close _icv_iconv _icv_iconvctl
      _icv_iconvstr _icv_open _icv_open_attr big5p_desc big5p_unicode_tab ucs2le_desc unicode_big5p_tab)
endif()
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${names}")
endif()
message(STATUS "exports: ${names}")
