# The Big5 family as encodings/big5_variants.h lists it, one X(...) line per
# variant, so that a new line there (and the variant's generated tables) is
# all the build needs:
#   ICV_VARIANTS                the ids, in the list's order
#   ICV_VARIANT_NAME_<id>       the name icvconv lists, which names its modules
#   ICV_VARIANT_GCONV_<id>      the name offered to glibc's iconv, or empty
#   ICV_VARIANT_ALIASES_<id>    the other names a user may give
#   ICV_VARIANT_SECOND_<id>     ON when it has two-value codes
# and for each variant the object libraries of its code:
#   icv_<id>_codec              the way from Big5 and the descriptor
#   icv_<id>_reverse_full       the way back, for the modules that write it
#   icv_<id>_reverse_placeholder  the one-entry way back of those that read it
set(icv_variant_list "${CMAKE_SOURCE_DIR}/encodings/big5_variants.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${icv_variant_list}")

# (Read whole and cut at each closing parenthesis: the lines end in the
# macro's backslashes, which a list of lines would take as escapes.)
file(READ "${icv_variant_list}" text)
string(REGEX MATCHALL "\n *X\\([^)]*\\)" lines "${text}")
set(ICV_VARIANTS "")
foreach(line ${lines})
  if(NOT line MATCHES "X\\(([a-z0-9_]+), \"([^\"]+)\", \"([^\"]*)\"")
    message(FATAL_ERROR "${icv_variant_list}: cannot read the line '${line}'")
  endif()
  set(id ${CMAKE_MATCH_1})
  list(APPEND ICV_VARIANTS ${id})
  set(ICV_VARIANT_NAME_${id} "${CMAKE_MATCH_2}")
  set(ICV_VARIANT_GCONV_${id} "${CMAKE_MATCH_3}")
  string(REGEX MATCHALL "\"[^\"]*\"" quoted "${line}")
  list(SUBLIST quoted 2 -1 aliases)
  list(TRANSFORM aliases REPLACE "\"" "")
  set(ICV_VARIANT_ALIASES_${id} "${aliases}")
  set(generated "${CMAKE_SOURCE_DIR}/encodings")
  foreach(file "${id}_unicode_tab.inc" "unicode_${id}_tab.inc")
    if(NOT EXISTS "${generated}/${file}")
      message(FATAL_ERROR "encodings/big5_variants.h lists ${id}, but encodings/${file} is missing")
    endif()
  endforeach()
  set(defs ICV_VARIANT=${id} "ICV_VARIANT_FORWARD=\"encodings/${id}_unicode_tab.inc\""
           "ICV_VARIANT_REVERSE=\"encodings/unicode_${id}_tab.inc\"")
  if(EXISTS "${generated}/${id}_unicode_second_tab.inc")
    set(ICV_VARIANT_SECOND_${id} ON)
    list(APPEND defs "ICV_VARIANT_SECOND=\"encodings/${id}_unicode_second_tab.inc\"")
  else()
    set(ICV_VARIANT_SECOND_${id} OFF)
  endif()
  foreach(part codec:big5_variant reverse_full:big5_variant_reverse reverse_placeholder:big5_variant_placeholder)
    string(REPLACE ":" ";" part "${part}")
    list(GET part 0 name)
    list(GET part 1 source)
    add_library(icv_${id}_${name} OBJECT encodings/${source}.cpp)
    target_include_directories(icv_${id}_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_definitions(icv_${id}_${name} PRIVATE ${defs})
    icv_module_code(icv_${id}_${name})
  endforeach()
endforeach()

# The names a module of the variant exports besides the entry points: its
# descriptor and tables (the second values too where it has two-value codes).
function(icv_variant_exports id out_var)
  set(names ${id}_desc ${id}_unicode_tab unicode_${id}_tab)
  if(ICV_VARIANT_SECOND_${id})
    list(APPEND names ${id}_unicode_second_tab)
  endif()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
