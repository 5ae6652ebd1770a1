// Stands in for the program that the PCM manager launcher starts: writes its
// arguments, working folder and VTR_ variables to the file named by
// PCM_RECORD_FILE, one per line, then exits with status 7.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

int main(int argc, char** argv) {
  const char* out = std::getenv("PCM_RECORD_FILE");
  if (!out) return 2;
  std::FILE* f = std::fopen(out, "w");
  if (!f) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "arg:%s\n", argv[i]);
  std::fprintf(f, "cwd:%s\n", std::filesystem::current_path().c_str());
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VTR_", 4) == 0) std::fprintf(f, "env:%s\n", *e);
  std::fclose(f);
  return 7;
}
