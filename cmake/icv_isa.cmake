# The instruction sets and their kernels as kernels/isa.h lists them, read
# from its ICV_ISAS line (the x86-64 one, which names them all) and its
# ICV_KERNELS line, so that a new row there is all the build needs:
#   ICV_ISAS            the instruction sets, slowest first
#   ICV_KERNEL_SOURCES  the dispatch and kernels/<instruction set>/<kernel>.cpp
#                       of every instruction set and kernel
#   ICV_ISA_ENV         the environment variable that asks for one by name
set(icv_isa_table "${CMAKE_SOURCE_DIR}/kernels/isa.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${icv_isa_table}")

#   icv_isa_table_names(LIST PREFIX OUT_VAR): the first argument of each
#   PREFIX(...) in the definition of LIST.
function(icv_isa_table_names list prefix out_var)
  # The definition with the lines it continues with a backslash.
  file(READ "${icv_isa_table}" table)
  string(REGEX MATCH "\n#define ${list}\\((\\\\\n|[^\n])*" line "${table}")
  string(REGEX MATCHALL "${prefix}\\([a-z0-9_]+" items "${line}")
  list(TRANSFORM items REPLACE "^${prefix}\\(" "")
  if(NOT items)
    message(FATAL_ERROR "${icv_isa_table}: no ${prefix}(...) on the line that defines ${list}")
  endif()
  set(${out_var} ${items} PARENT_SCOPE)
endfunction()

icv_isa_table_names(ICV_ISAS X ICV_ISAS)
icv_isa_table_names(ICV_KERNELS K icv_kernels)
set(ICV_KERNEL_SOURCES kernels/isa.cpp)
foreach(isa ${ICV_ISAS})
  foreach(kernel ${icv_kernels})
    set(source kernels/${isa}/${kernel}.cpp)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${source}")
      message(FATAL_ERROR "kernels/isa.h lists the kernel ${kernel} and the instruction set ${isa}, "
                          "but ${source} is missing: every instruction set defines every kernel "
                          "(${kernel}_${isa}), if need be by another one's way.")
    endif()
    list(APPEND ICV_KERNEL_SOURCES ${source})
  endforeach()
endforeach()

file(STRINGS "${icv_isa_table}" env_line REGEX "ISA_ENV = \"[A-Z_]+\"")
string(REGEX MATCH "ISA_ENV = \"([A-Z_]+)\"" env_line "${env_line}")
set(ICV_ISA_ENV "${CMAKE_MATCH_1}")
if(NOT ICV_ISA_ENV)
  message(FATAL_ERROR "${icv_isa_table}: no line that defines ISA_ENV = \"NAME\"")
endif()
