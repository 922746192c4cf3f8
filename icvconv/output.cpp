#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace icvconv {

namespace {

icv::Error io_error(const std::string& what, int code) { return icv::Error{code, what + ": " + icv::errno_text(code)}; }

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

// Every signal whose default action ends the process and that a handler
// can catch. SIGRTMIN is a function call in glibc, hence no constant array.
std::vector<int> fatal_signals() {
    std::vector<int> all = {
        SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
        SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    return all;
}

// The file a rename must replace: through a symbolic link to what it names,
// so that the link stays a link. A link that leads nowhere is refused: a
// rename would replace the link itself with a plain file.
icv::Result<std::filesystem::path> replacement_target(const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return target;
    std::filesystem::path real = std::filesystem::canonical(target, ec);
    if (!ec) return real;
    const std::string name = target.string();
    if (ec.value() == ELOOP) {
        return icv::Error{ELOOP, name + ": cannot write: it is a symbolic link that loops (" + ec.message() +
                                     "); give the file itself, or fix the link"};
    }
    std::filesystem::path points_to = std::filesystem::read_symlink(target, ec);
    return icv::Error{ENOENT, name + ": cannot write: it is a symbolic link to " + points_to.string() +
                                  ", which does not exist; give the file itself, or fix the link"};
}

// Beside the target, so that the final rename stays in one file system;
// the target's name is shortened where the whole would be too long a name.
std::string temp_pattern(const std::filesystem::path& dir, const std::string& filename, std::string_view tag) {
    const std::string suffix = ".icvconv-" + std::string(tag.empty() ? "XXXXXX" : tag);
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    std::size_t room = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
    std::string stem = "." + filename;
    stem.resize(std::min(stem.size(), room - std::min(room, suffix.size())));
    return (dir / (stem + suffix)).string();
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    return dir.empty() ? "." : dir;
}

icv::Error temp_error(const std::string& name, const std::filesystem::path& dir, bool exists, int code) {
    std::string message = name + ": cannot create a temporary file in " + dir.string() + ": " + icv::errno_text(code) +
                          "; the output is written there and renamed over " + name + " once all is converted";
    if (code == EACCES || code == EPERM || code == EROFS) message += ", so that folder must be writable";
    if (exists) message += "; " + name + " is unchanged";
    return icv::Error{code, message};
}

// The new file takes the old one's owner and group where this process may
// give them (always as root), then its mode, which a change of owner can
// clear bits of.
icv::Status keep_attributes(int fd, const struct stat& old, const std::string& name,
                            const std::filesystem::path& temp) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            if (geteuid() == 0)
                return io_error(name + ": cannot give " + temp.string() + " the owner and group of the old file",
                                errno);
            [[maybe_unused]] int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
    }
    if (fchmod(fd, old.st_mode & 07777) != 0)
        return io_error(name + ": cannot set the mode of " + temp.string(), errno);
    return {};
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

icv::Status Writer::write_at(std::uint64_t, std::span<const char>) {
    return icv::Error{ESPIPE, "this output can only be written in order"};
}

void Writer::set_end(std::uint64_t) {}

icv::Status FdWriter::write_all(std::span<const char> bytes, std::optional<std::uint64_t> offset) const {
    while (!bytes.empty()) {
        ssize_t n = offset ? pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                           : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(name_ + ": cannot write", errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        if (offset) *offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

icv::Status FdWriter::write(std::span<const char> bytes) {
    if (!positional_) return write_all(bytes, std::nullopt);
    icv::Status written = write_all(bytes, end_);
    end_ += bytes.size();
    return written;
}

std::optional<std::uint64_t> FdWriter::end() const {
    if (!positional_) return std::nullopt;
    return end_;
}

icv::Status FdWriter::write_at(std::uint64_t offset, std::span<const char> bytes) { return write_all(bytes, offset); }

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path real, std::filesystem::path temp, int fd)
    : target_(std::move(target)),
      real_(std::move(real)),
      temp_(std::move(temp)),
      fd_(fd),
      // A file of its own, opened without O_APPEND: threads may write at
      // offsets of their own. A device or FIFO written in place is written in
      // order.
      writer_(fd, target_.string(), temp_.empty() ? FdWriter::Order::sequential : FdWriter::Order::positional) {}

icv::Result<std::filesystem::path> OutputFile::tagged_temp(const std::filesystem::path& target,
                                                           std::string_view temp_tag) {
    auto resolved = replacement_target(target);
    if (!resolved) return resolved.error();
    return std::filesystem::path(temp_pattern(folder_of(*resolved), resolved->filename().string(), temp_tag));
}

icv::Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& target,
                                                            std::string_view temp_tag) {
    const std::string name = target.string();
    auto resolved = replacement_target(target);
    if (!resolved) return resolved.error();
    const std::filesystem::path real = *resolved;
    struct stat st {};
    bool exists = stat(real.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return icv::Error{EISDIR, name + ": cannot write: it is a directory"};
    if (exists && !S_ISREG(st.st_mode)) {
        int fd = open(real.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return io_error(name + ": cannot open for writing", errno);
        return std::unique_ptr<OutputFile>(new OutputFile(target, real, {}, fd));
    }
    if (exists && st.st_nlink > 1) {
        return icv::Error{EMLINK, name + ": will not replace a file with " + std::to_string(st.st_nlink) +
                                      " hard links: the other names would keep the old text; write to another "
                                      "file and copy it over (cat NEW > " +
                                      name + "), or remove the other links"};
    }

    const std::filesystem::path dir = folder_of(real);
    std::string pattern = temp_pattern(dir, real.filename().string(), temp_tag);
    // The signals that remove the file wait until the handler knows its name,
    // so that no signal can fall between creating and remembering it.
    sigset_t cleanup_signals, previous;
    sigemptyset(&cleanup_signals);
    for (int sig : fatal_signals()) sigaddset(&cleanup_signals, sig);
    sigprocmask(SIG_BLOCK, &cleanup_signals, &previous);
    int fd = temp_tag.empty() ? mkostemp(pattern.data(), O_CLOEXEC)  // O_EXCL: never an existing file
                              : open(pattern.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int create_errno = errno;
    if (fd >= 0) remember_temp(pattern);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) return temp_error(name, dir, exists, create_errno);
    std::filesystem::path temp = pattern;
    auto file = std::unique_ptr<OutputFile>(new OutputFile(target, real, temp, fd));
    file->tagged_ = !temp_tag.empty();
    if (exists) {
        if (icv::Status kept = keep_attributes(fd, st, name, temp); !kept) return kept.error();
    } else if (fchmod(fd, default_file_mode()) != 0) {
        return io_error(name + ": cannot set the mode of " + temp.string(), errno);
    }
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
    if (tagged_ && ftruncate(fd_, static_cast<off_t>(writer_.end().value_or(0))) != 0) {
        return io_error(name + ": cannot write " + temp_.string(), errno);
    }
    if (fsync(fd_) != 0) return io_error(name + ": cannot write " + temp_.string(), errno);
    if (close(std::exchange(fd_, -1)) != 0) return io_error(name + ": cannot write " + temp_.string(), errno);
    if (rename(temp_.c_str(), real_.c_str()) != 0) {
        return io_error(name + ": cannot rename " + temp_.string() + " to it", errno);
    }
    committed_ = true;
    forget_temp();
    return sync_directory(folder_of(real_));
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
    for (int sig : fatal_signals()) {
        // A signal ignored from the start (nohup) stays ignored, and one that a
        // runtime already handles (a sanitizer's SIGSEGV) stays with it.
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace icvconv
