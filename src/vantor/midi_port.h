#pragma once
// MIDI output ports: list them by name, open one by name, send short messages.
//
// Two back ends serve the ports. The MIDI library (RtMidi) is asked first: on
// Linux through its ALSA sequencer API, or through its JACK API where the
// machine has no ALSA sequencer. The Windows multimedia functions
// (midiOutGetNumDevs ... midiOutClose) sit behind a table of six functions,
// `MmTable`; only Windows builds have a loader that fills it from winmm.dll, so
// elsewhere the second back end lists nothing.
//
// Every library call is guarded: with neither an ALSA sequencer nor a JACK
// server, `output_names` is empty and `open_output` fails with a text, never a
// crash. Only names that the library lists at that moment are opened through
// it. The module keeps no state: every call asks the back ends afresh. Ports
// take no lock; a caller that sends from one thread and closes from another
// serialises the two itself.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::midi_port {

// A port that the operating system could not find or open ("MIDI output not
// found: <name>", "midiOutOpen failed (<code>) - port busy?").
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open output port. `send_bytes` takes one short message, status first
// (the status carries its channel); `close` ends the port and may be called
// twice. A port exists only open: a failed open leaves nothing behind.
class Port {
 public:
  virtual ~Port();
  virtual void send_bytes(std::span<const int> data) = 0;
  virtual void close() = 0;
  void send_bytes(std::initializer_list<int> data) { send_bytes(std::span<const int>(data.begin(), data.size())); }
};

// The output port names: the library's, in its order, when it lists at least
// one; otherwise the Windows multimedia devices'. Never merged; empty when
// neither has a port. Never fails.
std::vector<std::string> output_names();

// Opens the port called `name`: through the library when it lists that name
// now (its failure passes on with the library's text), otherwise through the
// Windows multimedia functions (PortError when that fails or no device has the
// name).
std::unique_ptr<Port> open_output(std::string_view name);

// ---------------------------------------------------------------- back ends

// The Windows record MIDIOUTCAPSW, field for field.
struct MidiOutCapsW {
  uint16_t wMid = 0;
  uint16_t wPid = 0;
  uint32_t vDriverVersion = 0;
  std::array<char16_t, 32> szPname{};
  uint16_t wTechnology = 0;
  uint16_t wVoices = 0;
  uint16_t wNotes = 0;
  uint16_t wChannelMask = 0;
  uint32_t dwSupport = 0;
};

// The six Windows multimedia MIDI functions. `owner` keeps the loaded library
// alive as long as the table.
struct MmTable {
  std::function<uint32_t()> midiOutGetNumDevs;
  std::function<uint32_t(uintptr_t id, MidiOutCapsW* caps, uint32_t size)> midiOutGetDevCapsW;
  std::function<uint32_t(void** handle, uint32_t id, uintptr_t callback, uintptr_t instance, uint32_t flags)>
      midiOutOpen;
  std::function<uint32_t(void* handle, uint32_t msg)> midiOutShortMsg;
  std::function<uint32_t(void* handle)> midiOutReset;
  std::function<uint32_t(void* handle)> midiOutClose;
  std::shared_ptr<void> owner;
};

// Where the module finds its back ends; tests replace them.
struct Backends {
  // The library's output port names; any failure gives an empty list.
  std::function<std::vector<std::string>()> library_names;
  // Opens a port that the library lists; throws with the library's text.
  std::function<std::unique_ptr<Port>(std::string_view name)> open_library;
  // The Windows multimedia functions, loaded anew; null off Windows or when
  // loading fails.
  std::function<std::shared_ptr<const MmTable>()> winmm;
};
const Backends& default_backends();

std::vector<std::string> output_names(const Backends& backends);
std::unique_ptr<Port> open_output(std::string_view name, const Backends& backends);

// The Windows device names, in ascending identifier order; a device whose
// capability query fails is left out. Empty without a table.
std::vector<std::string> winmm_names(const MmTable* mm);

// A short message packed for midiOutShortMsg: status in the lowest byte, then
// data 1 and data 2, top byte zero; missing bytes are zero, a fourth ignored.
uint32_t pack_short(std::span<const int> data);

// The RtMidi back end (the defaults of Backends).
std::vector<std::string> rtmidi_names();
std::unique_ptr<Port> rtmidi_open(std::string_view name);

}  // namespace vantor::midi_port
