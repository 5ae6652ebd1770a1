// vantor [SET folder]: opens Brimlow's main window, with the SET in the
// folder on side A when one is given. The window comes first; the SET loads
// in the background while the window shows its progress.
#include <cstdio>

#include "vantor/gui/main_view.h"
#include "vantor/gui/shell.h"
#include "vantor/pcm_launcher.h"
#include "vantor/related_refs.h"
#include "vantor/tk/interp.h"

int main(int argc, char** argv) {
  // The PCM manager's process: started by the window's Tools menu.
  if (vantor::pcm_launcher::is_child_call(argc, argv)) return vantor::pcm_launcher::child_main(argv[0]);
  try {
    // Copies carry the USER sounds their entries play; sample sizes are told.
    vantor::related_refs::install();
    vantor::tk::Interp interp(argv[0]);
    vantor::gui::shell::MainWindow window(
        interp, {.main_view = vantor::gui::main_view::grid_main_view, .load_in_background = true});
    window.report_start_errors();
    if (argc > 1) window.begin_open(vantor::gui::shell::SIDE_A, argv[1]);
    interp.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor: %s\n", e.what());
    return 1;
  }
  return 0;
}
