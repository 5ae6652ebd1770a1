#pragma once
// A main window under test: a fresh settings folder, its own interpreter and
// scripted dialogs, all torn down after each test.

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/testing.h"
#include "vantor/gui/shell.h"
#include "vantor/tk/dialogs.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::shell {

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOR_HOME", home.path().c_str(), 1);
    interp = std::make_unique<tk::Interp>();
  }
  void TearDown() override {
    win.reset();
    interp.reset();
    tk::set_dialogs(nullptr);
    unsetenv("VANTOR_HOME");
  }
  MainWindow& open_window(WindowOptions options = {}) {
    options.dialogs = dialogs;
    win = std::make_unique<MainWindow>(*interp, std::move(options));
    return *win;
  }

  // Saves a picture of the screen as VANTOR_SHOT_DIR/<name>.png when that
  // folder is set.
  void screenshot(const std::string& name) {
    interp->update();
    const auto dir = std::getenv("VANTOR_SHOT_DIR");
    if (!dir) return;
    const std::string cmd = fmt::format("import -window root \"{}/{}.png\"", dir, name);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  vantor::testing::TempDir home;
  std::shared_ptr<tk::ScriptedDialogs> dialogs = std::make_shared<tk::ScriptedDialogs>();
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<MainWindow> win;
};

}  // namespace vantor::gui::shell
