// The file system in memory answers as the POSIX one does: one table of
// cases, each a short script of calls with the answer each must give, run
// once on real files in a sandbox and once in memory.  Then what only the
// memory one has: its descriptors, its helpers, and calls from threads.
#include "tests/support/memory_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_system.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::test::memory_file_system;
using qeb::test::Sandbox;

// --- Where a script runs: the files it sets up and looks at besides the
// calls, and the directory that "<root>" stands for. ---

class world {
 public:
  // A script runs against this interface, so the same lines can drive real files and memory alike.
  // The three helpers below files() and root() set up and inspect state without going through the
  // calls under test in the POSIX case. make_dir and put answer false on failure; contents gives
  // nullopt for a missing file, which keeps it apart from an empty one.
  virtual ~world() = default;
  virtual qeb::file_system& files() = 0;
  virtual const std::string& root() const = 0;
  virtual bool make_dir(const std::string& name) = 0;
  virtual bool put(const std::string& name, const std::string& bytes) = 0;
  virtual std::optional<std::string> contents(const std::string& name) = 0;
};

// Real files: a sandbox that is the current directory while the script
// runs, with the umask at 022.
class posix_world : public world {
 public:
  // Members are built in the order they are declared, so the sandbox is made under the caller's
  // mask and the mask changes only after that. With 022 in force a file asked for as 0666 comes
  // out as 0644 and a directory asked for as 0777 as 0755, which are the modes the scripts expect.
  posix_world() : old_mask_(umask(022)) {
    // A descriptor on the starting directory is taken before chdir, because the way back is
    // through fchdir, which does not depend on the old path's name.
    start_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // getcwd and realpath answer with symbolic links resolved, so the root must be resolved too;
    // otherwise without_root would not find it in their answers. If resolving fails the sandbox's
    // own path is used, and freeing a null pointer does nothing.
    char* real = ::realpath(box_.dir().c_str(), nullptr);
    root_ = real != nullptr ? real : box_.dir();
    std::free(real);
    // A constructor cannot use the ASSERT macros, which return from the function, so the failure
    // is recorded and construction goes on.
    if (chdir(root_.c_str()) != 0) ADD_FAILURE() << "cannot change into " << root_;
  }
  ~posix_world() override {
    // This body runs before the members are destroyed, so the process has left the sandbox
    // directory by the time box_ goes away.
    if (start_ >= 0 && fchdir(start_) != 0) ADD_FAILURE() << "cannot change back";
    if (start_ >= 0) ::close(start_);
    umask(old_mask_);
  }
  qeb::file_system& files() override { return posix_; }
  const std::string& root() const override { return root_; }
  bool make_dir(const std::string& name) override { return mkdir(name.c_str(), 0777) == 0; }
  bool put(const std::string& name, const std::string& bytes) override {
    // Setting up with plain system calls keeps this helper apart from qeb::file_system, the class
    // whose answers are being compared. O_TRUNC makes a second put replace the old bytes.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // A short write counts as failure. The close stands on the left of the && below so that it
    // runs whether or not the write was whole.
    bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && whole;
  }
  std::optional<std::string> contents(const std::string& name) override {
    // A failed open is the missing-file answer. The loop below reads up to 4096 bytes at a time
    // until read gives 0 at the end of the file or a negative result.
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    ::close(fd);
    return bytes;
  }

 private:
  Sandbox box_;
  mode_t old_mask_;
  int start_ = -1;
  std::string root_;
  qeb::file_system posix_;
};

// The counterpart of posix_world: the memory file system starts in a directory of its own with the
// same mask, so modes and relative names come out alike in both worlds. It leaves the process's
// directory and umask alone.
class memory_world : public world {
 public:
  memory_world() : memory_("/qeb/case") { memory_.set_umask(022); }
  qeb::file_system& files() override { return memory_; }
  const std::string& root() const override { return root_; }
  bool make_dir(const std::string& name) override {
    // mkdir fails on a name that exists, but make_directory succeeds there, so the existence check
    // is what makes the two worlds agree. make_directory also makes missing parents, which mkdir
    // does not, so a script should make directories one level at a time.
    return !memory_.exists(name) && memory_.make_directory(name);
  }
  bool put(const std::string& name, const std::string& bytes) override {
    return memory_.put_file(name, bytes);
  }
  std::optional<std::string> contents(const std::string& name) override {
    return memory_.file(name);
  }

 private:
  memory_file_system memory_;
  // This must stay the same path as the one given to memory_ in the constructor. memory_ is
  // declared first and so built first, which is why it cannot be initialised from this field.
  std::string root_ = "/qeb/case";
};

// --- The scripts ---
//
// A line is "[slot =] call argument... => answer".  An argument is a word
// or a "quoted string" (\n, \0, \xHH, \\ and \" inside); "<root>" in one
// stands for the case's directory, "@slot" for the name create_unique made
// for that slot, and a last "at slot" makes the names relative to that
// directory's descriptor.  A failed call answers with its errno's name.

struct Case {
  // The name goes into the failure messages. The script is a raw string, so an escape such as \n
  // reaches words_of as two characters and is decoded there, not by the compiler.
  const char* what;
  const char* script;
};

