// The digest that names an image in a record's header, against the known
// answers of the standard (one block, and the padding alone).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/qt/sha256.h"

namespace zk {
namespace {

TEST(Sha256, GivesTheStandardsKnownAnswers) {
  const struct {
    std::string message;
    std::string digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
    EXPECT_EQ(sha256Hex(bytes), c.digest) << "of \"" << c.message << "\"";
  }
}

}  // namespace
}  // namespace zk
