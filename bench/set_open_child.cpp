// The fresh process that the SET open benchmark times: "load DIR" opens the
// SET in DIR as the program does, "read DIR" reads every byte of the same
// files into buffers of their size (the floor), "none" does nothing (the
// process's own cost). Writes the process's peak memory (VmHWM, in kB) to
// the file OUT; the exit status tells success. Every mode ends without
// freeing what it holds (as a program that keeps an open SET to the end), so
// neither the open nor its floor is timed tearing its data down.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "vantor/formats/set_reader.h"

namespace fs = std::filesystem;

namespace {

bool read_all(const fs::path& dir, std::vector<std::unique_ptr<char[]>>& kept) {
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    const auto size = static_cast<size_t>(item.file_size());
    std::unique_ptr<char[]> buf(new char[size]);  // left uninitialised: read fills it
    const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t have = 0;
    while (have < size) {
      const ssize_t got = ::read(fd, buf.get() + have, size - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    ::close(fd);
    if (have != size) return false;
    kept.push_back(std::move(buf));
  }
  return true;
}

// The peak resident size of this process since its exec, in kB (ru_maxrss
// would also count the parent's pages before the exec).
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int run(const char* mode, const char* dir) {
  if (std::strcmp(mode, "none") == 0) return 0;
  if (std::strcmp(mode, "read") == 0) {
    static std::vector<std::unique_ptr<char[]>> kept;
    return read_all(dir, kept) ? 0 : 1;
  }
  if (std::strcmp(mode, "load") == 0) {
    static std::shared_ptr<vantor::set_store::SetStore> set;
    set = vantor::formats::set_reader::load_set(dir);
    return !set->banks.empty() && set->warnings.empty() ? 0 : 1;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int rc = run(argv[1], argv[2]);
  {
    std::ofstream out(argv[3]);
    out << peak_kb() << "\n";
    if (!out.flush()) return 3;
  }
  std::fflush(nullptr);
  std::_Exit(rc);
}
