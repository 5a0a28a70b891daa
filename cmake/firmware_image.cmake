# The firmware image the program carries, and the version it is known by.
#
#   ZK_FIRMWARE_IMAGE    path of the image file (exactly 106496 bytes for
#                        flash 0x6000..0x1FFFF). A relative path given with
#                        -D is taken from the directory cmake runs in (CMake
#                        makes it absolute); one that reaches here relative is
#                        taken from the top of the source tree. Empty: no
#                        program for real devices is built; the demo, the
#                        tests and the benchmarks carry a generated test
#                        pattern.
#   ZK_FIRMWARE_VERSION  the version of that image, shown in the program's
#                        window title.
#
# zk_firmware_image_source(<target> <pattern_source>)
#   Adds to <target> the source that defines zk::FirmwareImage(): the image
#   file's bytes written into a generated .cpp, or, without an image file,
#   <pattern_source>. Every build compares the file's content with what
#   was embedded and embeds it again when it differs, whatever the file's
#   time stamp says; a file of the wrong size stops the build.
#
# zk_firmware_version_header(<out_dir>)
#   Writes <out_dir>/firmware_version.h, which defines
#   zk::kCarriedFirmwareVersion as ZK_FIRMWARE_VERSION.
#
# Run as a script (cmake -DZK_EMBED_IMAGE=<file> -DZK_EMBED_SOURCE=<.cpp>
# -P firmware_image.cmake), it checks the file and writes the source when
# its content changed: the build step behind zk_firmware_image_source.

set(ZK_FIRMWARE_IMAGE_BYTES 106496)

# Checks `image` and writes the .cpp carrying its bytes to `source`, touching
# it only when its content changes, so that only a changed image recompiles.
function(zk_embed_firmware_image image source)
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR "ZK_FIRMWARE_IMAGE: no such file: ${image}")
  endif()
  file(SIZE "${image}" size)
  if(NOT size EQUAL ZK_FIRMWARE_IMAGE_BYTES)
    message(FATAL_ERROR
      "ZK_FIRMWARE_IMAGE: ${image} is ${size} bytes; a firmware image must be "
      "exactly ${ZK_FIRMWARE_IMAGE_BYTES} bytes (device flash 0x6000 to 0x1FFFF).")
  endif()

  file(READ "${image}" hex HEX)
  # 16 bytes a line, each as 0xNN.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # (CMake's expressions have no {16}: the sixteen are spelt out.)
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "    \\1\n" hex "${hex}")

  file(WRITE "${source}.tmp"
"// Generated from ${image}; do not edit.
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
  file(COPY_FILE "${source}.tmp" "${source}" ONLY_IF_DIFFERENT)
  file(REMOVE "${source}.tmp")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  zk_embed_firmware_image("${ZK_EMBED_IMAGE}" "${ZK_EMBED_SOURCE}")
  return()
endif()

set(ZK_FIRMWARE_IMAGE "" CACHE FILEPATH
    "Firmware image to carry, exactly 106496 bytes; empty: no program for real devices")
set(ZK_FIRMWARE_VERSION "H1.06" CACHE STRING
    "Version of the firmware image, shown in the program's window title")

function(zk_firmware_image_source target pattern_source)
  if(ZK_FIRMWARE_IMAGE STREQUAL "")
    target_sources(${target} PRIVATE "${pattern_source}")
    return()
  endif()

  get_filename_component(image "${ZK_FIRMWARE_IMAGE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/firmware_image_data.cpp")
  # Checked now, so that a wrong file stops the configure ...
  zk_embed_firmware_image("${image}" "${source}")
  # ... and again by every build, by content: a file replaced by an older
  # one (cp -p) has an older time stamp but is embedded all the same.
  add_custom_target(${target}_image
    COMMAND ${CMAKE_COMMAND} -DZK_EMBED_IMAGE=${image} -DZK_EMBED_SOURCE=${source}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS "${source}"
    COMMENT "Checking the firmware image ${image}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  add_dependencies(${target} ${target}_image)
  message(STATUS "Firmware image: ${image}, version ${ZK_FIRMWARE_VERSION}")
endfunction()

function(zk_firmware_version_header out_dir)
  # Every byte as an escape, so that any text makes a valid literal.
  string(HEX "${ZK_FIRMWARE_VERSION}" hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  file(WRITE "${out_dir}/firmware_version.h.tmp"
"// Generated from ZK_FIRMWARE_VERSION; do not edit.
#pragma once

namespace zk {
inline constexpr const char* kCarriedFirmwareVersion = \"${escaped}\";
}  // namespace zk
")
  file(COPY_FILE "${out_dir}/firmware_version.h.tmp" "${out_dir}/firmware_version.h"
       ONLY_IF_DIFFERENT)
  file(REMOVE "${out_dir}/firmware_version.h.tmp")
endfunction()
