// --record at start-up, with real processes: a file that cannot be written
// ends the start before the window with a message naming it; a copy that
// the guard refuses leaves the running copy's record alone; a running
// copy's record holds its header at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class RecordOption : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zk-record-opt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
    return std::make_unique<ChildProcess>(
        fs::canonical(ZK_UPDATER_UNDER_TEST).string(), std::move(args),
        std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", dir_.string()},
                                                         {"QT_QPA_PLATFORM", "offscreen"}});
  }

  fs::path dir_;
};

TEST_F(RecordOption, AFileThatCannotBeWrittenEndsTheStartBeforeTheWindow) {
  const std::string missing = (dir_ / "no-folder" / "x.rec").string();
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a folder that is not there", {"--record", missing}},
      {"a folder", {"--record", dir_.string()}},
      {"--record-serial alone", {"--record-serial"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = start(c.args);
    child->closeStdin();
    for (const std::string& line : child->allLines()) EXPECT_NE(line.rfind("shown", 0), 0u);
    EXPECT_EQ(child->exitCode(), 2);
  }
  EXPECT_FALSE(fs::exists(dir_ / "no-folder"));
}

TEST_F(RecordOption, TheRunningCopysRecordHoldsItsHeaderAndAGuardedCopyLeavesItAlone) {
  const fs::path record = dir_ / "session.rec";
  auto first = start({"--record", record.string()});
  ASSERT_TRUE(first->waitForLine("shown\t"));
  const std::string header = fileText(record);
  EXPECT_EQ(header.rfind("# zk19 HID record 1\nprogram zk19-updater ", 0), 0u) << header;
  EXPECT_NE(header.find("\nserial masked\n"), std::string::npos) << header;

  auto second = start({"--record", record.string(), "--record-serial"});
  EXPECT_TRUE(second->waitForLine("box\t"));  // the guard's refusal
  second->closeStdin();
  second->allLines();
  EXPECT_EQ(fileText(record), header);

  first->closeStdin();
  EXPECT_EQ(first->exitCode(), 0);
}

}  // namespace
}  // namespace zk::test
