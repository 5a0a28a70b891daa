// GoogleTest main for the tests of the window at the display's scale: the
// application scaled as the programs scale it, on the platform the test
// command chose.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/display_scaling.h"

int main(int argc, char** argv) {
  // As in the tests' other main: the faces Qt draws with on Windows.
  if (!qEnvironmentVariableIsEmpty("ZK_TEST_FONT_DIR")) {
    qputenv("QT_QPA_FONTDIR", qgetenv("ZK_TEST_FONT_DIR"));
  }
  zk::useDisplayScaling();
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
