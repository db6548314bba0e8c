# Runs the Fortran host on one generated series and compares the lines it
# prints (header, pixel sizes, one checksum per frame) with those computed
# from the generator's reference frames.
#
#   cmake -DHOST=... -DEXPECTED=... -DBUNDLE=... -DSERIES=... [-DTHREADS=n] -P compare_checksums.cmake
if(NOT THREADS)
  set(THREADS 8)
endif()
# -DEMULATOR=words|joined|by|bars: how a cross build's programs are run.
string(REPLACE "|" ";" emulator "${EMULATOR}")

execute_process(COMMAND ${emulator} ${EXPECTED} ${SERIES}
  OUTPUT_VARIABLE expected ERROR_VARIABLE expected_errors RESULT_VARIABLE expected_status)
if(NOT expected_status EQUAL 0)
  message(FATAL_ERROR "frame_checksums ${SERIES} failed (${expected_status}): ${expected_errors}")
endif()
string(REGEX MATCH "^master ([^\n]*)\n" master_line "${expected}")
set(master "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^master [^\n]*\n" "" expected "${expected}")

execute_process(COMMAND ${emulator} ${HOST} ${BUNDLE} ${master} ${THREADS}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}")
if(errors)
  message("standard error:\n${errors}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fortran_host failed (${status})")
endif()

# Keep only the host's result lines; the banner and the host's own notes go.
string(REPLACE "\n" ";" output_lines "${output}")
set(result "")
foreach(line IN LISTS output_lines)
  if(line MATCHES "^(header|pixel_size_bits|frame) ")
    string(APPEND result "${line}\n")
  endif()
endforeach()

if(NOT result STREQUAL expected)
  message(FATAL_ERROR "the Fortran host's lines differ from the reference.\n"
                      "host:\n${result}\nreference:\n${expected}")
endif()
message("${SERIES}: header and every frame as in the reference")
