# libicvloader.so exports the icv:: API and nothing else: no standard
# library template it instantiates, no helper of its own.
include("${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake")
exported_names("${LIBRARY}" names -C)
set(stray "")
foreach(name ${names})
  if(NOT name MATCHES "^((typeinfo|typeinfo name|vtable) for )?icv::")
    list(APPEND stray "${name}")
  endif()
endforeach()
if(stray)
  message(FATAL_ERROR "exported outside the icv:: API:\n  ${stray}")
endif()
# The API itself must be there: one name from each part of it.
foreach(needed "icv::Module::load(" "icv::Conversion::convert(" "icv::list_conversions("
               "icv::module_file_name" "typeinfo for icv::BadResultAccess")
  string(FIND "${names}" "${needed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${needed} is not exported; found:\n  ${names}")
  endif()
endforeach()
list(LENGTH names count)
message(STATUS "${count} exports, all icv::")
