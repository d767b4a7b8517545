// The benchmark's baseline: the least work any durable rewrite of the
// inbound packets must do.  Each packet is read, its bytes written to a
// temporary file, the file synced and renamed over the packet; at the end
// the directory is synced so that the renames are durable too.
//
// Usage: bench_baseline <directory>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void rewrite(const std::string& path, char* buffer, std::size_t size) {
  std::string temp = path + ".tmp";
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(path);
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail(temp);
  for (;;) {
    ssize_t got = read(in, buffer, size);
    if (got < 0) fail(path);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (n <= 0) fail(temp);
      done += n;
    }
  }
  if (fsync(out) != 0) fail(temp);
  close(out);
  close(in);
  if (rename(temp.c_str(), path.c_str()) != 0) fail(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_baseline <directory>\n");
    return 2;
  }
  std::string directory = argv[1];
  std::vector<std::string> packets;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) fail(directory);
  while (dirent* entry = readdir(dir)) {
    std::size_t length = std::strlen(entry->d_name);
    if (length > 4 && strcasecmp(entry->d_name + length - 4, ".pkt") == 0) {
      packets.push_back(directory + "/" + entry->d_name);
    }
  }
  closedir(dir);
  // The same buffer size as the checker's.
  static char buffer[65500];
  for (const auto& path : packets) rewrite(path, buffer, sizeof buffer);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) fail(directory);
  close(fd);
  return 0;
}
