/*
 * Implements the two MIDI output back ends and the choice between them. Each listing or opening
 * builds a fresh RtMidi client, trying the compiled-in APIs in a fixed order. Library errors reach
 * an ErrorSink through its callback and are thrown by check() after a call. The Windows multimedia
 * back end works through an MmTable, filled from winmm.dll only on Windows builds. output_names
 * and open_output ask the Backends record, the library first and then the multimedia table; the
 * overloads without arguments use default_backends.
 */
#include "vantor/midi_port.h"

#include <algorithm>

#include <fmt/format.h>
#include <RtMidi.h>

#include "vantor/log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantor::midi_port {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.midi_port"); }

// ---------------------------------------------------------------- RtMidi

// RtMidi reports through a callback once one is set, and throws before that
// (in its constructor). The sink keeps the last error so that the caller can
// throw it with the library's own text; warnings (such as "JACK server not
// running?") are only logged.
struct ErrorSink {
  std::string error;

  // Warnings are logged at debug level and never stored. Any other error overwrites the stored
  // text, so only the last one is kept.
  static void callback(RtMidiError::Type type, const std::string& text, void* user) {
    auto* self = static_cast<ErrorSink*>(user);
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
      logger()->debug("RtMidi: {}", text);
      return;
    }
    self->error = text;
  }
  // Clears the stored error before throwing, so the same error is never raised twice.
  void check() {
    if (error.empty()) return;
    std::string text = std::exchange(error, {});
    throw std::runtime_error(text);
  }
};

// A library client on the first API that works: ALSA when the machine has a
// sequencer, else JACK. Null when neither can be made.
struct Client {
  // The sink sits on the heap so that its address, registered as the callback's user pointer,
  // stays valid when the Client is moved into a LibraryPort.
  std::unique_ptr<ErrorSink> sink = std::make_unique<ErrorSink>();
  std::unique_ptr<RtMidiOut> out;
};

Client make_client() {
  Client c;
  std::vector<RtMidi::Api> compiled;
  RtMidi::getCompiledApi(compiled);
  // The order is fixed; an API not compiled in is skipped, and an API whose constructor throws is
  // logged before the next one is tried.
  for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK, RtMidi::WINDOWS_MM, RtMidi::MACOSX_CORE}) {
    if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
    try {
      c.out = std::make_unique<RtMidiOut>(api, "Brimlow");
      c.out->setErrorCallback(&ErrorSink::callback, c.sink.get());
      return c;
    } catch (const std::exception& e) {
      logger()->debug("RtMidi API {} unavailable: {}", RtMidi::getApiName(api), e.what());
    }
  }
  // Reached when no API worked; out stays null, which callers test.
  return c;
}

std::vector<std::string> list(Client& c) {
  std::vector<std::string> names;
  if (!c.out) return names;
  unsigned n = c.out->getPortCount();
  // Clears any error left by the count query, so that the loop sees only errors raised by name
  // queries.
  c.sink->error.clear();
  for (unsigned i = 0; i < n; ++i) {
    std::string name = c.out->getPortName(i);
    // Listing stops at the first name whose query reported an error, so only the names read before
    // it are returned.
    if (!c.sink->error.empty()) break;
    names.push_back(std::move(name));
  }
  // Cleared again so that a later check() does not throw a leftover listing error.
  c.sink->error.clear();
  return names;
}

class LibraryPort final : public Port {
 public:
  explicit LibraryPort(Client c) : c_(std::move(c)) {}
  ~LibraryPort() override {
    // close() can throw through check(); the exception is logged here because a destructor must
    // not let it escape.
    try {
      close();
    } catch (const std::exception& e) {
      logger()->debug("closing a MIDI port: {}", e.what());
    }
  }
  void send_bytes(std::span<const int> data) override {
    std::vector<unsigned char> msg;
    msg.reserve(data.size());
    for (int v : data) {
      // Each value is checked before anything is sent, so {0x90, 300} sends nothing and throws
      // "MIDI byte out of range: 300".
      if (v < 0 || v > 255) throw std::runtime_error(fmt::format("MIDI byte out of range: {}", v));
      msg.push_back(static_cast<unsigned char>(v));
    }
    c_.out->sendMessage(&msg);
    c_.sink->check();
  }
  void close() override {
    c_.out->closePort();
    c_.sink->check();
  }

 private:
  Client c_;
};

// ---------------------------------------------------------------- Windows multimedia

