// The helpers the inbound generators share, and generate_inbound, which
// reuses an inbound while its stamp matches and otherwise has the mix's
// generator write it anew.
#include "bench/generator_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qeb::bench {

namespace {

const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

const char* mix_name(Mix mix) {
  return mix == Mix::bench ? "bench" : "real-traffic";
}

std::string mix_configuration(Mix mix) {
  return mix == Mix::bench ? bench_configuration() : real_traffic_configuration();
}

std::string date_time(std::time_t now, std::uint32_t seconds_ago) {
  std::time_t when = now - seconds_ago;
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", local.tm_mday,
                month_names[local.tm_mon], local.tm_year % 100, local.tm_hour, local.tm_min,
                local.tm_sec);
  return text;
}

void node_settings(test::ConfigWriter& config) {
  config.set("Log.Level", "3")
      .set("Log.Screen_Level", "1")
      .set("Stat.File", "QEB.Sta")
      .set("Mail.Error_Stats", "y")
      .set("Info_Message.Kill_Sent", "y")
      .set("Stat.Max_Nr_To_Node", "10")
      .set("Max_Nr_Per_Packet", "25")
      .set("Ignore_Echo_List", "NETMAIL, BAD_MSGS");
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  close(fd);
}

std::string stamp_text(const Stamp& s, const InboundSummary& summary) {
  std::ostringstream out;
  out << "mix " << s.mix << "\nversion " << s.version << "\nbytes " << s.total_bytes << "\nseed "
      << s.seed << "\npacket_bytes " << s.packet_bytes << "\nday " << s.day << "\ngenerated_bytes "
      << summary.bytes << "\npackets " << summary.packets << "\nmessages " << summary.messages
      << "\nnet_mail " << summary.net_mail << "\nbad " << summary.bad << "\n";
  return out.str();
}

bool read_stamp(const std::string& path, const Stamp& want, InboundSummary& summary) {
  std::ifstream in(path);
  if (!in) return false;
  Stamp s{};
  s.mix = "bench";  // stamps written before there were two mixes
  std::string key;
  InboundSummary found;
  while (in >> key) {
    if (key == "mix")
      in >> s.mix;
    else if (key == "version")
      in >> s.version;
    else if (key == "bytes")
      in >> s.total_bytes;
    else if (key == "seed")
      in >> s.seed;
    else if (key == "packet_bytes")
      in >> s.packet_bytes;
    else if (key == "day")
      in >> s.day;
    else if (key == "generated_bytes")
      in >> found.bytes;
    else if (key == "packets")
      in >> found.packets;
    else if (key == "messages")
      in >> found.messages;
    else if (key == "net_mail")
      in >> found.net_mail;
    else if (key == "bad")
      in >> found.bad;
  }
  // Dates are at most ten days old when generated (the old ones the
  // real-traffic mix makes on purpose are far older); a month later the
  // inbound is still well inside the checker's date limits.
  if (s.mix != want.mix || s.version != want.version || s.total_bytes != want.total_bytes ||
      s.seed != want.seed || s.packet_bytes != want.packet_bytes || want.day - s.day > 30 ||
      want.day < s.day) {
    return false;
  }
  summary = found;
  return true;
}

InboundSummary generate_inbound(const std::string& directory, const InboundPlan& plan) {
  namespace fs = std::filesystem;
  std::time_t now = std::time(nullptr);
  Stamp want;
  want.total_bytes = plan.total_bytes;
  want.seed = plan.seed;
  want.packet_bytes = plan.mix == Mix::bench ? plan.packet_bytes : 0;
  want.day = static_cast<long>(now / 86400);
  want.version = plan.mix == Mix::bench ? bench_generator_version : real_traffic_generator_version;
  want.mix = mix_name(plan.mix);
  std::string stamp_path = directory + "/generated.txt";
  InboundSummary summary;
  if (read_stamp(stamp_path, want, summary)) return summary;

  fs::remove_all(directory);
  fs::create_directories(directory);
  // The dates are taken from the end of today, so that one day's
  // generations with one seed are the same bytes.
  std::time_t day_end = static_cast<std::time_t>(want.day * 86400 + 86399);
  if (plan.mix == Mix::bench) {
    write_bench_packets(directory, plan, day_end, summary);
  } else {
    write_real_traffic_packets(directory, plan, day_end, summary);
  }
  write_file(stamp_path, stamp_text(want, summary));
  return summary;
}

}  // namespace qeb::bench
