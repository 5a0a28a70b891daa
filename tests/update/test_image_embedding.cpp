// The build-time embedding of the image file: configures and builds a
// small program with the embedding module and reads back what it carries.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drives the real CMake executable through the shell: a test writes an image, configures and
// builds a small project, runs the resulting program and compares the bytes it dumps with those
// written. The image, the build tree and the logs live under one work directory, emptied before
// each test. Within a test the steps build on that shared state, so their order matters: image,
// configure, build, then read back. The last test configures the whole project instead and reads
// the generated install scripts and version header without building.
const fs::path kWork = ZK_EMBED_WORK_DIR;
const fs::path kBuild = kWork / "build";
const fs::path kImage = kWork / "image.bin";

struct Outcome {
  int status;
  std::string output;
};

// The command goes through the shell, so paths in it must be quoted by the caller. Its log is
// overwritten by each call and opened inside kWork, which must therefore exist already.
Outcome run(const std::string& command) {
  const fs::path log = kWork / "command.log";
  const int raw = std::system((command + " >" + log.string() + " 2>&1").c_str());
  std::ifstream in(log);
  // CMake wraps its messages: compare with every run of blanks made one.
  std::string output;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    const bool blank = *it == ' ' || *it == '\n';
    // A break with indentation, as in "exactly\n  106496", becomes "exactly 106496", so the tests
    // can search for whole phrases wherever CMake wrapped them.
    if (blank && !output.empty() && output.back() == ' ') continue;
    output.push_back(blank ? ' ' : *it);
  }
  // std::system returns a wait status, not an exit code. A command ended by a signal gives -1,
  // which no exit code (0 to 255) can equal.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

// Keeps spaces and shell characters literal; the path itself must hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// imageOption is appended as it stands, so it may be empty; a caller that passes a path quotes it.
Outcome configure(const std::string& imageOption) {
  return run(std::string("'") + ZK_CMAKE_COMMAND + "' -S " + quoted(ZK_EMBED_PROJECT) + " -B " +
             quoted(kBuild) + " -G '" + ZK_CMAKE_GENERATOR + "' -DCMAKE_CXX_COMPILER='" +
             ZK_CXX_COMPILER + "' -DZK_SOURCE_DIR=" + quoted(ZK_SOURCE_DIR) + " " + imageOption);
}

Outcome build() { return run(std::string("'") + ZK_CMAKE_COMMAND + "' --build " + quoted(kBuild)); }

// Runs the built program; returns its status and what it carries.
std::vector<std::uint8_t> carried(int& status) {
  const fs::path dump = kWork / "carried.bin";
  status = run(quoted(kBuild / "image_dump") + " " + quoted(dump)).status;
  // If the dump cannot be opened the result is an empty vector, which matches no expected image.
  std::ifstream in(dump, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> writeImage(std::size_t size, std::uint8_t seed,
                                     const fs::path& file = kImage) {
  std::vector<std::uint8_t> bytes(size);
  // The shift adds one per 256 bytes, where i * 7 alone would repeat: with seed 1, byte 0 is 1 and
  // byte 256 is 2. Another seed changes each byte.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
  // The temporary stream closes at the end of the statement, so the file is complete before CMake
  // reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

class ImageEmbedding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also drops the CMake cache, which would otherwise carry one test's image option into the
    // next.
    fs::remove_all(kWork);
    fs::create_directories(kWork);
  }
};

TEST_F(ImageEmbedding, CarriesTheFileAndFollowsItsChanges) {
  const auto first = writeImage(106496, 1);
  const Outcome configured = configure("-DZK_FIRMWARE_IMAGE=" + quoted(kImage));
  ASSERT_EQ(configured.status, 0) << configured.output;
  EXPECT_EQ(configured.output.find("TEST image"), std::string::npos);
  const Outcome built = build();
  ASSERT_EQ(built.status, 0) << built.output;
  int status = -1;
  // This call also sets status, so the check of status has to follow it.
  EXPECT_EQ(carried(status), first);
  EXPECT_EQ(status, 0);  // not the generated image

  // A changed file is embedded again by the next build.
  const auto second = writeImage(106496, 2);
  ASSERT_NE(first, second);
  const Outcome rebuilt = build();
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
  EXPECT_EQ(carried(status), second);

  // Replaced by another image with an older time stamp, as cp -p does: the
  // content decides, not the time.
  const fs::path older = kWork / "older.bin";
  const auto third = writeImage(106496, 3, older);
  fs::last_write_time(older, fs::last_write_time(kImage) - std::chrono::hours(24));
  fs::copy_file(older, kImage, fs::copy_options::overwrite_existing);
  // The copy gives kImage a fresh time, which alone would trigger a rebuild; setting the old time
  // back leaves only the content to tell.
  fs::last_write_time(kImage, fs::last_write_time(older));
  const Outcome copied = build();
  ASSERT_EQ(copied.status, 0) << copied.output;
  EXPECT_EQ(carried(status), third);

  // A file that changes to another size stops the next build.
  writeImage(106497, 4);
  // No configure in between: the size has to be checked by the build itself.
  const Outcome refused = build();
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("106497 bytes; a firmware image must be exactly 106496 bytes"),
            std::string::npos)
      << refused.output;
}