// Each script begins in a fresh world with an empty directory, but within one the lines build on
// each other, so moving or dropping a line changes later answers. For example, in the append case
// the write of "Z" moves the offset to the end, so the next read gives "", while pread takes its
// own offset and still gives "ab". Since both worlds must give the written answer, a new line has
// to hold on the real system first.
const Case cases[] = {
    {"create, exclusive create, truncate",
     R"(x = open f WRONLY|CREAT|EXCL 0644 => fd
        write x "hello" => 5
        close x => ok
        open f WRONLY|CREAT|EXCL 0644 => EEXIST
        stat f => file size=5 links=1 mode=0644 mine
        x = open f WRONLY|TRUNC => fd
        fstat x => file size=0 links=1 mode=0644 mine
        write x "ab" => 2
        close x => ok
        file f => "ab"
        x = open f RDONLY|CREAT 0600 => fd
        fstat x => file size=2 links=1 mode=0644 mine
        close x => ok
        x = open g WRONLY|CREAT 0666 => fd
        fstat x => file size=0 links=1 mode=0644 mine
        close x => ok
        open missing RDONLY => ENOENT
        open missing WRONLY|TRUNC => ENOENT
        x = open f 3 => fd
        read x 1 => EBADF
        write x "a" => EBADF
        close x => ok)"},

    {"append, reads at and past the end, access modes",
     R"(put f "abc" => ok
        x = open f WRONLY|APPEND => fd
        write x "de" => 2
        close x => ok
        x = open f RDWR => fd
        read x 2 => "ab"
        read x 10 => "cde"
        read x 10 => ""
        pread x 2 1 => "bc"
        pread x 5 5 => ""
        pread x 1 -1 => EINVAL
        read x 1 => ""
        write x "X" => 1
        file f => "abcdeX"
        close x => ok
        x = open f RDWR|APPEND => fd
        read x 1 => "a"
        write x "Z" => 1
        read x 1 => ""
        pread x 2 0 => "ab"
        file f => "abcdeXZ"
        close x => ok
        y = open f WRONLY => fd
        read y 1 => EBADF
        pread y 1 0 => EBADF
        write y "" => 0
        close y => ok
        z = open f RDONLY => fd
        write z "q" => EBADF
        close z => ok
        file f => "abcdeXZ")"},

    {"rename of files",
     R"(put a "A" => ok
        put b "B" => ok
        rename a c => ok
        file a => missing
        file c => "A"
        rename c b NOREPLACE => EEXIST
        file c => "A"
        rename c d NOREPLACE => ok
        rename d c => ok
        rename c b EXCHANGE => ok
        file c => "B"
        file b => "A"
        x = open b RDONLY => fd
        rename c b => ok
        file c => missing
        file b => "B"
        read x 5 => "A"
        close x => ok
        rename b b => ok
        rename b b NOREPLACE => EEXIST
        file b => "B"
        rename missing e => ENOENT
        rename missing b EXCHANGE => ENOENT
        rename b nothere EXCHANGE => ENOENT
        rename b no/such => ENOENT
        rename b b/ => ENOTDIR
        rename b e NOREPLACE|EXCHANGE => EINVAL
        list . => b:f)"},

    {"rename of directories",
     R"(mkdir d => ok
        put d/f "F" => ok
        mkdir e => ok
        rename d e => ok
        file e/f => "F"
        stat d => ENOENT
        mkdir g => ok
        put g/h "H" => ok
        rename e g => ENOTEMPTY
        rename e e/sub => EINVAL
        put file "x" => ok
        rename e file => ENOTDIR
        rename file e => EISDIR
        rename e g EXCHANGE => ok
        file g/f => "F"
        file e/h => "H"
        rename g/ moved/ => ok
        file moved/f => "F"
        realpath moved/.. => <root>
        list . => e:d file:f moved:d)"},

    {"a second name, and unlink",
     R"(put a "one" => ok
        link a b => ok
        stat a => file size=3 links=2 mode=0644 mine
        same a b => same
        x = open b RDONLY => fd
        unlink a => ok
        stat b => file size=3 links=1 mode=0644 mine
        file b => "one"
        unlink b => ok
        stat b => ENOENT
        fstat x => file size=3 links=0 mode=0644 mine
        read x 10 => "one"
        close x => ok
        unlink b => ENOENT
        link missing c => ENOENT
        put c "c" => ok
        link c c => EEXIST
        link c no/such => ENOENT
        mkdir d => ok
        link d e => EPERM
        link c d => EEXIST
        list . => c:f d:d)"},

    {"a directory's listing, ENOTDIR and EISDIR",
     R"(mkdir in => ok
        put in/a "1" => ok
        put in/b "2" => ok
        list in => a:f b:f
        list in/ => a:f b:f
        unlink in/a => ok
        put in/c "3" => ok
        rename in/b in/d => ok
        mkdir in/sub => ok
        list in => c:f d:f sub:d
        stat in/ => dir mode=0755 mine
        stat in/c/ => ENOTDIR
        stat in/c/.. => ENOTDIR
        open in/c/ RDONLY => ENOTDIR
        open in/c RDONLY|DIRECTORY => ENOTDIR
        open in WRONLY => EISDIR
        open in RDWR => EISDIR
        open in RDONLY|CREAT 0644 => EISDIR
        open in/new/ WRONLY|CREAT 0644 => EISDIR
        list in/c => ENOTDIR
        list nothere => ENOENT
        unlink in => EISDIR
        unlink in REMOVEDIR => ENOTEMPTY
        unlink in/c REMOVEDIR => ENOTDIR
        unlink in/c/ => ENOTDIR
        unlink in/nothere REMOVEDIR => ENOENT
        unlink . REMOVEDIR => EINVAL
        unlink in/c => ok
        unlink in/d => ok
        unlink in/sub REMOVEDIR => ok
        list in => (empty)
        unlink in/ REMOVEDIR => ok
        stat in => ENOENT
        stat in/x => ENOENT
        open in/x WRONLY|CREAT 0644 => ENOENT)"},

    {"names relative to a directory's descriptor",
     R"(mkdir sub => ok
        put sub/f "in sub" => ok
        d = open sub RDONLY|DIRECTORY => fd
        read d 1 => EISDIR
        x = open f RDONLY at d => fd
        read x 10 => "in sub"
        stat f at d => file size=6 links=1 mode=0644 mine
        stat "" EMPTY_PATH at d => dir mode=0755 mine
        stat "" at d => ENOENT
        stat g at x => ENOTDIR
        access f F at d => ok
        access nothing F at d => ENOENT
        listfd d => f:f
        list . at d => f:f
        rename f g at d => ok
        link g h at d => ok
        unlink g at d => ok
        list sub => h:f
        y = open new WRONLY|CREAT|EXCL 0644 at d => fd
        close y => ok
        list sub => h:f new:f
        listfd x => ENOTDIR
        flags d => RDONLY|DIRECTORY
        close x => ok
        close d => ok
        list . at d => EBADF
        stat f at d => EBADF)"},

    {"paths with dots, slashes and the root",
     R"(mkdir in => ok
        put in/a "A" => ok
        stat in//a => file size=1 links=1 mode=0644 mine
        stat ./in/./a => file size=1 links=1 mode=0644 mine
        stat in/../in/a => file size=1 links=1 mode=0644 mine
        stat <root>/in/a => file size=1 links=1 mode=0644 mine
        stat <root>//in/ => dir mode=0755 mine
        stat in/a/ => ENOTDIR
        stat "" => ENOENT
        x = open <root>/in/a RDONLY => fd
        read x 5 => "A"
        close x => ok
        realpath ./in/../in/a => <root>/in/a
        rename in/a in/b/ => ENOTDIR
        rename in/ out => ok
        stat out/a => file size=1 links=1 mode=0644 mine)"},

    {"realpath and getcwd",
     R"(mkdir a => ok
        mkdir b => ok
        realpath ./a/../b => <root>/b
        realpath b/ => <root>/b
        realpath . => <root>
        realpath <root>/a//./ => <root>/a
        put b/f "x" => ok
        realpath b/./f => <root>/b/f
        realpath b/f/ => ENOTDIR
        realpath nothing => ENOENT
        realpath a/nothing/.. => ENOENT
        getcwd 4096 => <root>
        getcwd 2 => ERANGE)"},

    {"dup shares the offset",
     R"(put f "abcdef" => ok
        x = open f RDONLY => fd
        y = dup x => fd
        read x 2 => "ab"
        read y 2 => "cd"
        close x => ok
        read y 10 => "ef"
        close y => ok
        close y => EBADF
        read x 1 => EBADF
        write x "a" => EBADF
        dup x => EBADF
        fstat x => EBADF
        flags x => EBADF)"},

    {"status flags",
     R"(put f "x" => ok
        x = open f RDONLY|NONBLOCK|CLOEXEC|NOFOLLOW => fd
        flags x => RDONLY|NONBLOCK
        setflags x RDONLY => ok
        flags x => RDONLY
        setflags x WRONLY|APPEND => ok
        flags x => RDONLY|APPEND
        y = dup x => fd
        flags y => RDONLY|APPEND
        close x => ok
        close y => ok
        setflags y RDONLY => EBADF)"},

    {"a stream on a descriptor",
     R"(x = open log WRONLY|CREAT|APPEND 0644 => fd
        s = stream x a => ok
        streamfd s x => fd x
        fprintf s "first line\n" => 11
        fflush s => ok
        fclose s => ok
        close x => EBADF
        file log => "first line\n"
        y = open log RDWR|APPEND => fd
        t = stream y a+ => ok
        fprintf t "second\n" => 7
        fseek t 0 SET => ok
        fgets t 100 => "first line\n"
        fgets t 100 => "second\n"
        fgets t 100 => EOF
        fclose t => ok
        z = open log RDONLY => fd
        u = stream z rb => ok
        fgets u 6 => "first"
        fseek u -7 END => ok
        fgets u 100 => "second\n"
        fclose u => ok
        w = open log RDONLY => fd
        stream w w => EINVAL
        stream w a => EINVAL
        v = open log WRONLY => fd
        stream v r => EINVAL
        close w => ok
        v2 = stream v w => ok
        fprintf v2 "F" => 1
        fclose v2 => ok
        file log => "First line\nsecond\n"
        n = open plain WRONLY|CREAT 0644 => fd
        write n "abc" => 3
        p = stream n a => ok
        flags n => WRONLY|APPEND
        fprintf p "def" => 3
        fclose p => ok
        file plain => "abcdef"
        stream n r => EBADF)"},

    {"file times",
     R"(x = open f WRONLY|CREAT 0644 => fd
        times x => atime=now mtime=now
        futimens x 1000.000000500 2000.250000000 => ok
        times x => atime=1000.000000500 mtime=2000.250000000
        futimens x OMIT 3000.000000000 => ok
        times x => atime=1000.000000500 mtime=3000.000000000
        futimens x NOW OMIT => ok
        times x => atime=now mtime=3000.000000000
        futimens x OMIT OMIT => ok
        times x => atime=now mtime=3000.000000000
        futimens x 5.000000000 5.000000000 => ok
        write x "z" => 1
        times x => atime=5.000000000 mtime=now
        futimens x 1.000000000 1.000000000 => ok
        futimens x null => ok
        times x => atime=now mtime=now
        futimens x 1.1000000000 OMIT => EINVAL
        futimens x OMIT -1.000000000 => ok
        times x => atime=now mtime=-1.000000000
        x2 = open f WRONLY|TRUNC => fd
        times x => atime=now mtime=now
        close x2 => ok
        close x => ok)"},

    {"unique names",
     R"(x = unique tmp.XXXXXX => fd tmp.??????
        stat @x => file size=0 links=1 mode=0600 mine
        flags x => RDWR
        write x "t" => 1
        close x => ok
        file @x => "t"
        y = unique tmp.XXXXXX APPEND => fd tmp.??????
        flags y => RDWR|APPEND
        same @x @y => different
        close y => ok
        unique bad.XXXXX => EINVAL
        unique tmpXXXXXXsuffix => EINVAL
        mkdir d => ok
        z = unique d/t.XXXXXX => fd d/t.??????
        close z => ok
        file @z => ""
        unique nothere/t.XXXXXX => ENOENT)"},

    {"locks",
     R"(put f "x" => ok
        x = open f RDONLY => fd
        y = open f RDONLY => fd
        z = dup x => fd
        flock x EX|NB => ok
        flock y EX|NB => EWOULDBLOCK
        flock y SH|NB => EWOULDBLOCK
        flock z EX|NB => ok
        flock x UN => ok
        flock y SH|NB => ok
        flock x SH|NB => ok
        flock x EX|NB => EWOULDBLOCK
        close y => ok
        flock x EX|NB => ok
        flock x NB => EINVAL
        w = open f WRONLY => fd
        flock w SH|NB => EWOULDBLOCK
        close x => ok
        flock w SH|NB => EWOULDBLOCK
        close z => ok
        flock w EX|NB => ok
        close w => ok
        flock z EX => EBADF)"},

    {"owner, mode, access and the syncs",
     R"(x = open f WRONLY|CREAT 0644 => fd
        chmod x 0600 => ok
        fstat x => file size=0 links=1 mode=0600 mine
        chmod x 04751 => ok
        fstat x => file size=0 links=1 mode=4751 mine
        chmod x 0644 => ok
        chown x => ok
        chown x same => ok
        fstat x => file size=0 links=1 mode=0644 mine
        access f F => ok
        access f R|W => ok
        access nothing F => ENOENT
        access nothing/f F => ENOENT
        fsync x => ok
        syncrange x => ok
        syncfs x => ok
        statvfs x => roomy
        sync f file => ok
        sync . dir => ok
        sync f dir => ENOTDIR
        sync nothing file => ENOENT
        close x => ok
        fsync x => EBADF
        syncrange x => EBADF
        syncfs x => EBADF
        statvfs x => EBADF
        chmod x 0644 => EBADF
        chown x => EBADF
        futimens x null => EBADF
        flock x EX => EBADF)"},
};

