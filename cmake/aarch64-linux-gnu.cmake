# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), its programs run under qemu-user.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DH5TOXDS_TARGET_ROOT=/path/to/arm64-root
#
# H5TOXDS_TARGET_ROOT is a folder with the arm64 packages the build links
# unpacked into it (dpkg -x): the libraries, their headers and CMake files,
# and the C and C++ runtimes. .ci/cross-aarch64.sh makes one inside the build
# folder without changing the machine's own packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Without a cross Fortran compiler the Fortran host is not built (its tests
# say so).
find_program(H5TOXDS_CROSS_FORTRAN aarch64-linux-gnu-gfortran)
if(H5TOXDS_CROSS_FORTRAN)
  set(CMAKE_Fortran_COMPILER ${H5TOXDS_CROSS_FORTRAN})
else()
  set(CMAKE_Fortran_COMPILER NOTFOUND)
endif()

if(NOT H5TOXDS_TARGET_ROOT)
  set(H5TOXDS_TARGET_ROOT "$ENV{H5TOXDS_TARGET_ROOT}")
endif()
if(NOT IS_DIRECTORY "${H5TOXDS_TARGET_ROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "H5TOXDS_TARGET_ROOT (${H5TOXDS_TARGET_ROOT}) holds no unpacked arm64 "
                      "packages: .ci/cross-aarch64.sh makes it")
endif()
# try_compile projects see the same root.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES H5TOXDS_TARGET_ROOT)

# Libraries, headers and packages from the unpacked root only; programs
# (python, readelf, nm) from the machine.
set(CMAKE_FIND_ROOT_PATH ${H5TOXDS_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries that the unpacked ones need in turn, found at link time.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-Wl,-rpath-link,${H5TOXDS_TARGET_ROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${H5TOXDS_TARGET_ROOT}/lib/aarch64-linux-gnu")
endforeach()

# ctest runs every program of the build through the emulator, with the
# unpacked root as the target's root folder: its dynamic loader, runtimes and
# libraries.
find_program(H5TOXDS_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT H5TOXDS_QEMU)
  message(FATAL_ERROR "qemu-aarch64 not found: install the Debian package qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${H5TOXDS_QEMU} -L ${H5TOXDS_TARGET_ROOT})
