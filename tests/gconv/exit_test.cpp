// A process that used the bridge through iconv(3) must end cleanly, with
// all its buffered output, however glibc loaded and unloaded the bridge.
// glibc unloads a gconv module once its steps are released and three more
// releases of shared-object steps have passed; the per-thread state of a
// thread that converted keeps it mapped until that thread ends.
// Each case runs this program again as a child with its own GCONV_PATH.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::string;

Bytes sample(const std::string& name) {
    std::ifstream in(std::string(SAMPLES_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One whole conversion; empty when it fails.
Bytes convert(const char* to, const char* from, const Bytes& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    Bytes out(in.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    const bool ok = iconv(cd, &ip, &il, &op, &ol) == 0 && il == 0;
    iconv_close(cd);
    return ok ? out.substr(0, out.size() - ol) : "";
}

// Enough releases of a shared-object step for glibc to unload the bridge.
void release_other_converters() {
    for (int i = 0; i < 3; ++i) {
        iconv_t cd = iconv_open("UTF-8", "ISO-8859-2");
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
}

// The sequence first seen to crash at exit: the thread that ends the
// process (here main) converted, and glibc has since unloaded the bridge.
int child_once() {
    Bytes out = convert("UTF-8", "BIG5PLUS", sample("fortunes.big5p"));
    release_other_converters();
    std::fputs(out.c_str(), stdout);
    std::puts("end");
    return 0;
}

// Many loads and unloads of the bridge from several threads, which end
// (running their per-thread state's destructor) while the bridge is loaded
// or unloaded; one more thread converts and is still alive at exit, and
// main converts last.
int child_cycles() {
    const Bytes in = sample("fortunes.big5p");
    constexpr int kThreads = 6, kRounds = 20;
    std::vector<Bytes> outs(kThreads * kRounds + 1);
    std::promise<void> converted;
    std::thread([&] {
        outs.back() = convert("UTF-8", "BIG5PLUS", in);
        release_other_converters();
        converted.set_value();
        for (;;) pause();
    }).detach();
    converted.get_future().wait();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Both ways, so that every module the bridge loads is in use.
                Bytes utf8 = convert("UTF-8", "BIG5PLUS", in);
                if (convert("BIG5PLUS", "UTF-8", utf8) != in) utf8 = "(not back)";
                outs[t * kRounds + round] = utf8;
                if ((round + t) % 2 == 0) release_other_converters();
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (const Bytes& out : outs) std::fputs(out.c_str(), stdout);
    std::fputs(convert("UTF-8", "BIG5PLUS", in).c_str(), stdout);
    release_other_converters();
    std::puts("end");
    return 0;
}

struct Outcome {
    int status = -1;  // the wait status
    Bytes out;
};

// Runs this program as a child in MODE with its standard output in a pipe,
// so that stdio buffers it fully and a crash at exit loses it.
Outcome run_child(const char* mode) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) return outcome;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("GCONV_PATH", ICV_GCONV_DIR, 1);
        execl("/proc/self/exe", "exit_test", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[1 << 16];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        outcome.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (pid > 0) waitpid(pid, &outcome.status, 0);
    return outcome;
}

Bytes expected_utf8(int copies) {
    // glibc's own UCS-2LE converter, not the bridge: this process has no
    // GCONV_PATH.
    Bytes utf8 = convert("UTF-8", "UCS-2LE", sample("fortunes.ucs2le"));
    Bytes all;
    for (int i = 0; i < copies; ++i) all += utf8;
    return all + "end\n";
}

void expect_clean_exit(const char* mode, int copies) {
    Outcome o = run_child(mode);
    ASSERT_TRUE(WIFEXITED(o.status)) << mode << ": ended by signal "
                                     << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : -1);
    EXPECT_EQ(WEXITSTATUS(o.status), 0) << mode;
    const Bytes want = expected_utf8(copies);
    EXPECT_EQ(o.out.size(), want.size()) << mode;
    EXPECT_TRUE(o.out == want) << mode;
}

TEST(GconvExit, TheConvertingThreadEndsAfterTheBridgeWasUnloaded) { expect_clean_exit("once", 1); }

TEST(GconvExit, ManyLoadsAndUnloadsFromThreads) { expect_clean_exit("cycles", 6 * 20 + 2); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "once") == 0) return child_once();
    if (argc == 2 && std::strcmp(argv[1], "cycles") == 0) return child_cycles();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
