# Configures a build without tests and benchmark in a scratch folder with the
# test-only packages out of sight (the bitshuffle library, GoogleTest,
# libhdf5, a Python interpreter): it must configure, and offer the bundle
# and the tools but no test target. Then installs a full build into a
# scratch prefix and checks the installed layout: the bundle in its own
# folder, the tools finding it there (h5toxds-inp's LIB=), the manual pages.
set(scratch ${WORK}/bundle_only)
file(REMOVE_RECURSE ${scratch})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${scratch}/build -DH5TOXDS_BUILD_TESTS=OFF
          -DH5TOXDS_BUILD_BENCH=OFF -DH5TOXDS_PYTHON=/nonexistent/python3
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_HDF5=ON
          "-DCMAKE_IGNORE_PATH=${BITSHUFFLE_DIR};/usr/lib/${ARCH}/hdf5;/usr/include/hdf5;/usr/lib/${ARCH}/cmake/GTest;/usr/include/gtest"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a bundle-only build does not configure:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${scratch}/build --target help
  OUTPUT_VARIABLE targets RESULT_VARIABLE rc)
foreach(target h5toxds h5toxds-check h5toxds-inp h5toxds-dump)
  if(NOT targets MATCHES "\\.\\.\\. ${target}\n")
    message(FATAL_ERROR "a bundle-only build lacks the target ${target}:\n${targets}")
  endif()
endforeach()
foreach(target unit_tests bundle_tests bench_frames fortran_host)
  if(targets MATCHES "\\.\\.\\. ${target}\n")
    message(FATAL_ERROR "a bundle-only build still has the target ${target}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${scratch}/prefix
  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
set(bundle ${scratch}/prefix/${BUNDLE_DIR}/h5toxds.so)
if(NOT EXISTS ${bundle})
  message(FATAL_ERROR "no bundle at ${bundle}")
endif()
if(EXISTS ${scratch}/prefix/lib/h5toxds.so)
  message(FATAL_ERROR "a bundle in the library folder itself")
endif()
execute_process(COMMAND ${scratch}/prefix/bin/h5toxds-inp ${MASTER}
  OUTPUT_VARIABLE inp ERROR_QUIET)
file(REAL_PATH ${bundle} real)
if(NOT inp MATCHES "\nLIB=${real}\n")
  message(FATAL_ERROR "the installed h5toxds-inp does not name the installed bundle ${real}:\n${inp}")
endif()
if(HELP2MAN)
  foreach(page h5toxds-check h5toxds-inp h5toxds-dump)
    if(NOT EXISTS ${scratch}/prefix/share/man/man1/${page}.1.gz)
      message(FATAL_ERROR "no manual page ${page}.1.gz")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${scratch})
