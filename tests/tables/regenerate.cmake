# Runs the generator of the Big5 variants' tables into OUT and compares each
# file it writes with the committed one, which checks the tables against the
# references installed here. The Debian packages the heads name, their
# versions and files, are left out of the comparison, so that an update or
# another release that leaves the data alone fails nothing; any other
# difference does.
#   cmake -DSOURCE=<source tree> -DOUT=<scratch folder> -P regenerate.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(
  COMMAND perl "${SOURCE}/generators/gen_big5_variants.pl" --tables "${OUT}" --notes "${OUT}/big5_variants.md" --quiet
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generators/gen_big5_variants.pl failed (${rc}): ${err}"
                      "Install the references with scripts/setup.sh.")
endif()

file(GLOB made RELATIVE "${OUT}" "${OUT}/*")
set(differ "")
foreach(name IN LISTS made)
  if(name STREQUAL "big5_variants.md")
    set(committed "${SOURCE}/generators/${name}")
  else()
    set(committed "${SOURCE}/encodings/${name}")
  endif()
  if(NOT EXISTS "${committed}")
    list(APPEND differ "${committed} (not committed)")
    continue()
  endif()
  file(READ "${OUT}/${name}" fresh)
  file(READ "${committed}" kept)
  # Which package holds a reference, in which version and file, changes
  # between Debian releases (libperl5.36, libperl5.40) without the data.
  foreach(text fresh kept)
    string(REGEX REPLACE "Debian package [^ ]+ [^ ,;\n]+(, file [^;\n]+)?" "Debian package" ${text} "${${text}}")
  endforeach()
  if(NOT fresh STREQUAL kept)
    list(APPEND differ "${committed}")
  endif()
endforeach()
if(differ)
  list(JOIN differ "\n  " list)
  message(FATAL_ERROR "The installed references give other tables than the committed ones:\n  ${list}\n"
                      "Compare with the files in ${OUT}; if the references are right, regenerate with "
                      "perl generators/gen_big5_variants.pl and review the difference.")
endif()
list(LENGTH made n)
message(STATUS "${n} files regenerated, all equal to the committed ones")