// The names of the errors the scripts meet.
std::string error_name(int error) {
  // EWOULDBLOCK and EAGAIN are the same number on Linux, so one entry serves both. Where two names
  // share a number, the script has to use the one listed here.
  static const std::map<int, const char*> names = {
      {ENOENT, "ENOENT"},       {EEXIST, "EEXIST"},
      {ENOTDIR, "ENOTDIR"},     {EISDIR, "EISDIR"},
      {EBADF, "EBADF"},         {EINVAL, "EINVAL"},
      {ENOTEMPTY, "ENOTEMPTY"}, {EPERM, "EPERM"},
      {ERANGE, "ERANGE"},       {EWOULDBLOCK, "EWOULDBLOCK"},
      {EBUSY, "EBUSY"},         {EACCES, "EACCES"},
      {EFAULT, "EFAULT"},       {ENAMETOOLONG, "ENAMETOOLONG"},
      {EXDEV, "EXDEV"}};
  auto it = names.find(error);
  // An error outside the table still gives a readable answer, such as "errno 28". "errno 0" means
  // that a call reported failure without setting errno, because perform clears it beforehand.
  return it != names.end() ? it->second : "errno " + std::to_string(error);
}

// Writes bytes the way a script's expected answer spells them. Expected answers are compared as
// text and not decoded, so they must use this exact spelling: a zero byte comes out as \x00 and
// not as \0, and hex digits are upper case. The bytes a, newline, 0xFF give "a\n\xFF" with the
// quotes included.
std::string quote_bytes(const std::string& bytes) {
  std::string out = "\"";
  // Taking each byte as unsigned matters for values from 0x80 up: as a signed char 0xFF would be
  // negative, would compare below 0x20 for the wrong reason and would print as FFFFFFFF.
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One table serves the flags of open, rename, unlink, stat, flock and access. The bits of
// different calls overlap, so a script must give a call its own words. A missing argument arrives
// as an empty string, the loop then finds no parts, and the result is 0.
int parse_flags(const std::string& word) {
  static const std::map<std::string, int> names = {{"RDONLY", O_RDONLY},
                                                   {"WRONLY", O_WRONLY},
                                                   {"RDWR", O_RDWR},
                                                   {"CREAT", O_CREAT},
                                                   {"EXCL", O_EXCL},
                                                   {"TRUNC", O_TRUNC},
                                                   {"APPEND", O_APPEND},
                                                   {"DIRECTORY", O_DIRECTORY},
                                                   {"NOFOLLOW", O_NOFOLLOW},
                                                   {"CLOEXEC", O_CLOEXEC},
                                                   {"NONBLOCK", O_NONBLOCK},
                                                   {"NOREPLACE", RENAME_NOREPLACE},
                                                   {"EXCHANGE", RENAME_EXCHANGE},
                                                   {"REMOVEDIR", AT_REMOVEDIR},
                                                   {"EMPTY_PATH", AT_EMPTY_PATH},
                                                   {"EX", LOCK_EX},
                                                   {"SH", LOCK_SH},
                                                   {"UN", LOCK_UN},
                                                   {"NB", LOCK_NB},
                                                   {"F", F_OK},
                                                   {"R", R_OK},
                                                   {"W", W_OK},
                                                   {"X", X_OK}};
  int flags = 0;
  std::stringstream parts(word);
  std::string part;
  while (std::getline(parts, part, '|')) {
    auto it = names.find(part);
    if (it != names.end()) {
      flags |= it->second;
    } else {
      // A part that is not a known name is read as a number with the base taken from its prefix,
      // which lets a script pass a raw value, as "open f 3" does for an access mode that allows
      // neither read nor write. Text that is no number reads as 0.
      flags |= static_cast<int>(std::strtol(part.c_str(), nullptr, 0));
    }
  }
  return flags;
}

// The access mode is a two-bit field in which O_RDONLY is 0, so it has to be masked and compared;
// it cannot be tested as a bit. The order of the parts is fixed, and expected answers must follow
// it. Other flags are left out: a file opened with RDONLY|NONBLOCK|CLOEXEC|NOFOLLOW answers
// RDONLY|NONBLOCK.
std::string flag_names(int flags) {
  std::string out = (flags & O_ACCMODE) == O_RDONLY   ? "RDONLY"
                    : (flags & O_ACCMODE) == O_WRONLY ? "WRONLY"
                                                      : "RDWR";
  if (flags & O_APPEND) out += "|APPEND";
  if (flags & O_NONBLOCK) out += "|NONBLOCK";
  if (flags & O_DIRECTORY) out += "|DIRECTORY";
  return out;
}

// The mask 07777 keeps the set-id and sticky bits and drops the file type, so chmod 04751 shows as
// 4751 and 0644 keeps its leading zero. A directory's size and link count are left out, since real
// file systems differ on them.
std::string stat_text(const struct stat& info) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  std::string out;
  if (S_ISDIR(info.st_mode)) {
    out = std::string("dir mode=") + mode;
  } else if (S_ISREG(info.st_mode)) {
    out = "file size=" + std::to_string(info.st_size) + " links=" + std::to_string(info.st_nlink) +
          " mode=" + mode;
  } else {
    out = "other";
  }
  // "mine" stands for the effective user and group of the process, so that the scripts need not
  // name ids, which vary from one machine to another. Both must match; otherwise the ids
  // themselves are shown.
  if (info.st_uid == geteuid() && info.st_gid == getegid()) return out + " mine";
  return out + " owner=" + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
}

