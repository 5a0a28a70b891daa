// Writes the descriptors of the parser's tests into a folder, one file
// each, as seeds of fuzz_descriptor: descriptor_seeds FOLDER.
#include <cstdio>
#include <fstream>
#include <string>

#include "report_descriptors.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: descriptor_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  auto write = [&](std::string_view name, const zk::descriptors::Bytes& bytes) {
    std::ofstream file(folder + "/" + std::string(name), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
  };
  for (const auto& [name, bytes] : zk::descriptors::kWellFormed) {
    if (!write(name, bytes)) return 1;
  }
  for (const auto& [name, bytes] : zk::descriptors::kMalformed) {
    if (!write(name, bytes)) return 1;
  }
  return 0;
}
