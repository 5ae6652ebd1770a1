// vantor [SET folder [source SET folder]]: opens Brimlow's main window, with
// the SET in the folder on side A when one is given, and a source SET beside
// it on the merge page when a second folder is given. The window comes first;
// the SETs load in the background while the window shows their progress.
#include <cstdio>
#include <functional>
#include <string>

#include "vantor/gui/main_view.h"
#include "vantor/gui/shell.h"
#include "vantor/log.h"
#include "vantor/pcm_launcher.h"
#include "vantor/related_refs.h"
#include "vantor/settings.h"
#include "vantor/tk/interp.h"

int main(int argc, char** argv) {
  // The PCM manager's process: started by the window's Tools menu.
  if (vantor::pcm_launcher::is_child_call(argc, argv)) return vantor::pcm_launcher::child_main(argv[0]);
  try {
    // The log goes to a file in the settings folder too, which the window's
    // View menu names.
    if (const auto why = vantor::log::set_file((vantor::settings::folder() / "vantor.log").string()); !why.empty())
      std::fprintf(stderr, "vantor: no log file: %s\n", why.c_str());
    // Copies carry the USER sounds their entries play; sample sizes are told.
    vantor::related_refs::install();
    vantor::tk::Interp interp(argv[0]);
    // The window goes on the screen before anything it does not show yet is
    // built; the rest follows at once.
    vantor::gui::shell::MainWindow window(
        interp, {.main_view = vantor::gui::main_view::grid_main_view, .load_in_background = true, .early_draw = true});
    if (argc > 1) window.begin_open(vantor::gui::shell::SIDE_A, argv[1]);
    window.show_window();
    window.finish_build();
    window.report_start_errors();
    // A second folder is a source SET: it opens once the first is in, and the
    // merge page shows the two side by side.
    vantor::tk::Timer source_timer;
    std::function<void()> open_source;
    if (argc > 2) {
      const std::string source = argv[2];
      open_source = [&, source] {
        if (window.loading()) {
          source_timer = interp.after(100, open_source);
          return;
        }
        window.show_merge();
        window.begin_open(vantor::gui::shell::SIDE_B, source);
      };
      source_timer = interp.after(100, open_source);
    }
    interp.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor: %s\n", e.what());
    return 1;
  }
  return 0;
}
