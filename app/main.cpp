#include "vantor/tk/interp.h"

int main(int argc, char** argv) {
  (void)argc;
  vantor::tk::Interp interp(argv[0]);
  interp.call("wm", "title", ".", "Brimlow");
  interp.mainloop();
  return 0;
}
