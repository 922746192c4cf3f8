#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace icvconv {

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

icv::Error io_error(const std::string& what, int code) {
  return icv::Error{code, what + ": " + errno_text(code)};
}

// The temporary file a signal handler must remove; a fixed array because
// a handler may touch nothing that allocates.
char pending_temp[PATH_MAX];
volatile sig_atomic_t pending_temp_set = 0;

void remember_temp(const std::filesystem::path& temp) {
  const std::string& s = temp.native();
  if (s.size() >= sizeof pending_temp) return;
  pending_temp_set = 0;
  std::memcpy(pending_temp, s.c_str(), s.size() + 1);
  pending_temp_set = 1;
}

void forget_temp() { pending_temp_set = 0; }

extern "C" void remove_temp_and_die(int sig) {
  if (pending_temp_set) unlink(pending_temp);
  signal(sig, SIG_DFL);
  raise(sig);
}

mode_t default_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The file a rename must replace: through a symbolic link to what it names,
// so that the link stays a link.
std::filesystem::path replacement_target(const std::filesystem::path& target) {
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    std::filesystem::path real = std::filesystem::canonical(target, ec);
    if (!ec) return real;
  }
  return target;
}

icv::Status sync_directory(const std::filesystem::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error("cannot open directory " + dir.string(), errno);
  int rc = fsync(fd);
  int code = errno;
  close(fd);
  // Some file systems cannot sync a directory; the rename itself stands.
  if (rc != 0 && code != EINVAL && code != ENOTSUP) return io_error("cannot sync directory " + dir.string(), code);
  return {};
}

}  // namespace

icv::Status FdWriter::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(name_ + ": cannot write", errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path real,
                       std::filesystem::path temp, int fd)
    : target_(std::move(target)),
      real_(std::move(real)),
      temp_(std::move(temp)),
      fd_(fd),
      writer_(fd, target_.string()) {}

icv::Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& target) {
  const std::string name = target.string();
  std::filesystem::path real = replacement_target(target);
  struct stat st {};
  bool exists = stat(real.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return icv::Error{EISDIR, name + ": cannot write: it is a directory"};
  if (exists && !S_ISREG(st.st_mode)) {
    int fd = open(real.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return io_error(name + ": cannot open for writing", errno);
    return std::unique_ptr<OutputFile>(new OutputFile(target, real, {}, fd));
  }

  // Beside the target, so that the final rename stays in one file system.
  std::filesystem::path dir = real.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ("." + real.filename().string() + ".icvconv-XXXXXX")).string();
  // The signals that remove the file wait until the handler knows its name,
  // so that no signal can fall between creating and remembering it.
  sigset_t cleanup_signals, previous;
  sigemptyset(&cleanup_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanup_signals, sig);
  sigprocmask(SIG_BLOCK, &cleanup_signals, &previous);
  int fd = mkostemp(pattern.data(), O_CLOEXEC);  // O_EXCL: never an existing file
  const int create_errno = errno;
  if (fd >= 0) remember_temp(pattern);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return io_error(name + ": cannot create a temporary file in " + dir.string(), create_errno);
  std::filesystem::path temp = pattern;
  auto file = std::unique_ptr<OutputFile>(new OutputFile(target, real, temp, fd));
  mode_t mode = exists ? (st.st_mode & 07777) : default_file_mode();
  if (fchmod(fd, mode) != 0) return io_error(name + ": cannot set the mode of " + temp.string(), errno);
  return file;
}

icv::Status OutputFile::commit() {
  const std::string name = target_.string();
  if (temp_.empty()) {
    int rc = close(std::exchange(fd_, -1));
    if (rc != 0) return io_error(name + ": cannot write", errno);
    committed_ = true;
    return {};
  }
  if (fsync(fd_) != 0) return io_error(name + ": cannot write " + temp_.string(), errno);
  if (close(std::exchange(fd_, -1)) != 0) return io_error(name + ": cannot write " + temp_.string(), errno);
  if (rename(temp_.c_str(), real_.c_str()) != 0) {
    return io_error(name + ": cannot rename " + temp_.string() + " to it", errno);
  }
  committed_ = true;
  forget_temp();
  std::filesystem::path dir = real_.parent_path();
  return sync_directory(dir.empty() ? "." : dir);
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (!committed_ && !temp_.empty()) {
    unlink(temp_.c_str());
    forget_temp();
  }
}

OutputFile::~OutputFile() { discard(); }

void remove_temp_files_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_temp_and_die;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace icvconv
