# How a conversion module is made. A module is one pair source linked with
# the engine archive: FROM%TO.so in the build's module folder, exporting the
# six entry points, the engine functions and the names its pair adds, and
# nothing else. Every module is listed in the global property ICV_MODULES,
# from which the symbol tests and the install rules are made.

# Code that goes into a module: position independent, hidden by default,
# and no exceptions or RTTI, which must never cross into a C host.
function(icv_module_code target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

set(ICV_MODULE_INTERFACE
  _icv_open _icv_open_attr _icv_iconv _icv_iconvstr _icv_iconvctl _icv_close
  _generic_iconv_open _generic_iconv _generic_iconv_close)

#   icv_add_module(TARGET FROM TO SOURCE source EXPORTS name...
#                  [VARIANT id REVERSE full|placeholder] [LINK library...])
# EXPORTS: the descriptors and tables the module exports besides the
# interface. VARIANT: the Big5 variant on one side (its pair source is
# compiled for it); REVERSE: which data of the variant's way back the module
# carries, the full table (it writes the variant) or the placeholder.
# LINK: further objects or libraries of its own.
function(icv_add_module target from to)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SOURCE;VARIANT;REVERSE" "EXPORTS;LINK")
  if(DEFINED arg_VARIANT)
    if(NOT arg_REVERSE MATCHES "^(full|placeholder)$")
      message(FATAL_ERROR "icv_add_module(${target}): REVERSE is full or placeholder, not '${arg_REVERSE}'")
    endif()
    list(APPEND arg_LINK icv_${arg_VARIANT}_reverse_${arg_REVERSE})
  endif()
  set(exports ${ICV_MODULE_INTERFACE} ${arg_EXPORTS})
  list(SORT exports)
  list(JOIN exports ";\n    " globals)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(CONFIGURE OUTPUT "${map}" CONTENT "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")

  add_library(${target} SHARED "${arg_SOURCE}")
  icv_module_code(${target})
  if(DEFINED arg_VARIANT)
    target_compile_definitions(${target} PRIVATE ICV_VARIANT=${arg_VARIANT})
  endif()
  target_link_libraries(${target} PRIVATE ${arg_LINK} icv_engine)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${from}%${to}" PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${ICV_MODULE_DIR}"
    LINK_DEPENDS "${map}"
    ICV_FROM "${from}" ICV_TO "${to}" ICV_EXPORTS "${exports}" ICV_VARIANT "${arg_VARIANT}"
    ICV_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/${arg_SOURCE}")
  # What the module links besides the archive, for builds that link the
  # same module code statically (fuzz targets and their replay).
  set_property(TARGET ${target} PROPERTY ICV_LINK ${arg_LINK})
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${map}" -Wl,-z,defs -Wl,-z,now
    # Calls and data references between the module's own exported names
    # bind to its own definitions, whatever the host or an earlier library
    # defines.
    -Wl,-Bsymbolic)
  install(TARGETS ${target} LIBRARY DESTINATION "${ICV_INSTALL_MODULE_DIR}")
  set_property(GLOBAL APPEND PROPERTY ICV_MODULES ${target})
endfunction()
