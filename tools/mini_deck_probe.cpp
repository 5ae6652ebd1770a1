// mini_deck_probe SETFOLDER [OUTPUT]: lists the recorded instruments of every
// style of a SET folder in a text file (by default
// $TEMP/g2probes/recorded_<SET>.txt) and prints the file's path.
#include <cstdio>

#include "vantor/mini_deck_probe.h"

int main(int argc, char** argv) { return vantor::mini_deck_probe::command_line(argc, argv, stdout, stderr); }
