# The fuzz targets of each module, named in this one place: the fuzz build
# (fuzz/) makes and lists them, the normal suite replays their committed
# inputs (tests/reliability). Every module has the generic target compiled
# for it; the pair that the reference model writes has two more, checked
# against the model. The modules of one direction share one seed corpus,
# fuzz/corpus/<the target of that direction's BIG5+ module>, since their
# inputs have one layout and every variant pairs bytes alike.

#   icv_fuzz_targets(MODULE TARGETS_VAR SOURCES_VAR CORPORA_VAR)
# The module's targets and, for each, its source in fuzz/ and the name of
# its seed corpus.
function(icv_fuzz_targets module targets_var sources_var corpora_var)
  get_target_property(from ${module} ICV_FROM)
  get_target_property(to ${module} ICV_TO)
  get_target_property(variant ${module} ICV_VARIANT)
  set(name ${ICV_VARIANT_NAME_${variant}})
  foreach(side from to)
    set(${side}_seed ${${side}})
    if("${${side}}" STREQUAL "${name}")
      set(${side}_seed "BIG5+")
    endif()
  endforeach()
  icv_fuzz_pair_name("${from}" "${to}" pair)
  icv_fuzz_pair_name("${from_seed}" "${to_seed}" seed_pair)
  set(targets module_stream_fuzz_${pair})
  set(sources module_stream_fuzz.cpp)
  set(corpora module_stream_fuzz_${seed_pair})
  if("${from}%${to}" STREQUAL "BIG5+%UCS-2LE")
    list(APPEND targets iconv_stream_fuzz iconvstr_fuzz)
    list(APPEND sources iconv_stream_fuzz.cpp iconvstr_fuzz.cpp)
    list(APPEND corpora iconv_stream_fuzz iconvstr_fuzz)
  endif()
  list(TRANSFORM sources PREPEND "${CMAKE_SOURCE_DIR}/fuzz/")
  set(${targets_var} ${targets} PARENT_SCOPE)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${corpora_var} ${corpora} PARENT_SCOPE)
endfunction()

function(icv_fuzz_pair_name from to out_var)
  string(TOLOWER "${from}_${to}" pair)
  string(REPLACE "+" "p" pair "${pair}")
  string(REPLACE "-" "" pair "${pair}")
  set(${out_var} ${pair} PARENT_SCOPE)
endfunction()

#   icv_fuzz_objects(LIB OUT_VAR MODULE_OPTIONS option...)
# The objects of one of a module's libraries: its own, or with
# MODULE_OPTIONS a copy compiled once with them for every target.
function(icv_fuzz_objects lib out_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "MODULE_OPTIONS")
  if(NOT arg_MODULE_OPTIONS)
    set(${out_var} $<TARGET_OBJECTS:${lib}> PARENT_SCOPE)
    return()
  endif()
  set(copy ${lib}_instrumented)
  if(NOT TARGET ${copy})
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    get_target_property(lib_defs ${lib} COMPILE_DEFINITIONS)
    set(own "")
    foreach(source ${lib_sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${lib_dir}")
      list(APPEND own "${source}")
    endforeach()
    add_library(${copy} OBJECT ${own})
    target_include_directories(${copy} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${copy} PRIVATE ${arg_MODULE_OPTIONS})
    if(lib_defs)
      target_compile_definitions(${copy} PRIVATE ${lib_defs})
    endif()
  endif()
  set(${out_var} $<TARGET_OBJECTS:${copy}> PARENT_SCOPE)
endfunction()

#   icv_fuzz_executable(NAME MODULE SOURCE source [SHARED_SOURCE]
#                       MODULE_OPTIONS option...)
# An executable of a fuzz target's source with the module's own code (its
# pair source, compiled with MODULE_OPTIONS, and the objects of the
# variant's codec and the way back it links), as objects that come before
# the engine archive the caller links. SHARED_SOURCE: the target's source
# is compiled once for all executables of it (it takes no definitions of
# its own).
function(icv_fuzz_executable name module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SHARED_SOURCE" "SOURCE" "MODULE_OPTIONS")
  get_target_property(own ${module} ICV_SOURCE)
  get_property(links TARGET ${module} PROPERTY ICV_LINK)
  get_target_property(variant ${module} ICV_VARIANT)
  # The variant's codec too, which the module takes from the engine archive.
  list(APPEND links icv_${variant}_codec)
  set(objects "")
  foreach(lib ${links})
    icv_fuzz_objects(${lib} lib_objects MODULE_OPTIONS ${arg_MODULE_OPTIONS})
    list(APPEND objects ${lib_objects})
  endforeach()
  add_library(${name}_module OBJECT ${own})
  target_include_directories(${name}_module PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name}_module PRIVATE ${arg_MODULE_OPTIONS})
  target_compile_definitions(${name}_module PRIVATE ICV_VARIANT=${variant})
  if(arg_SHARED_SOURCE)
    cmake_path(GET arg_SOURCE STEM stem)
    set(driver icv_fuzz_driver_${stem})
    if(arg_MODULE_OPTIONS)
      string(APPEND driver _instrumented_build)
    endif()
    if(NOT TARGET ${driver})
      add_library(${driver} OBJECT "${arg_SOURCE}")
      target_include_directories(${driver} PRIVATE ${CMAKE_SOURCE_DIR})
    endif()
    add_executable(${name} $<TARGET_OBJECTS:${driver}> ${objects})
  else()
    add_executable(${name} "${arg_SOURCE}" ${objects})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${name}_module)
endfunction()
