// The records kept in tests/records/ (scripts/make-records.sh), as the
// suites that replay or import each of them list them: by file name,
// sorted, so that a record's tests are named alike in every suite.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zk::test {

inline std::vector<std::string> recordNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".rec") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zk::test
