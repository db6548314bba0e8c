# Builds the project of this folder (a bundle linked against a library in a
# prefix outside the system's folders) and checks the bundle's run path: no
# empty entry, and the library's folder in it, in the build tree and
# installed.
#
#   cmake -DSOURCE=... -DBINARY=... [-DTOOLCHAIN=... -DTARGET_ROOT=...] -P check_prefix.cmake
file(REMOVE_RECURSE ${BINARY})
set(options -DH5TOXDS_SOURCE_DIR=${SOURCE})
if(TOOLCHAIN)
  list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DH5TOXDS_TARGET_ROOT=${TARGET_ROOT})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/runpath -B ${BINARY} ${options}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the run path project failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the run path project failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${BINARY}/installed
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the run path project failed")
endif()
foreach(bundle ${BINARY}/bundle.so ${BINARY}/installed/lib/bundle.so)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBUNDLE=${bundle} -P ${SOURCE}/tests/check_runpath.cmake
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${bundle}: a run path entry is empty or relative")
  endif()
  execute_process(COMMAND readelf -d ${bundle} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "Library (rpath|runpath): \\[${BINARY}/prefix/lib\\]")
    message(FATAL_ERROR "${bundle}: the run path is not the library's folder alone:\n${dynamic}")
  endif()
endforeach()
message(STATUS "the bundle's run path is the library's folder, built and installed")
