// Benchmark of the checker: generates an inbound directory of realistic
// packets (echomail with ORIGIN, SEEN-BY and PATH lines, every tenth message
// bad), times a plain synced copy of the same files, then one run of QEB
// over them with every check on, and reports the throughput.
//
// Usage: checker_bench <QEB program> <scratch directory> [packets] [messages]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"

extern char** environ;

namespace fs = std::filesystem;
using seconds = std::chrono::duration<double>;

namespace {

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d %b %y  %H:%M:%S", &local);
  return text;
}

std::string packet_bytes(int number, int messages) {
  qeb::test::PacketBuilder packet;
  packet.header.orig_node = static_cast<std::uint16_t>(100 + number % 50);
  packet.header.dest_node = 10;
  std::string date = today();
  for (int m = 0; m < messages; ++m) {
    qeb::test::PackedMessage message;
    message.orig_node = packet.header.orig_node;
    message.dest_node = 10;
    message.dateTime = date;
    message.fromUserName = "Some Reader " + std::to_string(m % 97);
    message.toUserName = "All";
    message.subject = "Re: what the echo is talking about today";
    std::string body;
    for (int line = 0; line < 20; ++line) {
      body += "This is line " + std::to_string(line) +
              " of a message of ordinary length, written by a reader.\r";
    }
    if (m % 10 == 9) message.fromUserName = std::string(40, 'x');  // a bad one
    message.text = qeb::test::echomail_text("FIDO_CHAT", body,
                                            "2:250/" + std::to_string(packet.header.orig_node));
    packet.add(message);
  }
  return packet.bytes();
}

double run(const std::vector<std::string>& args, const std::string& cwd) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double elapsed = seconds(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3 || WEXITSTATUS(status) > 3) {
    std::fprintf(stderr, "%s failed with status %d\n", args[0].c_str(), status);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: checker_bench <QEB> <scratch directory> [packets] [messages]\n");
    return 2;
  }
  std::string qeb = fs::absolute(argv[1]).string();
  fs::path dir = fs::absolute(argv[2]);
  int packets = argc > 3 ? std::atoi(argv[3]) : 200;
  int messages = argc > 4 ? std::atoi(argv[4]) : 100;
  fs::remove_all(dir);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "copy");

  std::uintmax_t total = 0;
  for (int p = 0; p < packets; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X.pkt", 0x10000000u + static_cast<unsigned>(p));
    std::string bytes = packet_bytes(p, messages);
    total += bytes.size();
    std::ofstream(dir / "in" / name, std::ios::binary) << bytes;
  }

  // The baseline: a copy of every packet, synced like the checker's output.
  double copy_time = run({"/bin/sh", "-c", "cp in/*.pkt copy/ && sync -f copy"}, dir.string());

  qeb::test::ConfigWriter config;
  config.set("Log.Level", "2").set("Log.Screen_Level", "1").set("Stat.File", "QEB.Sta");
  std::ofstream(dir / "QEB.Cfg") << config.text();
  std::ofstream(dir / "pass.tpl") << qeb::test::ConfigWriter::pass_template();
  std::ofstream(dir / "delete.tpl") << qeb::test::ConfigWriter::delete_template();
  double check_time = run({qeb}, dir.string());

  double mb = static_cast<double>(total) / 1e6;
  long all = static_cast<long>(packets) * messages;
  std::printf("%d packets, %ld messages, %.1f MB\n", packets, all, mb);
  std::printf("copy (cp + sync): %.3f s\n", copy_time);
  std::printf("QEB check:        %.3f s  (%.0f messages/s, %.1f MB/s)\n", check_time,
              static_cast<double>(all) / check_time, mb / check_time);
  return 0;
}
