/*
 * Tests how output_names and open_output choose between a MIDI library back end and a winmm-style
 * function table, both handed in through a Backends value that World builds from its own fields.
 * FakeMm answers the table calls from its device list and records every open, short message, reset
 * and close, so a test can read back exactly what the port code called. Library ports append each
 * send, unchanged, to World::lib_sent. A library that lists any names is used and winmm is not
 * consulted; a null table means there is no winmm at all. The last test calls the real library
 * functions.
 */
#include "vantor/midi_port.h"

#include <gtest/gtest.h>

#include <map>

namespace vantor::midi_port {
namespace {

// A fake winmm: devices by identifier; a device named "" fails its query.
struct FakeMm {
  // Indexed by device identifier; an empty name makes the caps query fail with 2, and such a
  // device is left out of the names.
  std::vector<std::string> devices;
  // When non-zero, midiOutOpen fails with this code; 4 gives the message "midiOutOpen failed (4) -
  // port busy?".
  uint32_t open_rc = 0;
  std::vector<uint32_t> opened;
  std::vector<uint32_t> sent;
  int resets = 0, closes = 0;
  int loads = 0;

  // Each call builds a fresh table and counts it in loads; every lambda captures this, so the
  // FakeMm must outlive the table it returns.
  std::shared_ptr<const MmTable> table() {
    ++loads;
    auto t = std::make_shared<MmTable>();
    t->midiOutGetNumDevs = [this] { return static_cast<uint32_t>(devices.size()); };
    t->midiOutGetDevCapsW = [this](uintptr_t id, MidiOutCapsW* caps, uint32_t size) -> uint32_t {
      EXPECT_EQ(size, sizeof(MidiOutCapsW));
      if (devices[id].empty()) return 2;
      // Copies at most 31 characters of the device name into szPname.
      for (size_t i = 0; i < devices[id].size() && i < 31; ++i) caps->szPname[i] = devices[id][i];
      return 0;
    };
    // A successful open records the identifier and hands back this as the handle; flags must be 0.
    t->midiOutOpen = [this](void** h, uint32_t id, uintptr_t, uintptr_t, uint32_t flags) -> uint32_t {
      EXPECT_EQ(flags, 0u);
      if (open_rc) return open_rc;
      opened.push_back(id);
      *h = this;
      return 0;
    };
    t->midiOutShortMsg = [this](void*, uint32_t msg) {
      sent.push_back(msg);
      return 0u;
    };
    // The comma operator counts the reset, then returns 0 for success.
    t->midiOutReset = [this](void*) { return static_cast<uint32_t>(++resets, 0); };
    t->midiOutClose = [this](void*) { return static_cast<uint32_t>(++closes, 0); };
    return t;
  }
};

struct FakeLibraryPort : Port {
  std::vector<std::vector<int>>* log;
  explicit FakeLibraryPort(std::vector<std::vector<int>>* l) : log(l) {}
  void send_bytes(std::span<const int> d) override { log->emplace_back(d.begin(), d.end()); }
  void close() override {}
};

// Setting windows to false makes the winmm getter return nullptr, so neither names nor opening can
// use winmm.
struct World {
  std::vector<std::string> lib;
  FakeMm mm;
  bool windows = true;
  std::vector<std::string> lib_opened;
  std::vector<std::vector<int>> lib_sent;

