# Run by CPack on the staged files just before it makes the package (as
# CPACK_PRE_BUILD_SCRIPTS): moves each ELF file's debug information into a
# -dbgsym package, as Debian's own tools do, found by build ID under
# /usr/lib/debug/.build-id, and strips the file (symbols not needed to run,
# the .comment and .note sections), leaving a debug link in it.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(name "${CPACK_PACKAGE_NAME}")
set(version "${CPACK_PACKAGE_VERSION}")
set(dbgsym "${CPACK_TOPLEVEL_DIRECTORY}/${name}-dbgsym")
file(REMOVE_RECURSE "${dbgsym}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "split_debug: '${ARGN}' failed: ${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
set(build_ids "")
set(md5sums "")
set(size 0)
foreach(file ${staged})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  run(readelf -n "${file}")
  if(NOT run_output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "split_debug: ${file} has no build ID")
  endif()
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  set(debug "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  cmake_path(GET debug PARENT_PATH debug_dir)
  file(MAKE_DIRECTORY "${dbgsym}/${debug_dir}")
  run(objcopy --only-keep-debug --compress-debug-sections "${file}" "${dbgsym}/${debug}")
  file(CHMOD "${dbgsym}/${debug}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run(objcopy --strip-unneeded --remove-section=.comment --remove-section=.note
      "--add-gnu-debuglink=${dbgsym}/${debug}" "${file}")
  file(MD5 "${dbgsym}/${debug}" sum)
  string(APPEND md5sums "${sum}  ${debug}\n")
  file(SIZE "${dbgsym}/${debug}" bytes)
  math(EXPR size "${size} + (${bytes} + 1023) / 1024")
endforeach()
if(NOT build_ids)
  message(FATAL_ERROR "split_debug: no ELF file among the staged files in ${stage}")
endif()

# Its copyright and changelog are those of the package it serves.
file(MAKE_DIRECTORY "${dbgsym}/usr/share/doc" "${dbgsym}/DEBIAN")
file(CREATE_LINK "${name}" "${dbgsym}/usr/share/doc/${name}-dbgsym" SYMBOLIC)
run(dpkg --print-architecture)
string(STRIP "${run_output}" arch)
list(JOIN build_ids " " build_ids)
file(WRITE "${dbgsym}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${dbgsym}/DEBIAN/control" "Package: ${name}-dbgsym
Source: ${name}
Version: ${version}
Architecture: ${arch}
Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
Installed-Size: ${size}
Depends: ${name} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${name}
Auto-Built-Package: debug-symbols
Package-Type: ddeb
Build-Ids: ${build_ids}
")
run(dpkg-deb --root-owner-group --build "${dbgsym}" "${CPACK_PACKAGE_DIRECTORY}/${name}-dbgsym_${version}_${arch}.ddeb")
