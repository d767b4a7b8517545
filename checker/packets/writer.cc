// The buffered writer of the checker's packets.  A packet is created lazily
// at its first write under a temporary name ("%08lX.tmp", which the inbound
// scan never takes up), begun with its header and buffered in 65,500 bytes.
// Closing it appends the packet end, flushes, syncs and closes the file;
// only then does it get its final "%08lX.Pkt" name (or, for the replacement
// packet, the inbound packet's path), so that an interrupted run never
// leaves a partial packet under a packet name.  Every write, sync and close
// is checked; a failure deletes the unfinished outputs and ends the run.
#include "checker/packets/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "checker/config/settings.h"
#include "checker/driver/log.h"
#include "checker/driver/run.h"
#include "checker/packets/inbound.h"

namespace qeb {

packet_file outgoing_packet_file = closed_packet_file;
packet_file outgoing_error_file = closed_packet_file;
std::uint16_t structure_length;

namespace {

// How many numbers the name search tries before it gives up.
constexpr unsigned max_name_tries = 10000;

// Room for the longest formatted line (the domain kludge with two domain
// names of 255 characters) with plenty to spare.
char scratch[2048];

// Whether a file of that name is there; when the name cannot even be looked
// up, the exclusive creation that follows reports why.
bool name_exists(const char* name) {
  struct stat info;
  return lstat(name, &info) == 0;
}

// Forms "<inbound><number><suffix>" from the Mail.Inbound text as written.
void form_name(char* target, std::size_t size, std::uint32_t number, const char* suffix) {
  const char* inbound = general_info.mail_inbound != nullptr ? general_info.mail_inbound : "";
  std::snprintf(target, size, "%s%08lX%s", inbound, static_cast<unsigned long>(number), suffix);
}

void open_outgoing_packet_file(packet_file& file) {
  for (unsigned tries = 0;; ++tries) {
    if (tries == max_name_tries) {
      log_message(0, '!', "Could not create packet \"%s\": no free name after %u tries.\n",
                  file.temp_name, max_name_tries);
      file.temp_name[0] = '\0';
      discard_packet_outputs();
      shutdown(3);
    }
    std::uint32_t number = filename_time++;
    form_name(file.name, sizeof file.name, number, ".Pkt");
    form_name(file.temp_name, sizeof file.temp_name, number, ".tmp");
    if (name_exists(file.name) || name_exists(file.temp_name)) continue;
    int fd = open(file.temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd = fd;
      break;
    }
    if (errno == EEXIST) continue;
    int error = errno;
    char failed[sizeof file.temp_name];
    std::memcpy(failed, file.temp_name, sizeof failed);
    file.temp_name[0] = '\0';  // nothing of ours to delete
    output_failure("create packet", failed, error);
  }
  file.position = file.buffer;
  file.count = packet_buffer_size;
}

// Writes the used part of the buffer to the file.
void flush_buffer(packet_file& file) {
  std::size_t length = static_cast<std::size_t>(file.position - file.buffer);
  const std::uint8_t* data = file.buffer;
  while (length > 0) {
    ssize_t written = ::write(file.fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) output_failure("write packet", file.temp_name, written < 0 ? errno : ENOSPC);
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  file.position = file.buffer;
  file.count = packet_buffer_size;
}

void buffer_bytes(const std::uint8_t* data, std::size_t length, packet_file& file) {
  while (length > 0) {
    if (file.count < length) {
      std::memcpy(file.position, data, file.count);
      data += file.count;
      length -= file.count;
      file.position += file.count;
      file.count = 0;
      flush_buffer(file);
    } else {
      std::memcpy(file.position, data, length);
      file.position += length;
      file.count = static_cast<std::uint16_t>(file.count - length);
      length = 0;
    }
  }
}

// Moves a complete file to `target` unless something is there already:
// 0 on success, else the error (EEXIST when the name is taken).
int rename_no_replace(const char* source, const char* target) {
  if (renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // The file system cannot rename without replacing: link and unlink.
  if (link(source, target) == 0) {
    if (unlink(source) != 0) return errno;
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Not even hard links: look before renaming.
  if (name_exists(target)) return EEXIST;
  if (std::rename(source, target) != 0) return errno;
  return 0;
}

}  // namespace

void write_bytes(const void* data, std::uint16_t length, packet_file& file) {
  if (file.fd < 0) {
    open_outgoing_packet_file(file);
    std::uint8_t header[packet_header_size];
    write_packet_header(*file.header, header);
    buffer_bytes(header, sizeof header, file);
  }
  buffer_bytes(static_cast<const std::uint8_t*>(data), length, file);
}

void write_structure(const void* data, std::uint16_t length) {
  if (length == 0) return;
  write_bytes(data, length, outgoing_error_file);
  structure_length = static_cast<std::uint16_t>(structure_length + length);
}

void write_string(const char* text) {
  std::size_t length = std::strlen(text);
  if (length == 0) return;
  write_bytes(text, static_cast<std::uint16_t>(length), outgoing_error_file);
  structure_length = static_cast<std::uint16_t>(structure_length + length);
}

void write_full_string(const char* text) {
  std::size_t length = std::strlen(text) + 1;
  write_bytes(text, static_cast<std::uint16_t>(length), outgoing_error_file);
  structure_length = static_cast<std::uint16_t>(structure_length + length);
}

void write_formatted_string(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int length = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (length <= 0) return;
  std::size_t used = static_cast<std::size_t>(length);
  if (used >= sizeof scratch) used = sizeof scratch - 1;
  write_bytes(scratch, static_cast<std::uint16_t>(used), outgoing_error_file);
  structure_length = static_cast<std::uint16_t>(structure_length + used);
}

void close_outgoing_packet_file(packet_file& file) {
  if (file.fd < 0) return;
  static const std::uint8_t packet_end[2] = {0, 0};
  write_bytes(packet_end, sizeof packet_end, file);
  flush_buffer(file);
  set_file_time(file.fd);
  if (fsync(file.fd) != 0) output_failure("write packet", file.temp_name, errno);
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0) output_failure("write packet", file.temp_name, errno);
}

void finish_outgoing_packet_file(packet_file& file) {
  if (file.temp_name[0] == '\0') return;
  for (unsigned tries = 0;; ++tries) {
    int error = rename_no_replace(file.temp_name, file.name);
    if (error == 0) break;
    if (error != EEXIST || tries == max_name_tries) {
      log_message(0, '!', "Could not rename \"%s\" to \"%s\": %s.\n", file.temp_name, file.name,
                  std::strerror(error));
      discard_packet_outputs();
      shutdown(3);
    }
    // Someone took the name while the packet was written: the next number.
    form_name(file.name, sizeof file.name, filename_time++, ".Pkt");
  }
  file.temp_name[0] = '\0';
  sync_directory_of(file.name);
}

void discard_outgoing_packet_file(packet_file& file) {
  if (file.fd >= 0) {
    close(file.fd);
    file.fd = -1;
  }
  if (file.temp_name[0] != '\0') {
    if (unlink(file.temp_name) != 0 && errno != ENOENT) {
      log_message(0, '!', "Could not delete \"%s\": %s.\n", file.temp_name, std::strerror(errno));
    }
    file.temp_name[0] = '\0';
  }
}

void sync_directory_of(const char* path) {
  char directory[sizeof outgoing_packet_file.name];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(directory, sizeof directory, ".");
  } else if (slash == path) {
    std::snprintf(directory, sizeof directory, "/");
  } else {
    std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(slash - path), path);
  }
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) output_failure("sync directory", directory, errno);
  int result = fsync(fd);
  int error = errno;
  close(fd);
  // Some file systems cannot sync a directory; that is no failure.
  if (result != 0 && error != EINVAL && error != ENOTSUP) {
    output_failure("sync directory", directory, error);
  }
}

void output_failure(const char* what, const char* name, int error) {
  log_message(0, '!', "Could not %s \"%s\": %s.\n", what, name, std::strerror(error));
  discard_packet_outputs();
  shutdown(3);
}

}  // namespace qeb
