// The fresh process that the first-window benchmark times. "app DIR" starts
// the program's main window as the program does (the window first, with the
// SET in DIR opened in the background, then the rest of the window), and
// tells when the window is on the screen (with the loading overlay);
// "app-loaded" tells when the SET shows in it. "bare" puts
// a bare Tk window of the same size on the screen (the floor). It tells by
// writing one byte to file descriptor 3 (when open); the exit status tells
// success.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "vantor/gui/main_view.h"
#include "vantor/gui/shell.h"
#include "vantor/tk/interp.h"

namespace {

void tell() {
  const char done = '1';
  if (::write(3, &done, 1) != 1) return;  // no reader: nothing to tell
  ::close(3);
}

int run(const char* mode, const char* dir) {
  vantor::tk::Interp interp("vantor");
  if (std::strcmp(mode, "bare") == 0) {
    interp.call("wm", "geometry", ".", "1300x820+0+0");
    interp.call("label", ".l", "-text", "Brimlow");
    interp.call("pack", ".l");
    interp.update();
    tell();
    return 0;
  }
  const bool wait_loaded = std::strcmp(mode, "app-loaded") == 0;
  if (!wait_loaded && std::strcmp(mode, "app") != 0) return 2;
  vantor::gui::shell::MainWindow window(
      interp, {.main_view = vantor::gui::main_view::grid_main_view, .load_in_background = true, .early_draw = true});
  window.begin_open(vantor::gui::shell::SIDE_A, dir);
  window.show_window();
  if (!wait_loaded) tell();
  window.finish_build();
  if (wait_loaded) {
    // Serves events (the load's polling timer among them) until the SET is in.
    while (window.loading()) {
      interp.call("after", 1, vantor::tk::Word::List{"set", "::vtr_bench_tick", 1});
      interp.call("vwait", "::vtr_bench_tick");
    }
    interp.update();
    if (!window.session_set(vantor::gui::shell::SIDE_A)) return 3;
    tell();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
