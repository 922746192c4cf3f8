/*
 * Spawns a child with its standard streams wired to pipes, files or given descriptors, then feeds
 * and drains it until every pipe is closed, and reaps it. A single poll loop serves all three
 * pipes, so neither side can block the other on a full one. A descriptor of -1 means closed
 * throughout, and the loop ends when all three parent ends reach that state.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
};

// Resetting to -1 makes a second call harmless and takes the pipe out of the poll loop.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill us
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec, so the child keeps only the copies made here.
    posix_spawn_file_actions_adddup2(&actions, request.stdin_fd ? *request.stdin_fd : in.read, 0);
    if (request.stdout_file) {
        posix_spawn_file_actions_addopen(&actions, 1, request.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    }
    posix_spawn_file_actions_adddup2(&actions, request.stderr_fd ? *request.stderr_fd : err.write, 2);
    // Actions run in the order added, so these closes also undo a redirection set up above.
    for (int fd : request.closed) posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<char*> argv;
    for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A child inherits the limit and an ignored signal: both are ours for
    // as long as the spawn takes, and this process writes no file meanwhile.
    rlimit own_limit{};
    struct sigaction own_xfsz {};
    if (request.file_size_limit) {
        getrlimit(RLIMIT_FSIZE, &own_limit);
        rlimit child_limit = own_limit;
        // Only the soft limit changes; with the hard limit kept, the old value can be put back
        // without privilege.
        child_limit.rlim_cur = static_cast<rlim_t>(*request.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &child_limit);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &own_xfsz);
    }
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (request.file_size_limit) {
        setrlimit(RLIMIT_FSIZE, &own_limit);
        sigaction(SIGXFSZ, &own_xfsz, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading that pipe would never report end of file.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (rc != 0) throw std::runtime_error(std::string("cannot run ") + argv[0] + ": " + std::strerror(rc));

    ProcessResult result;
    std::size_t fed = 0;
    if (request.input.empty() || request.stdin_fd) close_fd(in.write);
    // POLLOUT promises room for a little, not for all of the input; a blocking
    // write would wait for the child, which may wait for us to read its output.
    if (in.write >= 0) fcntl(in.write, F_SETFL, O_NONBLOCK);
    if (request.stdout_file) close_fd(out.read);
    if (request.stderr_fd) close_fd(err.read);
    while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
        // poll ignores negative descriptors and sets their revents to 0, so closed pipes need no
        // special case.
        pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[0].revents != 0) {
            ssize_t n = write(in.write, request.input.data() + fed, request.input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || fed == request.input.size()) close_fd(in.write);
        }
        char buf[65536];
        for (auto [index, target] : {std::pair{1, &result.out}, std::pair{2, &result.err}}) {
            int& fd = index == 1 ? out.read : err.read;
            // Any event leads to a read: a hang-up may come without POLLIN, and the read returning
            // 0 then closes the pipe.
            if (fds[index].revents == 0) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                target->append(buf, static_cast<std::size_t>(n));
            } else {
                close_fd(fd);
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}
