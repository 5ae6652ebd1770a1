#include <cstdio>

#include "vantor/tk/interp.h"

int main(int, char** argv) {
  try {
    vantor::tk::Interp interp(argv[0]);
    interp.call("wm", "title", ".", "Brimlow");
    interp.call("wm", "geometry", ".", "1100x720");
    interp.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor: %s\n", e.what());
    return 1;
  }
  return 0;
}
