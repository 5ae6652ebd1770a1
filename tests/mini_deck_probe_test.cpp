/*
 * Tests the mini deck probe: a registry that links entries to the SetStore they came from, the
 * rules that name a sound, the recorded-instruments lines, probe files written under
 * TEMP/g2probes, the SET audit and the command-line tool. The Probe fixture points TEMP at a
 * scratch folder for each test. Tests swap parts of the global decoder with set_decoder, and
 * TearDown puts the real one back. Probes begun with start are written on another thread, so
 * finished_probe polls for the finished file. The demo SET maker and the tool are run from the
 * paths VANTOR_MAKE_DEMO_SET and VANTOR_MINI_DECK_PROBE.
 */
#include "vantor/mini_deck_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing.h"
#include "vantor/formats/korf.h"

namespace vantor::mini_deck_probe {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using style_render::AuditPart;
using style_render::AuditTrack;
using vantor::testing::read_file;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Builds a PCG bank whose entries carry the given one-based slots and names; filepath stays unset,
// and tests that need it set it themselves. Slot 5 "Warm Pad" is what program 4 resolves to below.
std::shared_ptr<BankFile> user_bank(std::string filename, std::vector<std::pair<int, std::string>> slots) {
  auto b = std::make_shared<BankFile>();
  b->filename = std::move(filename);
  b->cat = "PCG";
  for (auto& [slot, name] : slots) {
    auto e = std::make_shared<Entry>();
    e->slot = slot;
    e->name = name;
    e->cat = "PCG";
    b->entries.push_back(e);
  }
  return b;
}

// Points TEMP at a scratch folder and puts the real decoder back afterwards.
class Probe : public ::testing::Test {
 protected:
  // The scratch folder exists before SetUp runs, because temp is a member and is built with the
  // fixture; the final 1 replaces any TEMP already set.
  void SetUp() override { setenv("TEMP", temp.path().c_str(), 1); }
  // The probe file a started probe writes, once it is whole (its "elapsed"
  // line is written last); empty when none is within 10 s.
  std::string finished_probe() {
    std::string text;
    // At most 1000 rounds of 10 ms, about 10 s. Each round rereads the last .txt file the listing
    // yields, and the error code keeps a folder that is not there yet from throwing.
    for (int i = 0; i < 1000 && text.find("\nelapsed ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(temp.path() / "g2probes", ec))
        if (f.path().extension() == ".txt") text = read_file(f.path());
    }
    return text;
  }
  void TearDown() override {
    unsetenv("TEMP");
    // The decoder is global state, so without this a replaced lambda, some of which capture a
    // test's locals by reference, would run in later tests.
    set_decoder(style_render_decoder());
  }
  // The real decoder, but every track of every variation plays `sound`,
  // which the GM preview plays as program 4.
  static void decode_every_track_as(SoundRef sound) {
    Decoder d = style_render_decoder();
    d.track_sounds = [sound](const Entry&, const Style*, int) { return SoundList{sound}; };
    d.gm_preview = [](const SoundRef&, int, std::string_view) { return style_render::PreviewChoice{false, 4}; };
    set_decoder(d);
  }
  TempDir temp;
};

// ------------------------------------------------------------ registries

TEST_F(Probe, OwnersAreRecordedByIdentityAndHeldWeakly) {
  // b is a copy of a: equal contents, but a different object.
  auto a = std::make_shared<Entry>(Entry{.name = "Same", .slot = 1});
  auto b = std::make_shared<Entry>(*a);
  auto first = std::make_shared<SetStore>(SetStore{.name = "first"});
  auto second = std::make_shared<SetStore>(SetStore{.name = "second"});
  remember(a, first);
  EXPECT_EQ(owner(a), first);
  EXPECT_EQ(owner(b), nullptr) << "an equal entry is another key";
  // A null set or a null entry is ignored, so a stays mapped to first.
  remember(a, nullptr);
  remember(nullptr, second);
  EXPECT_EQ(owner(a), first);
  remember(a, second);
  EXPECT_EQ(owner(a), second);
  // The registry keeps neither alive.
  std::weak_ptr<SetStore> gone = second;
  // The registry holds its sets weakly: once the last owner drops second it expires, and owner(a)
  // turns null.
  second.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(owner(a), nullptr);
  std::weak_ptr<Entry> old = a;
  // b keeps its own mapping after a is freed, and the registry did not keep a alive.
  remember(b, first);
  a.reset();
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(owner(b), first);
  EXPECT_EQ(owner(nullptr), nullptr);
}

TEST_F(Probe, UserBanksOfAFolderAreReadOncePerPathText) {
  // An empty path and a missing folder both give no banks and leave nothing cached.
  EXPECT_TRUE(_user_banks("").empty());
  EXPECT_TRUE(_user_banks((temp / "missing").string()).empty());
  EXPECT_FALSE(_cached((temp / "missing").string()));
  EXPECT_FALSE(_cached(""));
  // Builds the demo SET inside the scratch folder; the maker's output is discarded.
  const std::string cmd = fmt::format("'{}' '{}' > /dev/null", VANTOR_MAKE_DEMO_SET, temp.path().string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string root = (temp / "DEMO.SET").string();
  const auto banks = _user_banks(root);
  ASSERT_TRUE(banks.count({121, 64}));
  EXPECT_EQ(banks.at({121, 64})->stem(), "USER01");
  EXPECT_TRUE(_cached(root));
  // The cache is keyed by the path text, so root plus "/" is a separate key that is filled by its
  // own read of the same banks.
  EXPECT_FALSE(_cached(root + "/"));
  EXPECT_EQ(_user_banks(root + "/").size(), banks.size());
  EXPECT_TRUE(_cached(root + "/"));
}

// ------------------------------------------------------------ texts

TEST_F(Probe, SoundNamesByRule) {
  // Banks are keyed by (MSB, LSB); USER01 stands at (121, 64) and USERDK01 at (120, 64).
  const UserBanks banks = {{{121, 64}, user_bank("USER01.PCG", {{5, "Warm Pad"}})},
                           {{120, 64}, user_bank("USERDK01.PCG", {})}};
  struct Case {
    std::optional<int> msb, lsb, pc;
    std::string name;
  } cases[] = {
      {121, 64, 4, "USER01:005 Warm Pad"},
      {120, 64, 9, "USERDK01:010 (empty USER slot)"},
      {121, 66, 0, "USER bank not in SET"},
      {120, 200, 0, "USER bank not in SET"},
      {0, 0, 33, "GM bank PC 034"},
      {0, 0, 0, "GM bank PC 001"},
      {0, 0, 999, "GM bank PC 1000"},
      {121, 0, 12, "Factory/ROM"},
      {121, 63, 0, "Factory/ROM"},
      {0, 1, 0, "Factory/ROM"},
      {std::nullopt, std::nullopt, std::nullopt, "Factory/ROM"},
  };
  // In these cases a USER bank prints as stem:slot with slot = PC + 1 in three digits (PC 4
  // becomes "USER01:005"), and an absent slot as "(empty USER slot)". MSB 120 or 121 with LSB 64
  // or above but no bank prints "USER bank not in SET". Bank 0/0 prints PC + 1 padded to three
  // digits, so 999 gives "1000". Everything else, including no values at all, is "Factory/ROM".
  for (const auto& c : cases)
    EXPECT_EQ(sound_name(banks, c.msb, c.lsb, c.pc), c.name) << c.msb.value_or(-1) << "/" << c.lsb.value_or(-1);
}

TEST_F(Probe, UserSoundNamesComeFromTheRecordedSet) {
  auto entry = std::make_shared<Entry>(Entry{.name = "Style", .cat = "STY"});
  // With no set remembered for the entry, the name is empty.
  EXPECT_EQ(user_sound_name(entry, {121, 64, 4}), "");
  auto set = std::make_shared<SetStore>();
  auto bank = user_bank("USER01.PCG", {{5, "Warm Pad"}});
  bank->filepath = "/x/USER01.PCG";
  set->banks = {bank};
  remember(entry, set);
  // The name is looked up in the remembered set's banks: (121, 64, 4) finds slot 5 of USER01. PC 5
  // finds no slot 6, and LSB 65 finds no bank.
  EXPECT_EQ(user_sound_name(entry, {121, 64, 4}), "Warm Pad");
  EXPECT_EQ(user_sound_name(entry, {121, 64, 5}), "");
  EXPECT_EQ(user_sound_name(entry, {121, 65, 4}), "");
}

// Each track gets 96 notes over keys 28-40, so only the role, sounds and seqs differ between the
// lines below.
AuditTrack track(std::string role, std::optional<SoundRef> sound, std::vector<int> seqs,
                 std::optional<SoundRef> elem = std::nullopt) {
  return {.role = std::move(role), .sound = sound, .element_sound = elem, .notes = 96, .seqs = std::move(seqs), .lo = 28,
          .hi = 40};
}

// Roles are padded to four columns ("9" becomes "9   "). A missing sound prints None and "no
// sound". A track plays only when its seqs contain 0; any other track is "other chord only". The
// elem-table note appears for ACC5, whose element sound differs, but not for 9, where they match,
// or for ACC1, which has no sound. A part without tracks prints "(stored, no recorded tracks)".
TEST_F(Probe, RecordedLinesListEveryPartAndTrack) {
  Decoder d = style_render_decoder();
  d.recorded_instruments = [](const Entry&, const Style&) {
    return std::vector<AuditPart>{
        {.label = "VAR 1",
         .tracks = {track("BASS", SoundRef{0, 0, 33}, {0, 3}), track("ACC1", std::nullopt, {1, 2}, SoundRef{1, 2, 3}),
                    track("9", SoundRef{121, 64, 4}, {}, SoundRef{121, 64, 4}),
                    track("ACC5", SoundRef{121, 64, 4}, {0}, SoundRef{121, 64, 5})}},
        {.label = "INTRO 2"},
    };
  };
  set_decoder(d);
  const UserBanks banks = {{{121, 64}, user_bank("USER01.PCG", {{5, "Warm Pad"}})}};
  const Style style;
  const Entry entry;
  EXPECT_EQ(recorded_lines(entry, &style, banks),
            (std::vector<std::string>{
                "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays here):",
                "VAR 1:",
                "  BASS (0, 0, 33)  -> GM bank PC 034  | 96 notes keys 28-40 seqs [0, 3] (plays)",
                "  ACC1 None  -> no sound  | 96 notes keys 28-40 seqs [1, 2] (other chord only)",
                "  9    (121, 64, 4)  -> USER01:005 Warm Pad  | 96 notes keys 28-40 seqs [] (other chord only)",
                "  ACC5 (121, 64, 4)  -> USER01:005 Warm Pad  | 96 notes keys 28-40 seqs [0] (plays)  elem-table "
                "(121, 64, 5)",
                "INTRO 2: (stored, no recorded tracks)",
            }));
  // A throwing analysis, or a null style, leaves just the heading plus one "  unavailable: " line.
  d.recorded_instruments = [](const Entry&, const Style&) -> std::vector<AuditPart> {
    throw std::runtime_error("cannot analyse");
  };
  set_decoder(d);
  EXPECT_EQ(recorded_lines(entry, &style, banks).at(1), "  unavailable: cannot analyse");
  EXPECT_EQ(recorded_lines(entry, &style, banks).size(), 2u);
  EXPECT_EQ(recorded_lines(entry, nullptr, banks).size(), 2u);
  EXPECT_THAT(recorded_lines(entry, nullptr, banks).at(1), ::testing::StartsWith("  unavailable: "));
}

// ------------------------------------------------------------ probe files

TEST_F(Probe, ProbeFileListsThePartsSoundsAndTheirPreviews) {
  std::vector<int> asked;
  Decoder d = style_render_decoder();
  // The variation index is recorded, and variation 3 throws, giving the line "VAR 4: sounds error
  // bad part".
  d.track_sounds = [&](const Entry&, const Style*, int var) -> SoundList {
    asked.push_back(var);
    if (var == 3) throw std::runtime_error("bad part");
    return {SoundRef{0, 0, 0}, std::nullopt};
  };
  // Program 7 throws, so that sound prints without a preview. Otherwise program = user-name length
  // * 100 + track: "Kit One" has 7 characters on track 0, giving 700. MSB 120 marks a kit, shown
  // as "kit ch10".
  d.gm_preview = [](const SoundRef& s, int track, std::string_view user) -> std::optional<style_render::PreviewChoice> {
    if (s[2] == 7) throw std::runtime_error("no preview");
    return style_render::PreviewChoice{s[0] == 120, static_cast<int>(user.size()) * 100 + track};
  };
  d.recorded_instruments = [](const Entry&, const Style&) {
    return std::vector<AuditPart>{{.label = "VAR 1"}};
  };
  set_decoder(d);
  auto entry = std::make_shared<Entry>(Entry{.name = "Groove", .cat = "STY", .source_bank = "USER01.STY"});
  auto set = std::make_shared<SetStore>(SetStore{.root = "/sets/GIG.SET"});
  auto dk = user_bank("USERDK01.PCG", {{1, "Kit One"}});
  dk->filepath = "/sets/GIG.SET/PCM/USERDK01.PCG";
  set->banks = {dk};
  remember(entry, set);
  auto style = std::make_shared<Style>();
  style->tempo = 96;
  style->volumes = std::vector<int>{100, 90};
  // The given sounds stand in for variation 2, so track_sounds is asked only for 0, 1 and 3, and
  // four variations are written in all.
  const SoundList given = {SoundRef{120, 64, 0}, SoundRef{121, 0, 7}, std::nullopt};
  const std::string path = write(entry, style, 2, "", given, (temp / "out").string());
  const std::string text = read_file(path);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 3}));
  // The file name carries an eight-digit and a six-digit group of numbers.
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex("mini_deck_probe_[0-9]{8}_[0-9]{6}\\.txt")));
  // The set name and port are empty here. The bank is the entry's source_bank, and var is shown
  // one-based (2 becomes 3). Faders come from the style volumes, and set root comes from the
  // remembered set.
  const std::string head =
      "style: Groove  set: \n"
      "bank: USER01.STY  port: \n"
      "tempo: 96  var: 3\n"
      "faders (VTR style volumes DRUM..ACC5): [100, 90]\n"
      "set root: /sets/GIG.SET\n"
      "VAR 1:\n"
      "  trk1: (0, 0, 0)  -> GM bank PC 001   | GM preview: prog 0\n"
      "  trk2: None\n"
      "VAR 2:\n"
      "  trk1: (0, 0, 0)  -> GM bank PC 001   | GM preview: prog 0\n"
      "  trk2: None\n"
      "VAR 3:\n"
      "  trk1: (120, 64, 0)  -> USERDK01:001 Kit One   | GM preview: kit ch10 700\n"
      "  trk2: (121, 0, 7)\n"
      "  trk3: None\n"
      "VAR 4: sounds error bad part\n"
      "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays here):\n"
      "VAR 1: (stored, no recorded tracks)\n"
      "elapsed ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The probe ends with the elapsed seconds, given to two decimals.
  EXPECT_TRUE(std::regex_match(text.substr(head.size()), std::regex("[0-9]+\\.[0-9]{2}s\n"))) << text;
}

