// The values of a master file as the XDS.INP writer asks for them: a
// dataset's or an attribute's numbers and texts, by path, read through the
// project's reader. A path that is not there is an answer (nothing), not an
// error; a value that is there but cannot be read raises the reader's error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dataset/H5File.h"
#include "inp/StoredValue.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

class MasterFile {
 public:
  // Opens `fileName`; raises the reader's error when it cannot.
  explicit MasterFile(const std::string& fileName);

  const std::string& fileName() const { return file.fileName(); }

  bool exists(const std::string& path) const;
  bool isGroup(const std::string& path) const;
  // The names of the members of the group at `path`, in the group's order.
  std::vector<std::string> members(const std::string& path) const;
  // The dimensions of the dataset at `path`.
  std::optional<std::vector<uint64_t>> shape(const std::string& path) const;
  std::optional<StoredValue> dataset(const std::string& path) const;
  std::optional<StoredValue> attribute(const std::string& path, const std::string& name) const;

  // The first number of the dataset at `path`, or of its attribute `name`.
  std::optional<double> number(const std::string& path) const;
  std::optional<std::vector<double>> numbers(const std::string& path) const;
  std::optional<std::string> text(const std::string& path) const;
  std::optional<std::string> attributeText(const std::string& path, const std::string& name) const;
  std::optional<std::vector<double>> attributeNumbers(const std::string& path,
                                                      const std::string& name) const;

 private:
  // The object header at `path` and the file that holds it (external links
  // followed); nothing when the path is not there.
  struct Held {
    H5File file;
    H5ObjectHeader header;
  };
  std::optional<Held> object(const std::string& path) const;

  H5File file;
};

}  // namespace h5toxds