// A time as "now" when it is within seconds of `clock`, else exact.  The
// clock is the file's change time, which each file system sets from its
// own clock at every change (the kernel's is not the process's under a
// faked clock).
std::string time_text(const timespec& t, const timespec& clock) {
  // The bounds are strict, so whole seconds may differ by up to 9 either way. A time set by
  // futimens to 1000 or 5 lies far from the change time, which that same call moved to the
  // present, and so is printed exactly.
  if (t.tv_sec > clock.tv_sec - 10 && t.tv_sec < clock.tv_sec + 10) return "now";
  char text[48];
  // The nanoseconds are padded to nine digits, so 500 ns after second 1000 reads 1000.000000500,
  // the same form parse_time takes.
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  return text;
}

// NOW and OMIT are marks that futimens looks for in tv_nsec; the seconds beside them are ignored,
// so 0 will do.
timespec parse_time(const std::string& word) {
  if (word == "NOW") return {0, UTIME_NOW};
  if (word == "OMIT") return {0, UTIME_OMIT};
  // Without a dot, find gives npos, and both substr calls below then yield the whole word, since
  // npos + 1 wraps to 0. That is how "null" and a missing argument pass through here as zeros
  // without harm; the caller does not use them.
  std::size_t dot = word.find('.');
  timespec t{};
  t.tv_sec = std::strtoll(word.substr(0, dot).c_str(), nullptr, 10);
  // The digits after the dot are a count of nanoseconds and not a decimal fraction, so all nine
  // must be written: "2.25" would mean 25 ns. The word 1.1000000000 has ten digits and gives
  // 1000000000 ns, one past the largest valid value, which is how the script provokes EINVAL.
  t.tv_nsec = std::strtol(word.substr(dot + 1).c_str(), nullptr, 10);
  return t;
}

// Directory order is unspecified and differs between the worlds, so the names are sorted before
// they are joined. The type comes from the entry itself, not from a stat, so a wrong type in a
// listing shows up as a wrong suffix.
std::string listing_text(const std::vector<qeb::directory_entry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.name + (entry.type == DT_DIR   ? ":d"
                                  : entry.type == DT_REG ? ":f"
                                                         : ":?"));
  }
  std::sort(names.begin(), names.end());
  // An empty listing gets a word of its own, so that it reads plainly in a script and cannot be
  // taken for a blank answer.
  if (names.empty()) return "(empty)";
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// Splits a line into words and quoted strings.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    // A quoted string is pushed even when it is empty, which is how stat "" and write y "" pass an
    // empty argument. Quotes count only at the start of a word; inside an unquoted one they are
    // ordinary characters.
    std::string word;
    if (line[at] == '"') {
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        char c = line[at];
        if (c == '\\' && at + 1 < line.size()) {
          char e = line[++at];
          if (e == 'n') {
            c = '\n';
          } else if (e == '0') {
            // Exactly one digit is taken: \012 is a zero byte followed by the characters 1 and 2,
            // unlike the octal escape of C++.
            c = '\0';
          } else if (e == 'x' && at + 2 < line.size()) {
            // At this point the index is on the x. Two hex digits are read after it and the index
            // moves to the second, so the loop's own increment lands on the next character: \x41
            // becomes A.
            c = static_cast<char>(std::strtol(line.substr(at + 1, 2).c_str(), nullptr, 16));
            at += 2;
          } else {
            c = e;
          }
        }
        word += c;
      }
      // Steps over the closing quote. If the line ended without one, the index goes past the end
      // and the outer loop stops.
      ++at;
    } else {
      while (at < line.size() && line[at] != ' ') word += line[at++];
    }
    words.push_back(word);
  }
  return words;
}

// Runs a script in a world; each answer that differs is a failure named
// after `where` and the line.
class script_runner {
 public:
  // Both the world and its file system are held by reference, so the world must outlive the
  // runner. The file system is asked for once, here.
  script_runner(world& w, std::string where) : w_(w), files_(w.files()), where_(std::move(where)) {}

  // Cleans up what a script left open, for instance after an answer that differed. Streams go
  // first; their descriptors have already been taken out of open_, so none is closed twice. A
  // stream the script closed itself is held as null and skipped.
  ~script_runner() {
    for (auto& stream : streams_) {
      if (stream.second != nullptr) std::fclose(stream.second);
    }
    for (int fd : open_) files_.close(fd);
  }

