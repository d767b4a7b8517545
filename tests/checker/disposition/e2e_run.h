// Runs the built checker on one or more inbound packets in a sandbox and
// collects what it left: the masked log, the bytes under each inbound name
// and the checker's own packets (info packets and the end-of-run report)
// read back field by field.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {

// An inbound packet from 2:250/100 to the system 2:250/10.
inline PacketBuilder inbound_packet(const std::vector<PackedMessage>& messages) {
  PacketBuilder packet;
  packet.header.dest_node = 10;
  for (const auto& m : messages) packet.add(m);
  return packet;
}

struct CheckerRun {
  RunResult result;
  std::string log;                     // QEB.Log with its time stamps masked
  std::vector<std::string> kept;       // bytes under each inbound name ("" when gone)
  std::vector<ReadPacket> own;         // the checker's "%08lX.Pkt" packets, in name order,
                                       // their info netmails' MSGID serials masked
  std::time_t started = 0, ended = 0;  // the calendar time around the run
};

// Installs the configuration, writes the packets as in/0000000N.pkt (N from
// 1) and runs the checker; with a file_size_limit of 0 or more, no file the
// checker writes may grow beyond it (Sandbox::run), and a template named in
// `templates` is written with its text first.
inline CheckerRun run_checker_on(
    const Sandbox& sandbox, const ConfigWriter& config, const std::vector<PacketBuilder>& packets,
    long file_size_limit = -1,
    const std::vector<std::pair<std::string, std::string>>& templates = {}) {
  config.install(sandbox);
  for (const auto& [name, text] : templates) sandbox.write_file(name, text);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08zu.pkt", i + 1);
    names.push_back(name);
    sandbox.write_file("in/" + names.back(), packets[i].bytes());
  }
  CheckerRun run;
  run.started = std::time(nullptr);
  run.result = sandbox.run(qeb_program, {}, "", ".", file_size_limit);
  run.ended = std::time(nullptr);
  run.log = sandbox.exists("QEB.Log") ? mask_times(sandbox.read_file("QEB.Log")) : "";
  for (const auto& name : names) {
    run.kept.push_back(sandbox.exists("in/" + name) ? sandbox.read_file("in/" + name) : "");
  }
  for (const auto& name : sandbox.list("in")) {
    bool own = name.size() == 12 && name.substr(8) == ".Pkt";
    for (const auto& n : names) own = own && n != name;
    if (own) run.own.push_back(read_packet(sandbox.read_file("in/" + name)));
  }
  // The serials of the info netmails' MSGIDs come from the time of day:
  // masked ("########"); a saved copy keeps its message's own kludges.
  for (ReadPacket& packet : run.own) {
    for (ReadMessage& m : packet.messages) {
      if (m.text.compare(0, 5, "AREA:") != 0) m.text = msgid_masked(m.text);
    }
  }
  return run;
}

inline CheckerRun run_checker_on(const Sandbox& sandbox, const ConfigWriter& config,
                                 const std::vector<PackedMessage>& messages) {
  return run_checker_on(sandbox, config, std::vector<PacketBuilder>{inbound_packet(messages)});
}

// The "%d %b %y  %H:%M:%S" form of a local time.
inline std::string message_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d %b %y  %H:%M:%S", &local);
  return text;
}

// Whether a date field is the message date of a moment between two times.
inline bool dated_between(const std::string& date, std::time_t from, std::time_t to) {
  for (std::time_t t = from; t <= to; ++t) {
    if (message_date(t) == date) return true;
  }
  return false;
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace qeb::test
