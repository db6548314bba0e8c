// Where the tools find the bundle: the one installed with them (from the
// running program's folder, in the install tree's folder of the bundle,
// lib/<multiarch>/h5toxds/; in the install prefix's where the program's path
// cannot be told), else the one built with them in the build tree.
#pragma once

#include <string>

namespace h5toxds {

namespace tools {

// The absolute path of the bundle installed with the running program, when
// it is there; else the bundle of the build tree the program was built in.
std::string installedBundle();

}  // namespace tools

}  // namespace h5toxds
