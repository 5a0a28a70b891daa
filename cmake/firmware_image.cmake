# The firmware image the program carries.
#
#   ZK_FIRMWARE_IMAGE  path of the image file (exactly 106496 bytes for
#                      flash 0x6000..0x1FFFF). A relative path given with -D
#                      is taken from the directory cmake runs in (CMake makes
#                      it absolute); one that reaches here relative is taken
#                      from the top of the source tree. Empty: the build
#                      carries a generated test pattern and must not be used
#                      on real devices.
#
# zk_firmware_image_source(<out_var> <generated_source>)
#   Sets <out_var> to the source file that defines zk::FirmwareImage():
#   the image file's bytes written into a generated .cpp, or, without an
#   image file, <generated_source>. The image file is a configure
#   dependency, so a changed file is checked and embedded again by the
#   next build.

set(ZK_FIRMWARE_IMAGE "" CACHE FILEPATH
    "Firmware image to carry, exactly 106496 bytes; empty: a generated test image")

set(ZK_FIRMWARE_IMAGE_BYTES 106496)

function(zk_firmware_image_source out_var generated_source)
  if(ZK_FIRMWARE_IMAGE STREQUAL "")
    message(WARNING
      "ZK_FIRMWARE_IMAGE is not set: this build carries a generated TEST image, "
      "not device firmware. It must not be used on real devices: updating one "
      "would erase its firmware and write the test pattern in its place. "
      "Configure with -DZK_FIRMWARE_IMAGE=<file> to carry a real image.")
    set(${out_var} "${generated_source}" PARENT_SCOPE)
    return()
  endif()

  get_filename_component(image "${ZK_FIRMWARE_IMAGE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR "ZK_FIRMWARE_IMAGE: no such file: ${image}")
  endif()
  file(SIZE "${image}" size)
  if(NOT size EQUAL ZK_FIRMWARE_IMAGE_BYTES)
    message(FATAL_ERROR
      "ZK_FIRMWARE_IMAGE: ${image} is ${size} bytes; a firmware image must be "
      "exactly ${ZK_FIRMWARE_IMAGE_BYTES} bytes (device flash 0x6000 to 0x1FFFF).")
  endif()

  # Re-run this check and the embedding whenever the file changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${image}")

  file(READ "${image}" hex HEX)
  # 16 bytes a line, each as 0xNN.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "    \\1\n" hex "${hex}")

  set(out "${CMAKE_CURRENT_BINARY_DIR}/firmware_image_data.cpp")
  file(WRITE "${out}.tmp"
"// Generated at configure time from ${image}; do not edit.
#include \"update/firmware_image.h\"

namespace zk {
namespace {

const std::uint8_t kImage[] = {
${hex}};
static_assert(sizeof(kImage) == kImageSize);

}  // namespace

std::span<const std::uint8_t> FirmwareImage() { return kImage; }

bool FirmwareImageIsGenerated() { return false; }

}  // namespace zk
")
  # Only a changed image recompiles.
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.tmp")
  message(STATUS "Firmware image: ${image}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