  // Each line is split at the first " => ", so that text cannot appear inside an argument. What
  // follows the arrow is compared exactly, trailing spaces included. A wrong answer does not stop
  // the script, so one early difference may bring others after it; look at the first failure
  // first.
  void run(const std::string& script) {
    std::stringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t arrow = line.find(" => ");
      if (arrow == std::string::npos) {
        ADD_FAILURE() << "no answer on the line: " << line;
        continue;
      }
      std::string expected = line.substr(arrow + 4);
      std::string call = line.substr(0, arrow);
      std::size_t first = call.find_first_not_of(' ');
      // Drops the indentation of the script's lines. A line with nothing before the arrow becomes
      // an empty call, which perform reports as unknown.
      call = first == std::string::npos ? "" : call.substr(first);
      std::string answer = perform(call);
      EXPECT_EQ(answer, expected) << where_ << ": " << call;
    }
  }

 private:
  // This is applied to each argument after the call's name, quoted bytes as well as paths, so data
  // that starts with @ would be taken for a slot. The search restarts from the front after each
  // replacement and ends because a root does not itself contain "<root>".
  std::string with_root(std::string word) const {
    for (std::size_t at; (at = word.find("<root>")) != std::string::npos;) {
      word.replace(at, 6, w_.root());
    }
    // A slot for which no unique name was made gives an empty name here, and operator[] adds an
    // entry for it, which is why the map is mutable in this const method.
    if (!word.empty() && word[0] == '@') return made_names_[word.substr(1)];
    return word;
  }

  // Undoes with_root for paths that come back, so one expected answer fits both worlds:
  // /qeb/case/in/a becomes <root>/in/a. After a replacement the search resumes 6 characters on,
  // the length of "<root>".
  std::string without_root(std::string text) const {
    const std::string& root = w_.root();
    for (std::size_t at = 0; (at = text.find(root, at)) != std::string::npos;) {
      text.replace(at, root.size(), "<root>");
      at += 6;
    }
    return text;
  }

  // Reads errno as the last failed call left it, so it has to be used straight after that call,
  // before anything else that may change errno.
  static std::string failed() { return error_name(errno); }

  // An unknown slot gives -1, which no call accepts as a descriptor. A slot is not forgotten when
  // its descriptor is closed: scripts use the old number on purpose to get EBADF. For that, no
  // later open may have been handed the same number in between.
  int fd(const std::string& slot) const {
    auto it = fds_.find(slot);
    return it == fds_.end() ? -1 : it->second;
  }

  // Turns one line into one call and its answer as text. The slot before "=" and a trailing "at
  // slot" are stripped first, so the branches below see only the call's name and its arguments,
  // numbered from 1. The first branch whose name matches returns; the ones at the end go to the
  // world's helpers and not to the file system.
  std::string perform(const std::string& text) {
    std::vector<std::string> words = words_of(text);
    std::string slot;
    if (words.size() >= 2 && words[1] == "=") {
      slot = words[0];
      words.erase(words.begin(), words.begin() + 2);
    }
    int at = AT_FDCWD;
    // Only the last two words are looked at, so flags and modes come before "at". In "stat f at d"
    // the words shrink to stat and f, and the missing flags argument then reads as 0.
    if (words.size() >= 3 && words[words.size() - 2] == "at") {
      at = fd(words.back());
      words.resize(words.size() - 2);
    }
    for (std::size_t i = 1; i < words.size(); ++i) words[i] = with_root(words[i]);
    // A missing argument reads as an empty string, which the number and flag parsers turn into 0.
    // The reference returned stays valid because the words are not changed again, and the empty
    // string is static.
    auto arg = [&](std::size_t i) -> const std::string& {
      static const std::string none;
      return i < words.size() ? words[i] : none;
    };
    const std::string& call = arg(0);
    // Without this, a call that fails but forgets to set errno could pass on the strength of an
    // earlier error.
    errno = 0;

    if (call == "open" || call == "unique" || call == "dup") {
      int opened;
      std::string made;
      if (call == "open") {
        // The mode is read as octal, with or without a leading zero. It matters only with CREAT;
        // elsewhere it is missing and reads as 0.
        opened = files_.open_at(at, arg(1).c_str(), parse_flags(arg(2)),
                                static_cast<mode_t>(std::strtoul(arg(3).c_str(), nullptr, 8)));
      } else if (call == "dup") {
        opened = files_.dup(fd(arg(1)));
      } else {
        // create_unique writes the name it chose over the X characters, so it needs a writable,
        // terminated copy and not the word itself.
        std::vector<char> name(arg(1).begin(), arg(1).end());
        name.push_back('\0');
        opened = files_.create_unique(name.data(), parse_flags(arg(2)));
        made = name.data();
        if (opened >= 0) {
          // The six X are replaced by letters and digits.
          std::string shown = made;
          std::string filled = shown.substr(shown.size() - 6);
          bool letters = filled != "XXXXXX" &&
                         std::all_of(filled.begin(), filled.end(),
                                     [](unsigned char c) { return std::isalnum(c) != 0; });
          if (letters) shown.replace(shown.size() - 6, 6, "??????");
          // Keeps the real name, directory part included, so that @slot can find the file in later
          // lines.
          made_names_[slot] = made;
          made = " " + shown;
        }
      }
      if (opened < 0) return failed();
      // Recorded even when the line names no slot, so that an open that was expected to fail but
      // did not is still closed by the destructor.
      open_.insert(opened);
      if (!slot.empty()) fds_[slot] = opened;
      // The number itself is left out of the answer, because the two worlds hand out different
      // ones.
      return "fd" + made;
    }
    if (call == "close") {
      int result = files_.close(fd(arg(1)));
      if (result != 0) return failed();
      // Dropped only after a close that succeeded, so the destructor does not close the number a
      // second time. fds_ keeps it for later EBADF lines.
      open_.erase(fd(arg(1)));
      return "ok";
    }
    if (call == "write") {
      // The length comes from the string and not from a terminator, so zero bytes are written and
      // "" makes a write of 0 bytes.
      ssize_t written = files_.write(fd(arg(1)), arg(2).data(), arg(2).size());
      return written < 0 ? failed() : std::to_string(written);
    }
    if (call == "read" || call == "pread") {
      // The buffer has exactly the size asked for and is cut below to what was read, so a short
      // read shows its true length. A read at the end of the file answers "".
      std::string buffer(std::strtoul(arg(2).c_str(), nullptr, 10), '\0');
      ssize_t got = call == "read" ? files_.read(fd(arg(1)), buffer.data(), buffer.size())
                                   : files_.pread(fd(arg(1)), buffer.data(), buffer.size(),
                                                  std::strtoll(arg(3).c_str(), nullptr, 10));
      if (got < 0) return failed();
      buffer.resize(static_cast<std::size_t>(got));
      return quote_bytes(buffer);
    }
    if (call == "rename") {
      // Both names are taken relative to the same directory, so a script cannot rename from one
      // descriptor to another. Without a third argument the flags are 0, a plain rename.
      unsigned flags = static_cast<unsigned>(parse_flags(arg(3)));
      return files_.rename_at(at, arg(1).c_str(), at, arg(2).c_str(), flags) == 0 ? "ok" : failed();
    }
    if (call == "link") {
      return files_.link_at(at, arg(1).c_str(), at, arg(2).c_str(), 0) == 0 ? "ok" : failed();
    }
    if (call == "unlink") {
      return files_.unlink_at(at, arg(1).c_str(), parse_flags(arg(2))) == 0 ? "ok" : failed();
    }
    if (call == "stat" || call == "fstat") {
      struct stat info;
      int result = call == "stat" ? files_.stat_at(at, arg(1).c_str(), &info, parse_flags(arg(2)))
                                  : files_.fstat(fd(arg(1)), &info);
      return result == 0 ? stat_text(info) : failed();
    }
    if (call == "same") {
      struct stat a, b;
      if (files_.stat_at(at, arg(1).c_str(), &a, 0) != 0) return failed();
      if (files_.stat_at(at, arg(2).c_str(), &b, 0) != 0) return failed();
      // An inode number is unique only within its device, so both must match before two names
      // count as one file.
      return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? "same" : "different";
    }
    if (call == "times") {
      struct stat info;
      if (files_.fstat(fd(arg(1)), &info) != 0) return failed();
      // The file's own change time serves as the clock, so "now" does not depend on the process's
      // clock agreeing with the file system's.
      return "atime=" + time_text(info.st_atim, info.st_ctim) +
             " mtime=" + time_text(info.st_mtim, info.st_ctim);
    }
    if (call == "futimens") {
      timespec times[2] = {parse_time(arg(2)), parse_time(arg(3))};
      // A null pointer asks futimens to set both times to the present. The two parsed values are
      // then unused.
      int result = files_.futimens(fd(arg(1)), arg(2) == "null" ? nullptr : times);
      return result == 0 ? "ok" : failed();
    }
    if (call == "flags") {
      int flags = files_.get_status_flags(fd(arg(1)));
      return flags < 0 ? failed() : flag_names(flags);
    }
    if (call == "setflags") {
      return files_.set_status_flags(fd(arg(1)), parse_flags(arg(2))) == 0 ? "ok" : failed();
    }
    if (call == "flock") {
      return files_.flock(fd(arg(1)), parse_flags(arg(2))) == 0 ? "ok" : failed();
    }
    if (call == "chmod") {
      mode_t mode = static_cast<mode_t>(std::strtoul(arg(2).c_str(), nullptr, 8));
      return files_.fchmod(fd(arg(1)), mode) == 0 ? "ok" : failed();
    }
    if (call == "chown") {
      // An id of -1 tells fchown to leave that owner as it is. Without "same" the file is given to
      // the ids it already has in these scripts, which needs no privilege.
      bool same = arg(2) == "same";
      int result = files_.fchown(fd(arg(1)), same ? static_cast<uid_t>(-1) : geteuid(),
                                 same ? static_cast<gid_t>(-1) : getegid());
      return result == 0 ? "ok" : failed();
    }
    if (call == "access") {
      return files_.access_at(at, arg(1).c_str(), parse_flags(arg(2)), 0) == 0 ? "ok" : failed();
    }
    if (call == "realpath") {
      char* real = files_.realpath(arg(1).c_str());
      if (real == nullptr) return failed();
      // The path is copied before the buffer is freed, since the caller owns what realpath
      // allocated.
      std::string path = real;
      std::free(real);
      return without_root(path);
    }
    if (call == "getcwd") {
      // The buffer is as large as the script says, terminator included, so a size of 2 is too
      // small for the root and answers ERANGE.
      std::vector<char> buffer(std::strtoul(arg(1).c_str(), nullptr, 10));
      char* here = files_.getcwd(buffer.data(), buffer.size());
      return here == nullptr ? failed() : without_root(here);
    }
    if (call == "list" || call == "listfd") {
      std::vector<qeb::directory_entry> entries;
      int result = call == "list" ? files_.list_directory(at, arg(1).c_str(), entries)
                                  : files_.list_open_directory(fd(arg(1)), entries);
      // The listing calls return the error number itself, as sync_path does, so the answer is made
      // from the result and not from errno.
      if (result != 0) return error_name(result);
      return listing_text(entries);
    }
    if (call == "fsync") return files_.fsync(fd(arg(1))) == 0 ? "ok" : failed();
    if (call == "syncfs") return files_.syncfs(fd(arg(1))) == 0 ? "ok" : failed();
    if (call == "syncrange") {
      return files_.sync_file_range(fd(arg(1)), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? "ok"
                                                                                  : failed();
    }
    if (call == "statvfs") {
      // On real files this depends on the disk the sandbox is on: more than 64 MiB (64 << 20 =
      // 67108864 bytes) and more than 100 inodes must be available, or the answer is "full" and
      // the line fails.
      struct statvfs info;
      if (files_.fstatvfs(fd(arg(1)), &info) != 0) return failed();
      // Room for a few files of a few megabytes.
      return info.f_bavail * info.f_frsize > (64u << 20) && info.f_favail > 100 ? "roomy" : "full";
    }
    if (call == "sync") {
      int result = files_.sync_path(arg(1).c_str(), arg(2) == "dir");
      return result == 0 ? "ok" : error_name(result);
    }
    if (call == "stream") {
      // If no stream can be made, the descriptor still belongs to the script: it stays in open_,
      // and the script may close it or try another mode, as it does with w and v.
      std::FILE* stream = files_.open_stream(fd(arg(1)), arg(2).c_str());
      if (stream == nullptr) return failed();
      // The stream owns the descriptor now: its fclose closes it.
      open_.erase(fd(arg(1)));
      stream_fds_[slot] = fd(arg(1));
      streams_[slot] = stream;
      return "ok";
    }
    if (call == "streamfd") {
      int behind = files_.stream_fd(streams_[arg(1)]);
      if (behind < 0) return failed();
      // The check is against the descriptor recorded when the stream was made. The second word
      // merely supplies the slot's name for the answer.
      return behind == opened_before_stream(arg(1)) ? "fd " + arg(2) : "another fd";
    }
    if (call == "fprintf") {
      // The text goes through "%s", so a percent sign in a script is printed and not taken as a
      // format. It ends at the first zero byte. The answer counts the bytes accepted, which may
      // still sit in the stream's buffer until fflush or fclose.
      int written = std::fprintf(streams_[arg(1)], "%s", arg(2).c_str());
      return written < 0 ? failed() : std::to_string(written);
    }
    if (call == "fgets") {
      std::vector<char> buffer(std::strtoul(arg(2).c_str(), nullptr, 10));
      // The size includes the terminator, so "fgets u 6" reads at most 5 characters and gives
      // "first". Reading also stops after a newline.
      if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), streams_[arg(1)]) == nullptr) {
        // fgets gives null both at the end of the file and on an error; ferror tells which.
        return std::ferror(streams_[arg(1)]) ? failed() : "EOF";
      }
      return quote_bytes(buffer.data());
    }
    if (call == "fseek") {
      int whence = arg(3) == "END" ? SEEK_END : arg(3) == "CUR" ? SEEK_CUR : SEEK_SET;
      // The offset may be negative: -7 from END lands at the start of "second\n", which is 7 bytes
      // long.
      long offset = std::strtol(arg(2).c_str(), nullptr, 10);
      return std::fseek(streams_[arg(1)], offset, whence) == 0 ? "ok" : failed();
    }
    if (call == "fflush") return std::fflush(streams_[arg(1)]) == 0 ? "ok" : failed();
    if (call == "fclose") {
      std::FILE* stream = streams_[arg(1)];
      // Cleared before the fclose, because the stream is gone even when fclose reports an error,
      // and the destructor must not close it again.
      streams_[arg(1)] = nullptr;
      return std::fclose(stream) == 0 ? "ok" : failed();
    }
    if (call == "mkdir") return w_.make_dir(arg(1)) ? "ok" : "failed";
    if (call == "put") return w_.put(arg(1), arg(2)) ? "ok" : "failed";
    if (call == "file") {
      std::optional<std::string> bytes = w_.contents(arg(1));
      // A file with no bytes answers "" in quotes, which is different from missing.
      return bytes ? quote_bytes(*bytes) : "missing";
    }
    // A misspelled call is reported here and then fails the comparison as well, since "?" is not
    // an answer the scripts expect.
    ADD_FAILURE() << "no such call in a script: " << call;
    return "?";
  }

  // The descriptor a stream was made on, kept when the stream took it.
  int opened_before_stream(const std::string& stream_slot) {
    return stream_fds_.count(stream_slot) != 0 ? stream_fds_[stream_slot] : -1;
  }

  world& w_;
  qeb::file_system& files_;
  std::string where_;
  // Slot to descriptor number, kept after the close.
  std::map<std::string, int> fds_;
  // Slot to stream; null once the script has closed it.
  std::map<std::string, std::FILE*> streams_;
  std::set<int> open_;  // the descriptors to close at the end
  std::map<std::string, int> stream_fds_;
  // Slot to the path create_unique filled in, used for arguments that begin with @.
  mutable std::map<std::string, std::string> made_names_;
};