TEST_F(ImageEmbedding, RefusesAFileOfAnotherSizeOrNone) {
  // Empty, one byte short and one byte over.
  for (std::size_t size : {std::size_t{0}, std::size_t{106495}, std::size_t{106497}}) {
    writeImage(size, 1);
    const Outcome r = configure("-DZK_FIRMWARE_IMAGE=" + quoted(kImage));
    EXPECT_NE(r.status, 0) << size;
    EXPECT_NE(r.output.find("is " + std::to_string(size) +
                            " bytes; a firmware image must be exactly 106496 bytes"),
              std::string::npos)
        << r.output;
    // Each size meets a first configure, with nothing cached from the one before.
    fs::remove_all(kBuild);
  }
  const Outcome missing = configure("-DZK_FIRMWARE_IMAGE=" + quoted(kWork / "absent.bin"));
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("no such file"), std::string::npos) << missing.output;
}

TEST_F(ImageEmbedding, WithoutAFileCarriesTheGeneratedImage) {
  const Outcome configured = configure("");
  ASSERT_EQ(configured.status, 0) << configured.output;
  ASSERT_EQ(build().status, 0);
  int status = -1;
  EXPECT_EQ(carried(status).size(), 106496u);
  // Exit status 2 tells the generated image from a supplied one, which gives 0.
  EXPECT_EQ(status, 2);
}

// The whole project, configured only: the program for real devices and
// its installation exist only with an image, and then carry its version.
TEST_F(ImageEmbedding, TheProgramIsBuiltAndInstalledOnlyWithAnImage) {
  const auto project = [](const std::string& options) {
    return run(std::string("'") + ZK_CMAKE_COMMAND + "' -S " + quoted(ZK_SOURCE_DIR) + " -B " +
               quoted(kBuild) + " -G '" + ZK_CMAKE_GENERATOR + "' -DCMAKE_CXX_COMPILER='" +
               ZK_CXX_COMPILER + "' -DZK_BUILD_TESTS=OFF -DZK_BUILD_BENCH=OFF " + options);
  };
  const auto installs = [] {
    // CMake writes these scripts when it generates, so the install rules can be read without
    // building anything.
    const Outcome scripts = run("cat " + quoted(kBuild / "app" / "cmake_install.cmake") + " " +
                                quoted(kBuild / "packaging" / "cmake_install.cmake"));
    return scripts.output;
  };

  const Outcome plain = project("");
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find("zk19-updater is not built: configure with "
                              "-DZK_FIRMWARE_IMAGE=<firmware file> for it"),
            std::string::npos)
      << plain.output;
  // The closing quote ends the path, so a longer file name starting the same way does not match.
  for (const char* file :
       {"/app/zk19-updater\"", "zk19-updater.desktop", "70-zk19-updater.rules"}) {
    EXPECT_EQ(installs().find(file), std::string::npos) << file << " installed:\n" << installs();
  }
  // The version goes with the bytes, the generated pattern's too.
  const auto versionHeader = [] {
    std::ifstream header(kBuild / "update" / "firmware_version.h");
    return std::string{std::istreambuf_iterator<char>(header), std::istreambuf_iterator<char>()};
  };
  EXPECT_NE(versionHeader().find(R"("\x48\x31\x2e\x30\x36")"), std::string::npos)
      << versionHeader();

  writeImage(106496, 5);
  const Outcome real =
      project("-DZK_FIRMWARE_IMAGE=" + quoted(kImage) + " '-DZK_FIRMWARE_VERSION=H1.07 \"b\"'");
  ASSERT_EQ(real.status, 0) << real.output;
  EXPECT_EQ(real.output.find("is not built"), std::string::npos) << real.output;
  // Read only after the second configure, which rewrites the scripts in the same build directory.
  const std::string installed = installs();
  for (const char* file :
       {"/app/zk19-updater\"", "zk19-updater.desktop", "70-zk19-updater.rules"}) {
    EXPECT_NE(installed.find(file), std::string::npos) << file << " not installed:\n" << installed;
  }
  // "H1.07 "b"", every byte escaped.
  EXPECT_NE(versionHeader().find(R"("\x48\x31\x2e\x30\x37\x20\x22\x62\x22")"), std::string::npos)
      << versionHeader();
}

}  // namespace