TEST_F(Probe, ProbeOfAnUnrecordedEntryReadsItsSourceSetOrNone) {
  decode_every_track_as(SoundRef{121, 64, 0});
  auto entry = std::make_shared<Entry>(Entry{.name = "Lonely", .cat = "STY"});
  // With no style and no remembered set, tempo is 0 and faders are None. The index 5 is shown as
  // var 6, and the sound's bank is not in any SET.
  const std::string text = read_file(write(entry, nullptr, 5, "Pa4X MIDI", std::nullopt, (temp / "o").string()));
  EXPECT_THAT(text, HasSubstr("tempo: 0  var: 6\nfaders (VTR style volumes DRUM..ACC5): None\nVAR 1:\n"));
  EXPECT_THAT(text, HasSubstr("  trk1: (121, 64, 0)  -> USER bank not in SET   | GM preview: prog 4\n"));
  // Neither a set root line nor a load-failure line appears when the entry has no remembered set
  // and no source_set.
  EXPECT_EQ(text.find("set root:"), std::string::npos);
  EXPECT_EQ(text.find("SET load failed"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("  port: Pa4X MIDI\n"));
  EXPECT_THAT(text, HasSubstr("RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays "
                              "here):\n  unavailable: "));
}

TEST_F(Probe, ASourceSetThatCannotBeReadIsALineAndTheProbeGoesOn) {
  decode_every_track_as(SoundRef{121, 64, 0});
  const fs::path locked = temp / "Locked.SET";
  fs::create_directories(locked / "STYLE");
  ::chmod(locked.c_str(), 0);
  std::string text;
  {
    vantor::testing::ObeyFilePermissions obey;
    auto entry = std::make_shared<Entry>(Entry{.name = "Copied", .cat = "STY", .source_set = locked.string()});
    text = read_file(write(entry, nullptr, 0, "", std::nullopt, (temp / "o").string()));
  }
  ::chmod(locked.c_str(), 0700);
  // The failed SET read becomes one line, every variation is still written, and the failure leaves
  // nothing cached.
  EXPECT_THAT(text, HasSubstr("\nSET load failed: "));
  EXPECT_THAT(text, HasSubstr("\nVAR 4:\n  trk1: (121, 64, 0)  -> USER bank not in SET   | GM preview: prog 4\n"));
  EXPECT_FALSE(_cached(locked.string()));
}

TEST_F(Probe, TheProbeFolderIsPrivateAndNeverFollowedElsewhere) {
  // Made with missing parents, mode 0700, and a wider folder narrowed.
  const fs::path base = temp / "deep" / "tmp";
  setenv("TEMP", base.c_str(), 1);
  // Missing parent folders are made, and the folder gets mode 0700.
  EXPECT_EQ(probe_dir(), (base / "g2probes").string());
  struct stat st {};
  ASSERT_EQ(::stat((base / "g2probes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod((base / "g2probes").c_str(), 0777);
  // A folder widened to 0777 is narrowed back to 0700 on the next call.
  probe_dir();
  ASSERT_EQ(::stat((base / "g2probes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A symbolic link or a plain file in its place is refused, and nothing is
  // written through it.
  const fs::path other = temp / "other";
  fs::create_directory(other);
  const fs::path linked = temp / "linked";
  fs::create_directory(linked);
  // The probe folder name is a link to another folder; both probe_dir and write throw, and nothing
  // reaches the link's target.
  fs::create_directory_symlink(other, linked / "g2probes");
  setenv("TEMP", linked.c_str(), 1);
  EXPECT_THROW(probe_dir(), std::runtime_error);
  EXPECT_THROW(write(std::make_shared<Entry>(), nullptr, 0, "", std::nullopt), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(other));
  const fs::path filed = temp / "filed";
  // A plain file in place of the folder is refused as well.
  write_file(filed / "g2probes", "x");
  setenv("TEMP", filed.c_str(), 1);
  EXPECT_THROW(probe_dir(), std::runtime_error);
  // Another user's folder.
  if (::geteuid() == 0) {
    const fs::path foreign = temp / "foreign";
    fs::create_directories(foreign / "g2probes");
    // Only root can give the folder to user 65534, so this case runs only as root.
    ASSERT_EQ(::chown((foreign / "g2probes").c_str(), 65534, 65534), 0);
    setenv("TEMP", foreign.c_str(), 1);
    EXPECT_THROW(probe_dir(), std::runtime_error);
  }
}

TEST_F(Probe, StartWritesTheProbeOnItsOwnThread) {
  Decoder d = style_render_decoder();
  d.track_sounds = [](const Entry&, const Style*, int) { return SoundList{}; };
  set_decoder(d);
  // start returns before the file is whole, so the text is read through finished_probe's polling.
  start(std::make_shared<Entry>(Entry{.name = "Threaded"}), nullptr, 0, "port", std::nullopt);
  const std::string text = finished_probe();
  EXPECT_THAT(text, ::testing::StartsWith("style: Threaded  set: \nbank:   port: port\n"));
}

// start captures the entry name, the set root and the bank's slot names before it returns, so
// edits made right after do not reach the probe.
TEST_F(Probe, StartedProbesShowTheEntryAndSetAsTheyWereAtPlay) {
  decode_every_track_as(SoundRef{121, 64, 4});
  auto entry = std::make_shared<Entry>(Entry{.name = "At Play", .cat = "STY"});
  auto set = std::make_shared<SetStore>(SetStore{.root = "/sets/GIG.SET"});
  auto bank = user_bank("USER01.PCG", {{5, "Warm Pad"}});
  bank->filepath = "/sets/GIG.SET/PCM/USER01.PCG";
  set->banks = {bank};
  remember(entry, set);
  start(entry, nullptr, 0, "port", std::nullopt);
  // The window's thread goes on editing the SET at once.
  entry->name = "Renamed";
  bank->entries.front()->name = "Changed";
  set->banks.clear();
  set->root = "/elsewhere";
  const std::string text = finished_probe();
  EXPECT_THAT(text, ::testing::StartsWith("style: At Play  set: \n"));
  EXPECT_THAT(text, HasSubstr("\nset root: /sets/GIG.SET\n"));
  EXPECT_THAT(text, HasSubstr("  trk1: (121, 64, 4)  -> USER01:005 Warm Pad   | GM preview: prog 4\n"));
}

// ------------------------------------------------------------ SET audit

// A KORF bank file of style items with the given names.
void style_file(const fs::path& path, const std::vector<std::string>& names) {
  formats::korf::KorfFile f;
  int slot = 1;
  // Slots are numbered from 1 in list order.
  for (const auto& n : names) f.items.push_back({.slot = slot++, .item = {.name = n}});
  const auto bytes = formats::korf::korf_write(f);
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST_F(Probe, AuditListsEveryStyleOfTheSetFolderInPathOrder) {
  Decoder d = style_render_decoder();
  // "Broken" decodes to nothing and prints "tempo ?" and "not decodable". Any other tempo is the
  // length of the name, so "Alpha  " gives 7.
  d.decode_entry = [](Entry& e) -> std::shared_ptr<Style> {
    if (e.name == "Broken") return nullptr;
    auto s = std::make_shared<Style>();
    s->tempo = static_cast<int>(e.name.size());
    return s;
  };
  d.recorded_instruments = [](const Entry& e, const Style&) {
    EXPECT_EQ(e.cat, "STY");
    EXPECT_TRUE(e.korf.has_value());
    return std::vector<AuditPart>{{.label = "VAR 1 of " + e.name}};
  };
  set_decoder(d);
  const fs::path root = temp / "Gig.SET";
  style_file(root / "STYLE" / "USER02.STY", {"Two"});
  style_file(root / "STYLE" / "USER01.STY", {"Alpha  ", "Broken", "Gamma"});
  style_file(root / "STYLE" / "FAVORITE.STY", {"Fav"});
  write_file(root / "STYLE" / "notes.sty", "not a bank");
  const fs::path out = temp / "audit.txt";
  // Banks are listed in path order: FAVORITE.STY, USER01.STY, then USER02.STY. notes.sty does not
  // appear. The heading trims "Alpha  ", but the part label keeps the name as stored.
  EXPECT_EQ(audit_set(root.string(), out.string()), out.string());
  EXPECT_EQ(read_file(out), "SET: " + root.string() +
                                "\n"
                                "\n=== FAVORITE.STY | Fav | tempo 3\n"
                                "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays "
                                "here):\nVAR 1 of Fav: (stored, no recorded tracks)\n"
                                "\n=== USER01.STY | Alpha | tempo 7\n"
                                "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays "
                                "here):\nVAR 1 of Alpha  : (stored, no recorded tracks)\n"
                                "\n=== USER01.STY | Broken | tempo ?\n  not decodable\n"
                                "\n=== USER01.STY | Gamma | tempo 5\n"
                                "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays "
                                "here):\nVAR 1 of Gamma: (stored, no recorded tracks)\n"
                                "\n=== USER02.STY | Two | tempo 3\n"
                                "RECORDED INSTRUMENTS (tracks with notes in any chord seq; seq 0 = Maj, what plays "
                                "here):\nVAR 1 of Two: (stored, no recorded tracks)\n");
  // No STYLE folder, or no folder at all: the SET line alone.
  EXPECT_EQ(read_file(audit_set((temp / "none").string(), out.string())), "SET: " + (temp / "none").string() + "\n");
  // A damaged bank stops the audit and writes nothing.
  write_file(root / "STYLE" / "USER03.STY", "KORF?");
  write_file(out, "old");
  EXPECT_THROW(audit_set(root.string(), out.string()), formats::korf::KorfError);
  EXPECT_EQ(read_file(out), "old");
}

TEST_F(Probe, AuditOfTheDemoSetThroughTheDecoder) {
  const std::string cmd = fmt::format("'{}' '{}' > /dev/null", VANTOR_MAKE_DEMO_SET, temp.path().string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string root = (temp / "DEMO.SET").string();
  const std::string text = read_file(audit_set(root, (temp / "demo.txt").string()));
  // In the demo SET, the favorites bank comes before USER01, which comes before USER02, and the
  // text holds at least one USER01 sound name and one playing track.
  const auto fav = text.find("\n=== FAVORITE01.STY | ");
  const auto u1 = text.find("\n=== USER01.STY | ");
  const auto u2 = text.find("\n=== USER02.STY | ");
  ASSERT_NE(fav, std::string::npos);
  EXPECT_LT(fav, u1);
  EXPECT_LT(u1, u2);
  EXPECT_NE(u2, std::string::npos);
  EXPECT_THAT(text, HasSubstr(" -> USER01:0"));
  EXPECT_THAT(text, HasSubstr("(plays)"));
}

// The exit status and standard output of a command; its error output goes
// to `err`.
std::pair<int, std::string> run(const std::string& cmd, std::string* err = nullptr) {
  // Standard error goes to a file in a scratch folder and standard output is read from the pipe;
  // WEXITSTATUS takes the exit status out of pclose's result.
  TempDir scratch;
  const fs::path err_file = scratch / "err";
  FILE* p = popen(fmt::format("{} 2>'{}'", cmd, err_file.string()).c_str(), "r");
  std::string out;
  char buf[1024];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = pclose(p);
  if (err) *err = read_file(err_file);
  return {WEXITSTATUS(rc), out};
}

TEST_F(Probe, CommandLine) {
  const fs::path root = temp / "Gig.SET";
  fs::create_directories(root);
  const std::string tool = VANTOR_MINI_DECK_PROBE;
  std::string err;
  auto [rc, out] = run(fmt::format("'{}'", tool), &err);
  // With no arguments the tool prints its usage and exits with 1, and it makes no probe folder.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, HasSubstr("usage: mini_deck_probe SETFOLDER [OUTPUT]"));
  EXPECT_FALSE(fs::exists(temp / "g2probes"));
  std::tie(rc, out) = run(fmt::format("'{}' '{}' '{}'", tool, root.string(), (temp / "mine.txt").string()));
  EXPECT_EQ(rc, 0);
  // With an explicit output path, the tool prints that path on standard output.
  EXPECT_EQ(out, (temp / "mine.txt").string() + "\n");
  EXPECT_EQ(read_file(temp / "mine.txt"), "SET: " + root.string() + "\n");
  // The default path: the same for the folder with a trailing separator.
  const std::string expected = (temp / "g2probes" / "recorded_Gig.SET.txt").string();
  // The default path is TEMP/g2probes/recorded_ plus the folder name and .txt; a trailing "/" or
  // "\/" is dropped first.
  EXPECT_EQ(default_audit_path(root.string() + "/"), expected);
  EXPECT_EQ(default_audit_path(root.string() + "\\/"), expected);
  std::tie(rc, out) = run(fmt::format("TEMP='{}' '{}' '{}'", temp.path().string(), tool, root.string()));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, expected + "\n");
  // An error: the message and status 1.
  std::tie(rc, out) = run(fmt::format("'{}' '{}' '{}'", tool, root.string(), (temp / "no" / "dir" / "x").string()));
  // Missing folders of the output path are made, so the run succeeds.
  EXPECT_EQ(rc, 0) << "missing folders of an output path are made";
  write_file(root / "STYLE" / "USER01.STY", "broken");
  std::tie(rc, out) = run(fmt::format("'{}' '{}' '{}'", tool, root.string(), (temp / "bad.txt").string()), &err);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "");
  // A damaged bank exits with 1, the error goes to standard error, and no output file is left.
  EXPECT_THAT(err, HasSubstr("\nmini_deck_probe: not a KORF file"));
  EXPECT_FALSE(fs::exists(temp / "bad.txt"));
}

}  // namespace
}  // namespace vantor::mini_deck_probe