TEST(MemoryFileSystem, AnswersEveryCaseAsThePosixCallsDo) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The runner is a temporary, destroyed at the end of its statement, so leftover descriptors
      // are closed before the world changes directory back and removes its sandbox. The braces end
      // the real world before the one in memory starts.
      posix_world real;
      script_runner(real, std::string("POSIX, ") + c.what).run(c.script);
    }
    {
      memory_world memory;
      script_runner(memory, std::string("in memory, ") + c.what).run(c.script);
    }
  }
}

// Nothing goes on to the real files: a name that is there on disk, and a
// descriptor open on it, are unknown in memory, and stay as they were.
TEST(MemoryFileSystem, NeverReachesTheRealFiles) {
  Sandbox box;
  box.write_file("real", "on disk");
  // The memory file system is given the sandbox's own path as its current directory, so "real"
  // names the file on disk if any call slips through. In memory that directory starts empty.
  memory_file_system memory(box.dir());
  int real = ::open(box.path("real").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(real, 0);
  struct stat info;
  struct statvfs room;
  char byte;
  std::vector<qeb::directory_entry> entries;
  char unique[] = "realXXXXXX";
  const timespec times[2] = {{1, 0}, {1, 0}};
  // Every call is brought to one form: -1 with errno set for failure. The lambdas turn a null
  // pointer or a returned error number into -1, and since errno is checked too, sync_path and
  // list_open_directory are required to set it besides returning the error.
  struct call {
    const char* what;
    std::function<long()> run;
    int error;  // 0: succeeds
  };
  // Several of these would leave a mark on the real file if they got through: write, fchmod to 0,
  // futimens and close. The checks after the loop look at its bytes, its mode and whether the
  // descriptor is still open. close comes last, so the earlier calls all meet a live descriptor.
  const call calls[] = {
      {"open_at", [&]() -> long { return memory.open_at(AT_FDCWD, "real", O_RDONLY); }, ENOENT},
      {"open_at relative to a real descriptor",
       [&]() -> long { return memory.open_at(real, "x", O_RDONLY); }, EBADF},
      {"stat_at", [&]() -> long { return memory.stat_at(AT_FDCWD, "real", &info); }, ENOENT},
      {"access_at", [&]() -> long { return memory.access_at(AT_FDCWD, "real", F_OK); }, ENOENT},
      {"rename_at", [&]() -> long { return memory.rename_at(AT_FDCWD, "real", AT_FDCWD, "moved"); },
       ENOENT},
      {"link_at", [&]() -> long { return memory.link_at(AT_FDCWD, "real", AT_FDCWD, "linked"); },
       ENOENT},
      {"unlink_at", [&]() -> long { return memory.unlink_at(AT_FDCWD, "real"); }, ENOENT},
      {"sync_path", [&]() -> long { return memory.sync_path("real", false) == 0 ? 0 : -1; },
       ENOENT},
      {"list_directory",
       [&]() -> long {
         return memory.list_directory(AT_FDCWD, ".", entries) == 0 && entries.empty() ? 0 : -1;
       },
       0},
      {"realpath", [&]() -> long { return memory.realpath("real") == nullptr ? -1 : 0; }, ENOENT},
      {"write", [&]() -> long { return memory.write(real, "x", 1); }, EBADF},
      {"read", [&]() -> long { return memory.read(real, &byte, 1); }, EBADF},
      {"pread", [&]() -> long { return memory.pread(real, &byte, 1, 0); }, EBADF},
      {"fstat", [&]() -> long { return memory.fstat(real, &info); }, EBADF},
      {"fstatvfs", [&]() -> long { return memory.fstatvfs(real, &room); }, EBADF},
      {"fsync", [&]() -> long { return memory.fsync(real); }, EBADF},
      {"sync_file_range",
       [&]() -> long { return memory.sync_file_range(real, 0, 0, SYNC_FILE_RANGE_WRITE); }, EBADF},
      {"syncfs", [&]() -> long { return memory.syncfs(real); }, EBADF},
      {"get_status_flags", [&]() -> long { return memory.get_status_flags(real); }, EBADF},
      {"set_status_flags", [&]() -> long { return memory.set_status_flags(real, O_APPEND); },
       EBADF},
      {"dup", [&]() -> long { return memory.dup(real); }, EBADF},
      {"flock", [&]() -> long { return memory.flock(real, LOCK_EX | LOCK_NB); }, EBADF},
      {"fchown", [&]() -> long { return memory.fchown(real, geteuid(), getegid()); }, EBADF},
      {"fchmod", [&]() -> long { return memory.fchmod(real, 0); }, EBADF},
      {"futimens", [&]() -> long { return memory.futimens(real, times); }, EBADF},
      {"list_open_directory",
       [&]() -> long { return memory.list_open_directory(real, entries) == 0 ? 0 : -1; }, EBADF},
      {"open_stream", [&]() -> long { return memory.open_stream(real, "r") == nullptr ? -1 : 0; },
       EBADF},
      {"stream_fd", [&]() -> long { return memory.stream_fd(stdout); }, EBADF},
      {"close", [&]() -> long { return memory.close(real); }, EBADF},
  };
  for (const call& c : calls) {
    SCOPED_TRACE(c.what);
    // Cleared for each call, so the error left by the one before cannot satisfy this check.
    errno = 0;
    long result = c.run();
    if (c.error == 0) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
  // A unique name is made in memory only.
  int made = memory.create_unique(unique);
  // Descriptors made in memory start at first_descriptor, which keeps them apart from the small
  // numbers the kernel hands out.
  EXPECT_GE(made, memory_file_system::first_descriptor);
  EXPECT_EQ(memory.close(made), 0);
  EXPECT_EQ(box.list(), std::vector<std::string>{"real"});
  EXPECT_EQ(box.read_file("real"), "on disk");
  struct stat on_disk;
  // Succeeds only if the descriptor is still open, so memory.close did not close the real one.
  ASSERT_EQ(::fstat(real, &on_disk), 0);
  // The fchmod to 0 above must not have reached the disk.
  EXPECT_NE(on_disk.st_mode & 07777, 0u);
  EXPECT_EQ(::close(real), 0);
}

TEST(MemoryFileSystem, HandsOutItsOwnDescriptorsLowestFreeFirstAndCountsThem) {
  memory_file_system memory("/work");
  ASSERT_TRUE(memory.put_file("f", "bytes"));
  const int first = memory_file_system::first_descriptor;
  int a = memory.open_at(AT_FDCWD, "f", O_RDONLY);
  int b = memory.open_at(AT_FDCWD, "f", O_RDONLY);
  int c = memory.dup(a);
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, first + 1);
  EXPECT_EQ(c, first + 2);
  EXPECT_EQ(memory.open_descriptors(), 3u);
  EXPECT_EQ(memory.close(b), 0);
  // Closing b left a gap at first + 1 while c holds first + 2, so the next open must fill the gap.
  EXPECT_EQ(memory.open_at(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY), first + 1);
  std::FILE* stream = memory.open_stream(a, "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(memory.stream_fd(stream), a);
  // The stream takes over a's descriptor and does not add one: a, the directory and c make 3. The
  // fclose below then gives a back, which leaves 2.
  EXPECT_EQ(memory.open_descriptors(), 3u);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(memory.open_descriptors(), 2u);
  errno = 0;
  EXPECT_EQ(memory.stream_fd(stream == stdout ? stderr : stdout), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(memory.close(c), 0);
  EXPECT_EQ(memory.close(first + 1), 0);
  EXPECT_EQ(memory.open_descriptors(), 0u);
}

TEST(MemoryFileSystem, HelpersSetUpAndLookAtTheTree) {
  memory_file_system memory("/fuzz/run");
  char here[64];
  ASSERT_NE(memory.getcwd(here, sizeof here), nullptr);
  EXPECT_STREQ(here, "/fuzz/run");
  // The constructor makes its starting directory along with the parents, so the root already holds
  // "fuzz".
  EXPECT_EQ(memory.names("/"), std::vector<std::string>{"fuzz"});

  // Missing parents are made here, while put_file below refuses a path whose directory does not
  // exist.
  EXPECT_TRUE(memory.make_directory("in/deep/er"));
  EXPECT_TRUE(memory.make_directory("in"));  // already there
  EXPECT_TRUE(memory.put_file("in/b.pkt", "packet"));
  EXPECT_TRUE(memory.put_file("/fuzz/run/in/a.pkt", "first"));
  EXPECT_FALSE(memory.put_file("nothere/x", "no directory"));
  EXPECT_FALSE(memory.put_file("in", "a directory"));
  EXPECT_FALSE(memory.make_directory("in/a.pkt/sub"));
  EXPECT_EQ(memory.names("in"), (std::vector<std::string>{"a.pkt", "b.pkt", "deep"}));
  EXPECT_TRUE(memory.names("missing").empty());

  // Replacing keeps the file (its inode), as a truncating write does.
  struct stat before, after;
  ASSERT_EQ(memory.stat_at(AT_FDCWD, "in/a.pkt", &before), 0);
  // The length is given because the literal holds a zero byte: 3 + 1 + 5 = 9. Built from the bare
  // literal, the string would end after "new".
  EXPECT_TRUE(memory.put_file("in/a.pkt", std::string("new\0bytes", 9)));
  ASSERT_EQ(memory.stat_at(AT_FDCWD, "in/a.pkt", &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(memory.file("in/a.pkt"), std::string("new\0bytes", 9));
  EXPECT_EQ(memory.file("in/deep"), std::nullopt);
  EXPECT_EQ(memory.file("in/none"), std::nullopt);
  EXPECT_TRUE(memory.exists("in/deep/er"));
  EXPECT_FALSE(memory.exists("in/none"));

  // A file removed while open is still read through its descriptor.
  int open_file = memory.open_at(AT_FDCWD, "in/b.pkt", O_RDONLY);
  ASSERT_GE(open_file, 0);
  EXPECT_TRUE(memory.remove("in/b.pkt"));
  EXPECT_FALSE(memory.remove("in/b.pkt"));
  // Zeroed and larger than the 6 bytes read, so the buffer is terminated for the string
  // comparison.
  char bytes[16] = {};
  EXPECT_EQ(memory.read(open_file, bytes, sizeof bytes), 6);
  EXPECT_STREQ(bytes, "packet");
  EXPECT_EQ(memory.fstat(open_file, &after), 0);
  EXPECT_EQ(after.st_nlink, 0u);
  EXPECT_EQ(memory.close(open_file), 0);

  // A directory goes with all it holds; emptying one keeps it.
  EXPECT_TRUE(memory.put_file("in/deep/er/x", "x"));
  EXPECT_TRUE(memory.remove("in/deep"));
  EXPECT_FALSE(memory.exists("in/deep/er/x"));
  EXPECT_TRUE(memory.put_file("in/c", "c"));
  EXPECT_TRUE(memory.make_directory("in/sub"));
  EXPECT_TRUE(memory.empty_directory("in"));
  EXPECT_TRUE(memory.names("in").empty());
  EXPECT_TRUE(memory.exists("in"));
  // in/sub went when its parent was emptied, and emptying a missing directory fails.
  EXPECT_FALSE(memory.empty_directory("in/sub"));

  // /other/place did not exist before: setting the current directory makes it. The old tree stays
  // reachable by its absolute path.
  EXPECT_TRUE(memory.set_current_directory("/other/place"));
  ASSERT_NE(memory.getcwd(here, sizeof here), nullptr);
  EXPECT_STREQ(here, "/other/place");
  EXPECT_TRUE(memory.exists("/fuzz/run/in"));
  // A relative path starts from the current directory, so two steps up from /other/place end at
  // the root.
  EXPECT_TRUE(memory.set_current_directory("../.."));
  ASSERT_NE(memory.getcwd(here, sizeof here), nullptr);
  EXPECT_STREQ(here, "/");
}

// The commit thread calls the seam beside the checking thread: a lock
// waited for is granted when the other thread lets go, and writes to
// files of their own from several threads all land.
TEST(MemoryFileSystem, TakesCallsFromSeveralThreads) {
  memory_file_system memory("/work");
  ASSERT_TRUE(memory.put_file("lock", ""));
  // The file is opened twice and not duplicated, because a flock lock belongs to the open file: a
  // dup would share the lock, and the second thread would not have to wait.
  int holder = memory.open_at(AT_FDCWD, "lock", O_RDONLY);
  int waiter = memory.open_at(AT_FDCWD, "lock", O_RDONLY);
  ASSERT_EQ(memory.flock(holder, LOCK_EX), 0);
  std::thread waiting([&] { EXPECT_EQ(memory.flock(waiter, LOCK_EX), 0); });
  // Gives the other thread time to block in flock. The result does not hang on the timing: if the
  // thread is late, it still finds the lock held or just released and gets it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Asking again for a lock already held is granted at once, even with another thread waiting for
  // it.
  EXPECT_EQ(memory.flock(holder, LOCK_EX | LOCK_NB), 0);  // still its own
  // Closing the last descriptor of that open file releases its lock. If that did not wake the
  // waiter, the join below would hang.
  EXPECT_EQ(memory.close(holder), 0);                     // lets go
  waiting.join();
  EXPECT_EQ(memory.close(waiter), 0);

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. memory can be taken
    // by reference since all the writers are joined before it is destroyed.
    writers.emplace_back([&memory, t] {
      std::string name = "out" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        std::string temp = name + ".tmp";
        // The file is opened anew for each line, and O_APPEND puts each line after those already
        // there; without it each open would start writing at offset 0. The four threads use
        // different names, so what is tested is the shared tree and descriptor table, not writes
        // to one file.
        int fd = memory.open_at(AT_FDCWD, temp.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        std::string line = std::to_string(i) + "\n";
        // An ASSERT here returns from the lambda only. That thread then skips its rename, and the
        // checks on the finished files fail as well.
        ASSERT_EQ(memory.write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ASSERT_EQ(memory.close(fd), 0);
      }
      ASSERT_EQ(memory.rename_at(AT_FDCWD, (name + ".tmp").c_str(), AT_FDCWD, name.c_str()), 0);
    });
  }
  for (auto& writer : writers) writer.join();
  std::string expected;
  // The lines "0\n" to "199\n" in order, 10 * 2 + 90 * 3 + 100 * 4 = 690 bytes, so a lost, doubled
  // or misplaced write shows.
  for (int i = 0; i < 200; ++i) expected += std::to_string(i) + "\n";
  for (int t = 0; t < 4; ++t) EXPECT_EQ(memory.file("out" + std::to_string(t)), expected);
  // No .tmp name may be left over. "lock" is there from the first half of the test.
  EXPECT_EQ(memory.names("."), (std::vector<std::string>{"lock", "out0", "out1", "out2", "out3"}));
  EXPECT_EQ(memory.open_descriptors(), 0u);
}

}  // namespace
