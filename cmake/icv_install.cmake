# Where things install, and the helpers that install them. Included by the
# top CMakeLists.txt after GNUInstallDirs.

set(ICV_INSTALL_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/icv" CACHE STRING
    "Where cmake --install puts conversion modules, relative to the prefix")

# A system install (prefix /usr, as the Debian package is) puts the gconv
# bridge into glibc's own gconv folder, with its module list as a drop-in
# file of gconv-modules.d; any other install puts both beside the modules,
# for use with GCONV_PATH. glibc's folder is <libdir>/gconv.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(icv_system_install ON)
else()
  set(icv_system_install OFF)
endif()
option(ICV_SYSTEM_INSTALL "Install the gconv bridge into glibc's own gconv folder" ${icv_system_install})
if(ICV_SYSTEM_INSTALL)
  set(ICV_INSTALL_GCONV_DIR "${CMAKE_INSTALL_LIBDIR}/gconv" CACHE STRING
      "Where cmake --install puts the gconv bridge, relative to the prefix")
  set(ICV_INSTALL_GCONV_CONF "gconv-modules.d/icv-big5plus.conf" CACHE STRING
      "The bridge's gconv-modules file as installed, relative to ICV_INSTALL_GCONV_DIR")
  if(NOT EXISTS "${CMAKE_INSTALL_FULL_LIBDIR}/gconv/gconv-modules.d")
    message(WARNING "${CMAKE_INSTALL_FULL_LIBDIR}/gconv/gconv-modules.d does not exist: this is not "
                    "where glibc keeps its gconv modules here, so the installed bridge will not be seen")
  endif()
else()
  set(ICV_INSTALL_GCONV_DIR "${ICV_INSTALL_MODULE_DIR}/gconv" CACHE STRING
      "Where cmake --install puts the gconv bridge, relative to the prefix")
  set(ICV_INSTALL_GCONV_CONF "gconv-modules" CACHE STRING
      "The bridge's gconv-modules file as installed, relative to ICV_INSTALL_GCONV_DIR")
endif()

# Installs FILE (relative to the calling folder) compressed as FILE.gz into
# DESTINATION, as man pages and changelogs are. gzip -9n stores no name or
# time, so the same file always gives the same bytes.
function(icv_install_gzipped file destination)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  cmake_path(GET file FILENAME name)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh "${file}" "${out}"
    DEPENDS "${file}" VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${out}")
  install(FILES "${out}" DESTINATION "${destination}")
endfunction()
