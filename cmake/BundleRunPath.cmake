# The run path of a bundle: one entry for each folder of the libraries it
# links that the toolchain does not search by itself, the same in the build
# tree and installed (none for libraries of the system's own folders).
#
# CMake's build-tree run path would end in an empty entry, room it keeps for
# rewriting the run path at install; an empty entry makes the dynamic loader
# search the host's current folder. So the bundle is linked with its
# install-time run path in the build tree too, and never rewritten.
function(h5toxds_bundle_runpath target)
  set(implicit "")
  foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES CMAKE_C_IMPLICIT_LINK_DIRECTORIES
                          CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
    get_filename_component(folder "${folder}" REALPATH)
    list(APPEND implicit "${folder}")
  endforeach()
  set(folders "")
  foreach(library IN LISTS ARGN)
    if(IS_ABSOLUTE "${library}")
      get_filename_component(folder "${library}" DIRECTORY)
      get_filename_component(real "${folder}" REALPATH)
      if(NOT real IN_LIST implicit)
        list(APPEND folders "${folder}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${folders}")
endfunction()
