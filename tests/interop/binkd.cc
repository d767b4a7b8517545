// binkd on loopback and the children the node tests start.
#include "tests/interop/binkd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qeb::test {

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string binkd_config(const Sandbox& box, const BinkdNode& self, const BinkdNode& link,
                         const std::string& password) {
  std::string root = box.path(self.dir);
  std::string text;
  for (const std::string& line : {
           "domain fidonet " + root + "/" + self.outbound + " 2",
           "address " + self.address + "@fidonet",
           "sysname \"" + self.dir + "\"",
           "sysop \"" + self.sysop + "\"",
           std::string("location \"Loopback\""),
           std::string("nodeinfo 115200,TCP,BINKP"),
           "log " + root + "/binkd.log",
           std::string("loglevel 4"),
           std::string("conlog 0"),
           std::string("listen 127.0.0.1"),
           "iport " + std::to_string(self.port),
           "inbound " + root + "/" + self.inbound,
           "inbound-nonsecure " + root + "/insecure",
           "temp-inbound " + root + "/partial",
           "node " + link.address + "@fidonet 127.0.0.1:" + std::to_string(link.port) + " " +
               password + " -",
       }) {
    text += line + "\n";
  }
  return text;
}

void make_binkd_dirs(const Sandbox& box, const BinkdNode& node) {
  for (const std::string& dir :
       {node.outbound, node.inbound, std::string("insecure"), std::string("partial")}) {
    box.make_dir(node.dir + "/" + dir);
  }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& output) {
  stop();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setpgid(0, 0);
    // Ends with the test, should the test itself be killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Also here, so that the group exists before stop() may signal it.
  setpgid(child, child);
  pid_ = child;
  return true;
}

bool ChildProcess::running() const {
  if (pid_ < 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child a zombie, so that its process group id
  // stays taken until stop() reaps it.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void ChildProcess::stop() {
  if (pid_ < 0) return;
  kill(-pid_, SIGTERM);
  wait_until([&] { return !running(); }, 5);
  // Whatever of the group is left (a server's session children); the
  // leader, not yet reaped, keeps the group's id from being reused.
  kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool wait_until(const std::function<bool()>& ready, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qeb::test
