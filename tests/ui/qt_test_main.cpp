// GoogleTest main for tests that need the Qt application object. The
// window is drawn offscreen unless a platform is chosen from outside.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The folder of the faces Qt's offscreen platform draws with on Windows;
  // given as ZK_TEST_FONT_DIR, as wine hands Windows programs no QT_*
  // variable.
  if (!qEnvironmentVariableIsEmpty("ZK_TEST_FONT_DIR")) {
    qputenv("QT_QPA_FONTDIR", qgetenv("ZK_TEST_FONT_DIR"));
  }
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