  // The lambdas capture this, so the World must outlive the returned Backends.
  Backends backends() {
    return Backends{
        .library_names = [this] { return lib; },
        .open_library = [this](std::string_view n) -> std::unique_ptr<Port> {
          lib_opened.emplace_back(n);
          return std::make_unique<FakeLibraryPort>(&lib_sent);
        },
        .winmm = [this]() -> std::shared_ptr<const MmTable> { return windows ? mm.table() : nullptr; },
    };
  }
};

TEST(midi_port, names_come_from_one_back_end_never_both) {
  World w;
  w.mm.devices = {"Microsoft GS Wavetable Synth", "KORG Pa1000"};
  w.lib = {"Lib A", "Lib B"};
  EXPECT_EQ(output_names(w.backends()), (std::vector<std::string>{"Lib A", "Lib B"}));
  w.lib.clear();
  EXPECT_EQ(output_names(w.backends()), (std::vector<std::string>{"Microsoft GS Wavetable Synth", "KORG Pa1000"}));
  w.windows = false;
  EXPECT_TRUE(output_names(w.backends()).empty());
}

TEST(midi_port, without_any_back_end_opening_fails_with_the_name) {
  World w;
  w.windows = false;
  try {
    open_output("Pa4X", w.backends());
    FAIL() << "opened";
  } catch (const PortError& e) {
    EXPECT_STREQ(e.what(), "MIDI output not found: Pa4X");
  }
}

TEST(midi_port, a_library_name_opens_through_the_library_even_when_windows_has_it) {
  World w;
  w.mm.devices = {"Same"};
  w.lib = {"Same"};
  auto p = open_output("Same", w.backends());
  EXPECT_EQ(w.lib_opened, (std::vector<std::string>{"Same"}));
  EXPECT_TRUE(w.mm.opened.empty());
  p->send_bytes({0xF0, 1, 2});  // the library port does no filtering of its own
  EXPECT_EQ(w.lib_sent, (std::vector<std::vector<int>>{{0xF0, 1, 2}}));
}

// Identifier 1 fails its query and is skipped; "Dup" sits at 2 and 3 and opens as 2, and "B" opens
// as 4, giving {2, 4}.
TEST(midi_port, windows_devices_open_by_the_lowest_identifier_and_skip_failed_queries) {
  World w;
  w.mm.devices = {"A", "", "Dup", "Dup", "B"};
  EXPECT_EQ(output_names(w.backends()), (std::vector<std::string>{"A", "Dup", "Dup", "B"}));
  open_output("Dup", w.backends());
  open_output("B", w.backends());
  EXPECT_EQ(w.mm.opened, (std::vector<uint32_t>{2, 4}));
}

TEST(midi_port, a_busy_windows_device_gives_its_return_code) {
  World w;
  w.mm.devices = {"A"};
  w.mm.open_rc = 4;
  try {
    open_output("A", w.backends());
    FAIL() << "opened";
  } catch (const PortError& e) {
    EXPECT_STREQ(e.what(), "midiOutOpen failed (4) - port busy?");
  }
  // With the device free again, a name no back end lists still throws PortError.
  w.mm.open_rc = 0;
  EXPECT_THROW(open_output("missing", w.backends()), PortError);
}

// Traced: the empty send and the 0xF0 system-exclusive send emit nothing; 0xF8 gives 0xF8, {0xC0,
// 5} gives 0x05C0, and both note sends give 0x643C90, the fourth byte being dropped. A second
// close does no second reset or close, and a send after close is not passed on.
TEST(midi_port, windows_sends_pack_short_messages_and_close_once) {
  World w;
  w.mm.devices = {"A"};
  auto p = open_output("A", w.backends());
  p->send_bytes({});
  p->send_bytes({0xF0, 0x7E, 0xF7});
  p->send_bytes({0xF8});
  p->send_bytes({0xC0, 5});
  p->send_bytes({0x90, 60, 100});
  p->send_bytes({0x90, 60, 100, 55});
  EXPECT_EQ(w.mm.sent, (std::vector<uint32_t>{0xF8, 0x05C0, 0x643C90, 0x643C90}));
  p->close();
  p->close();
  EXPECT_EQ(w.mm.resets, 1);
  EXPECT_EQ(w.mm.closes, 1);
  p->send_bytes({0x90, 60, 100});
  EXPECT_EQ(w.mm.sent.size(), 4u);
}

// Byte i lands at bits 8*i, so {0x90, 0x3C, 0x64} becomes 0x00643C90; bytes past the third are
// ignored and an empty message packs to 0.
TEST(midi_port, pack_short_table) {
  struct Case {
    std::vector<int> in;
    uint32_t word;
  };
  for (const Case& c : std::vector<Case>{{{0xC0, 5}, 0x000005C0},
                                         {{0x90, 0x3C, 0x64}, 0x00643C90},
                                         {{0x90, 0x3C, 0x64, 0x7F}, 0x00643C90},
                                         {{0xF8}, 0x000000F8},
                                         {{}, 0}}) {
    EXPECT_EQ(pack_short(c.in), c.word);
  }
}

// On a machine with no ALSA sequencer and no JACK server the real library
// lists nothing and refuses to open, with a text and without crashing.
TEST(midi_port, the_real_library_without_a_midi_system_is_harmless) {
  // A running JACK server could list real ports, so the test is skipped whenever that variable is
  // set.
  if (std::getenv("JACK_DEFAULT_SERVER")) GTEST_SKIP() << "a JACK server may run";
  std::vector<std::string> names = rtmidi_names();
  for (const auto& n : names) EXPECT_FALSE(n.empty());
  EXPECT_THROW(rtmidi_open("no such port anywhere"), std::runtime_error);
  // The default back ends are checked only when the library lists nothing, since any listed port
  // would make output_names non-empty.
  if (names.empty()) {
    EXPECT_TRUE(output_names().empty());
    EXPECT_THROW(open_output("no such port anywhere"), PortError);
  }
}

}  // namespace
}  // namespace vantor::midi_port
