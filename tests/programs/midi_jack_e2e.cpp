// End-to-end MIDI output through RtMidi's JACK API: a virtual input port of
// this program receives what midi_port sends, in order. Run by
// jack_e2e.sh, which starts a private JACK server (dummy driver) around it.
#include <RtMidi.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "vantor/midi_port.h"

int main() {
  try {
    RtMidiIn in(RtMidi::UNIX_JACK, "brimlow-e2e");
    in.openVirtualPort("in");
    in.ignoreTypes(false, false, false);
    // The server announces a new port to other clients a little later on a
    // loaded machine: look again for a while before giving up.
    std::string target;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         target.empty() && std::chrono::steady_clock::now() < until;) {
      for (const auto& n : vantor::midi_port::output_names()) {
        std::printf("listed: %s\n", n.c_str());
        if (n.find("brimlow-e2e") != std::string::npos) target = n;
      }
      if (target.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (target.empty()) {
      std::fprintf(stderr, "FAIL: the receiver's port is not listed\n");
      return 1;
    }
    const std::vector<std::vector<int>> sent = {
        {0xC0, 5}, {0xB9, 0, 120}, {0x90, 60, 100}, {0xB0, 7, 90}, {0x80, 60, 0}, {0x99, 36, 127}, {0x89, 36, 0}};
    auto port = vantor::midi_port::open_output(target);
    // The connection to the receiver takes effect at a later process cycle;
    // what goes out before it is lost. Active sensing goes out until one
    // arrives, so the messages below are judged on a connection that holds.
    bool connected = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !connected && std::chrono::steady_clock::now() < until;) {
      port->send_bytes({0xFE});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<unsigned char> msg;
      for (in.getMessage(&msg); !msg.empty(); in.getMessage(&msg)) connected = connected || msg[0] == 0xFE;
    }
    if (!connected) {
      std::fprintf(stderr, "FAIL: the receiver never got the connection's active sensing\n");
      return 1;
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
         std::chrono::steady_clock::now() < until;) {
      std::vector<unsigned char> msg;
      in.getMessage(&msg);  // drains the probes still on their way
      if (msg.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const auto& m : sent) port->send_bytes(m);
    std::vector<std::vector<int>> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < until) {
      std::vector<unsigned char> msg;
      in.getMessage(&msg);
      if (msg.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // JACK delivers once per period
        continue;
      }
      if (msg[0] == 0xFE) continue;  // a late probe
      got.emplace_back(msg.begin(), msg.end());
    }
    port->close();
    port->close();
    if (got != sent) {
      std::fprintf(stderr, "FAIL: received %zu of %zu messages, or in another order\n", got.size(), sent.size());
      for (const auto& m : got) {
        for (int b : m) std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
      }
      return 1;
    }
    try {
      vantor::midi_port::open_output("brimlow-e2e:nothing");
      std::fprintf(stderr, "FAIL: an unlisted name opened\n");
      return 1;
    } catch (const vantor::midi_port::PortError& e) {
      std::printf("unlisted name: %s\n", e.what());
    }
    std::printf("OK: %zu messages in order\n", got.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FAIL: %s\n", e.what());
    return 1;
  }
}