std::string utf8_of(std::span<const char16_t> w) {
  std::string out;
  // Reading stops at the first zero unit or at the end of the array, whichever comes first.
  for (size_t i = 0; i < w.size() && w[i] != 0; ++i) {
    uint32_t cp = w[i];
    // A high surrogate followed by a low one becomes one code point: 0xD83C 0xDFB9 gives 0x10000 +
    // (0x3C << 10) + 0x3B9 = 0x1F3B9, which is written as the four bytes F0 9F 8E B9.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

class WinMMPort final : public Port {
 public:
  WinMMPort(std::shared_ptr<const MmTable> mm, void* h) : mm_(std::move(mm)), h_(h) {}
  ~WinMMPort() override { close(); }
  void send_bytes(std::span<const int> data) override {
    // Empty data, a system-exclusive start (0xF0) and a closed port are all ignored without error,
    // because only packed short messages are sent.
    if (data.empty() || data[0] == 0xF0 || !h_) return;
    mm_->midiOutShortMsg(h_, pack_short(data));
  }
  void close() override {
    // h_ is cleared after closing, so a second call does nothing.
    if (!h_) return;
    mm_->midiOutReset(h_);
    mm_->midiOutClose(h_);
    h_ = nullptr;
  }

 private:
  std::shared_ptr<const MmTable> mm_;
  void* h_;
};

std::unique_ptr<Port> open_winmm(std::string_view name, const Backends& b) {
  std::shared_ptr<const MmTable> mm = b.winmm ? b.winmm() : nullptr;
  // The device names come from a table obtained by a second call to b.winmm, separate from the one
  // in mm.
  std::vector<std::string> names = b.winmm ? winmm_names(b.winmm().get()) : std::vector<std::string>{};
  auto it = std::find(names.begin(), names.end(), name);
  if (!mm || it == names.end()) throw PortError(fmt::format("MIDI output not found: {}", name));
  // The listing skips devices whose query fails, so find the identifier again.
  uint32_t id = 0;
  // An index into names can differ from the device identifier: if device 0's query fails, names[0]
  // belongs to device 1. For that reason the identifier is found again by comparing names.
  uint32_t n = mm->midiOutGetNumDevs();
  for (; id < n; ++id) {
    MidiOutCapsW caps;
    if (mm->midiOutGetDevCapsW(id, &caps, sizeof caps) == 0 && utf8_of(caps.szPname) == name) break;
  }
  if (id == n) throw PortError(fmt::format("MIDI output not found: {}", name));
  void* h = nullptr;
  // Opened with no callback, instance or flags.
  uint32_t rc = mm->midiOutOpen(&h, id, 0, 0, 0);
  if (rc != 0) throw PortError(fmt::format("midiOutOpen failed ({}) - port busy?", rc));
  return std::make_unique<WinMMPort>(std::move(mm), h);
}

#ifdef _WIN32
std::shared_ptr<const MmTable> load_winmm() {
  HMODULE lib = LoadLibraryW(L"winmm.dll");
  if (!lib) return nullptr;
  // The library is freed when the last copy of owner goes. That happens on the early return below,
  // or later once the table and every WinMMPort holding it are gone.
  std::shared_ptr<void> owner(lib, [](void* p) { FreeLibrary(static_cast<HMODULE>(p)); });
  auto sym = [lib](const char* n) { return reinterpret_cast<void*>(GetProcAddress(lib, n)); };
  using GetNum = UINT(WINAPI*)();
  using GetCaps = UINT(WINAPI*)(UINT_PTR, void*, UINT);
  using Open = UINT(WINAPI*)(void**, UINT, DWORD_PTR, DWORD_PTR, DWORD);
  using Short = UINT(WINAPI*)(void*, DWORD);
  using Handle = UINT(WINAPI*)(void*);
  auto num = reinterpret_cast<GetNum>(sym("midiOutGetNumDevs"));
  auto caps = reinterpret_cast<GetCaps>(sym("midiOutGetDevCapsW"));
  auto open = reinterpret_cast<Open>(sym("midiOutOpen"));
  auto shrt = reinterpret_cast<Short>(sym("midiOutShortMsg"));
  auto reset = reinterpret_cast<Handle>(sym("midiOutReset"));
  auto close = reinterpret_cast<Handle>(sym("midiOutClose"));
  // A single missing function makes the whole table unavailable.
  if (!num || !caps || !open || !shrt || !reset || !close) return nullptr;
  auto t = std::make_shared<MmTable>();
  t->midiOutGetNumDevs = [num] { return static_cast<uint32_t>(num()); };
  t->midiOutGetDevCapsW = [caps](uintptr_t id, MidiOutCapsW* c, uint32_t size) {
    return static_cast<uint32_t>(caps(id, c, size));
  };
  t->midiOutOpen = [open](void** h, uint32_t id, uintptr_t cb, uintptr_t inst, uint32_t flags) {
    return static_cast<uint32_t>(open(h, id, cb, inst, flags));
  };
  t->midiOutShortMsg = [shrt](void* h, uint32_t msg) { return static_cast<uint32_t>(shrt(h, msg)); };
  t->midiOutReset = [reset](void* h) { return static_cast<uint32_t>(reset(h)); };
  t->midiOutClose = [close](void* h) { return static_cast<uint32_t>(close(h)); };
  t->owner = std::move(owner);
  return t;
}
#else
// Off Windows the multimedia back end always lists nothing and never opens.
std::shared_ptr<const MmTable> load_winmm() { return nullptr; }
#endif

}  // namespace

Port::~Port() = default;

uint32_t pack_short(std::span<const int> data) {
  uint32_t word = 0;
  // Bytes go low to high and each is masked to 8 bits: {0x90, 60, 100} packs to 0x90 | 0x3C << 8 |
  // 0x64 << 16 = 0x00643C90.
  for (size_t i = 0; i < data.size() && i < 3; ++i) word |= (static_cast<uint32_t>(data[i]) & 0xFF) << (8 * i);
  return word;
}

std::vector<std::string> winmm_names(const MmTable* mm) {
  std::vector<std::string> names;
  if (!mm) return names;
  uint32_t n = mm->midiOutGetNumDevs();
  for (uint32_t id = 0; id < n; ++id) {
    MidiOutCapsW caps;
    if (mm->midiOutGetDevCapsW(id, &caps, sizeof caps) == 0) names.push_back(utf8_of(caps.szPname));
  }
  return names;
}

std::vector<std::string> rtmidi_names() {
  // Any exception from making the client or from listing is logged and gives an empty list.
  try {
    Client c = make_client();
    return list(c);
  } catch (const std::exception& e) {
    logger()->debug("listing MIDI ports: {}", e.what());
    return {};
  }
}

std::unique_ptr<Port> rtmidi_open(std::string_view name) {
  Client c = make_client();
  if (!c.out) throw std::runtime_error(fmt::format("MIDI output not found: {}", name));
  std::vector<std::string> names = list(c);
  auto it = std::find(names.begin(), names.end(), name);
  // Only a port listed on this very client is opened: RtMidi's JACK API can
  // crash on a name it does not list.
  if (it == names.end()) throw std::runtime_error(fmt::format("MIDI output not found: {}", name));
  // The index is taken from the listing made on this same client, so it refers to the port that
  // was just found by name.
  c.out->openPort(static_cast<unsigned>(it - names.begin()), "Brimlow out");
  c.sink->check();
  // The client moves into the port, and with it the sink that its callback writes to.
  return std::make_unique<LibraryPort>(std::move(c));
}

const Backends& default_backends() {
  // Built once, on the first call.
  static const Backends b{
      .library_names = rtmidi_names,
      .open_library = rtmidi_open,
      .winmm = load_winmm,
  };
  return b;
}

std::vector<std::string> output_names(const Backends& b) {
  std::vector<std::string> lib = b.library_names ? b.library_names() : std::vector<std::string>{};
  // The multimedia devices are listed only when the library lists nothing.
  if (!lib.empty()) return lib;
  return b.winmm ? winmm_names(b.winmm().get()) : std::vector<std::string>{};
}

std::unique_ptr<Port> open_output(std::string_view name, const Backends& b) {
  // The library is asked again here, so a name it no longer lists goes to the multimedia back end.
  std::vector<std::string> lib = b.library_names ? b.library_names() : std::vector<std::string>{};
  if (std::find(lib.begin(), lib.end(), name) != lib.end()) return b.open_library(name);
  return open_winmm(name, b);
}

std::vector<std::string> output_names() { return output_names(default_backends()); }
std::unique_ptr<Port> open_output(std::string_view name) { return open_output(name, default_backends()); }

}  // namespace vantor::midi_port
