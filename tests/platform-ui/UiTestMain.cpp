// Runs the user-interface tests inside one application object on Qt's offscreen platform.
#include "ui/Forms.h"

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  using namespace vindral;
  // The tests need no display; listing them (at build time) must not need one either.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  TApplication application;
  application.Initialize();
  return RUN_ALL_TESTS();
}
