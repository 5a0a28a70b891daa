// The udev rule that opens the device's hidraw nodes to the seat's user:
// udev compares USB IDs as lower-case hex, and the uaccess tag only works
// in a file read before 73-seat-late.rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hid/hid_device.h"

namespace zk {
namespace {

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

TEST(UdevRuleTest, TagsTheProgramsDeviceForTheSeatUserOnly) {
  const std::filesystem::path file = ZK_UDEV_RULE_FILE;
  EXPECT_LT(std::stoi(file.filename().string()), 73);

  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> rules;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') rules.push_back(line);
  }
  ASSERT_EQ(rules.size(), 1u);
  const std::string& rule = rules[0];
  for (const std::string& part :
       {std::string("SUBSYSTEM==\"hidraw\""), "ATTRS{idVendor}==\"" + hex4(kVendorId) + "\"",
        "ATTRS{idProduct}==\"" + hex4(kProductId) + "\"", std::string("TAG+=\"uaccess\"")}) {
    EXPECT_NE(rule.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(rule.find("MODE"), std::string::npos);
  EXPECT_EQ(rule.find("GROUP"), std::string::npos);
}

}  // namespace
}  // namespace zk
