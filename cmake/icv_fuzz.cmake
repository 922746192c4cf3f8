# The fuzz targets of each module, named in this one place: the fuzz build
# (fuzz/) makes and lists them, the normal suite replays their committed
# inputs (tests/reliability). Every module has the generic target compiled
# for it; the pair that the reference model writes has two more, checked
# against the model.

#   icv_fuzz_targets(MODULE TARGETS_VAR SOURCES_VAR)
# The module's targets and, for each, its source in fuzz/.
function(icv_fuzz_targets module targets_var sources_var)
  get_target_property(from ${module} ICV_FROM)
  get_target_property(to ${module} ICV_TO)
  string(TOLOWER "${from}_${to}" pair)
  string(REPLACE "+" "p" pair "${pair}")
  string(REPLACE "-" "" pair "${pair}")
  set(targets module_stream_fuzz_${pair})
  set(sources module_stream_fuzz.cpp)
  if("${from}%${to}" STREQUAL "BIG5+%UCS-2LE")
    list(APPEND targets iconv_stream_fuzz iconvstr_fuzz)
    list(APPEND sources iconv_stream_fuzz.cpp iconvstr_fuzz.cpp)
  endif()
  list(TRANSFORM sources PREPEND "${CMAKE_SOURCE_DIR}/fuzz/")
  set(${targets_var} ${targets} PARENT_SCOPE)
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

#   icv_fuzz_executable(NAME MODULE SOURCE source MODULE_OPTIONS option...)
# An executable of a fuzz target's source with the module's own code (its
# pair source and the objects it links), compiled with MODULE_OPTIONS, as
# objects that come before the engine archive the caller links.
function(icv_fuzz_executable name module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SOURCE" "MODULE_OPTIONS")
  get_target_property(own ${module} ICV_SOURCE)
  get_property(links TARGET ${module} PROPERTY ICV_LINK)
  get_target_property(variant ${module} ICV_VARIANT)
  set(defs "")
  if(variant)
    # The variant's codec too, which the module takes from the engine
    # archive; its parts are compiled with the same definitions.
    list(APPEND links icv_${variant}_codec)
    get_target_property(defs icv_${variant}_codec COMPILE_DEFINITIONS)
  endif()
  foreach(lib ${links})
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    foreach(source ${lib_sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${lib_dir}")
      list(APPEND own "${source}")
    endforeach()
  endforeach()
  add_library(${name}_module OBJECT ${own})
  target_include_directories(${name}_module PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name}_module PRIVATE ${arg_MODULE_OPTIONS})
  target_compile_definitions(${name}_module PRIVATE ${defs})
  add_executable(${name} "${arg_SOURCE}")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${name}_module)
endfunction()
