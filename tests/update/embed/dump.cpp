// Writes the carried image to the file named by argv[1]; the exit status
// says whether it is the generated one (2) or an embedded file (0).
#include <cstdio>

#include "update/firmware_image.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const auto image = zk::FirmwareImage();
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  std::fclose(f);
  if (!ok) return 1;
  return zk::FirmwareImageIsGenerated() ? 2 : 0;
}
