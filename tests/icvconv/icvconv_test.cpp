// icvconv run as a process: its options, messages, exit status and files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "icv/loader.h"
#include "tests/support/variants.h"
#include "tool.h"

namespace fs = std::filesystem;
namespace bits = icv::behavior;

namespace {

// The build passes these folders in as macros. A module is a file named FROM%TO.so, such as
// BIG5+%UCS-2LE.so, and the module folder is handed to the tool with -M or read directly by the
// loader.
const fs::path kModuleDir = ICV_TEST_MODULE_DIR;
// Holds modules that serve only for tests of naming and errors: FAKE%PARTIAL.so lacks an entry
// point, so it can be listed but not used.
const fs::path kFakeDir = FAKE_MODULE_DIR;
// May be missing or empty; the test that reads it then skips itself.
const fs::path kSamples = SAMPLES_DIR;

// The conversion done in-process with the loader, in one call.
std::string convert_in_process(std::string_view in, std::uint32_t behavior) {
    // Every step that fails throws, so a test using this as its reference stops with the reason
    // instead of comparing the tool's output with a partial text.
    auto module = icv::Module::load(kModuleDir, "BIG5+", "UCS-2LE");
    if (!module) throw std::runtime_error(module.error().message);
    auto conv = module->open(behavior);
    if (!conv) throw std::runtime_error(conv.error().message);
    // The largest growth in these tests is an illegal byte written as hex: 80 becomes IL--80, six
    // characters of two bytes, so 12 bytes from 1. Room for 24 per byte leaves a margin, and the
    // 64 keep the buffer usable for an empty input.
    std::vector<char> out(in.size() * 24 + 64);
    icv::Step step = conv->convert(in, out);
    if (!step.ok()) throw std::runtime_error("in-process conversion failed: errno " + std::to_string(step.error));
    // With hex groups restored, an unfinished group at the end of the input, such as the last IL--
    // of kSplitFixture, can be held back until the input is known to be over. The flush writes it
    // straight after the bytes already there; without it the reference could lack its tail.
    icv::Step flushed = conv->flush({out.data() + step.written, out.size() - step.written});
    return std::string(out.data(), step.written + flushed.written);
}

TEST(Icvconv, ReadsStandardInputAndFilesInTurn) {
    TempDir dir;
    std::string one = dir.file("one", "A\xA4\x40");
    std::string two = dir.file("two", "B\n");
    struct Case {
        std::vector<std::string> files;
        std::string input;
        std::string out;
    };
    // No argument and "-" both mean standard input, and "-" is read at its place among the files:
    // B and a newline, then z, then the file with A. The pair A4 40 is U+4E00, bytes 00 4E in
    // little-endian order; the length 2 is given because the leading NUL would otherwise end the
    // string.
    const std::vector<Case> cases = {
        {{}, "xy", u16("xy")},
        {{"-"}, "xy", u16("xy")},
        {{one}, "", u16("A") + std::string("\0\x4E", 2)},
        {{two, "-", one}, "z", u16("B\nz") + u16("A") + std::string("\0\x4E", 2)},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        ProcessResult r = big5p(c.files, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Icvconv, BehaviourOptionsSetTheirBits) {
    // One illegal byte, one IL-- group and one NI-- group, so that a single input shows each
    // setting. The literal is broken after \x80 because a hex escape takes in all hex digits that
    // follow, and B is one.
    const std::string input =
        "A\x80"
        "BIL--41NI--42";
    // A restored group puts its bare byte into the output, not a UCS-2 character: one byte 41,
    // where u16("A") has 41 00.
    const std::string raw41 = "\x41", raw42 = "\x42";
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    // 9472 is 0x2500 in decimal, so both spellings must give the same output. Options take effect
    // from left to right, and a later one changes only its own setting: --illegal=hex after 0x100
    // writes 80 as IL--80, -c after --illegal=hex drops it, and --restore-hex=il after 0x2600
    // leaves NI--42 as text while 80 still comes out as hex.
    const std::vector<Case> cases = {
        {{"-c"}, u16("ABIL--41NI--42")},
        {{"--illegal=drop"}, u16("ABIL--41NI--42")},
        {{"--illegal=replace"}, u16("A?BIL--41NI--42")},
        {{"--illegal=hex"}, u16("AIL--80BIL--41NI--42")},
        {{"-c", "--restore-hex"}, u16("AB") + raw41 + raw42},
        {{"-c", "--restore-hex=all"}, u16("AB") + raw41 + raw42},
        {{"-c", "--restore-hex=il"}, u16("AB") + raw41 + u16("NI--42")},
        {{"-c", "--restore-hex=ni"}, u16("ABIL--41") + raw42},
        {{"--behavior=0x2500"}, u16("AB") + raw41 + raw42},
        {{"--behavior=9472"}, u16("AB") + raw41 + raw42},
        {{"--behavior=0x100", "--illegal=hex"}, u16("AIL--80BIL--41NI--42")},
        {{"--illegal=hex", "-c"}, u16("ABIL--41NI--42")},
        {{"--behavior=0x2600", "--restore-hex=il"}, u16("AIL--80B") + raw41 + u16("NI--42")},
    };
    for (const Case& c : cases) {
        ProcessResult r = big5p(c.options, input);
        std::string shown;
        for (const auto& o : c.options) shown += o + " ";
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(r.out, c.out) << shown;
    }
}

TEST(Icvconv, BadInputIsReportedWithFileOffsetAndBytes) {
    TempDir dir;
    // A4 at the end of this file and 40 at the start of the next would make U+4E00 if the files
    // were joined. The run must instead stop at the first file's end, with offset 2 in that file.
    std::string lead_last = dir.file("lead_last", "AB\xA4");
    // The literal is in two parts because C would otherwise be read as a further digit of the
    // escape \x40.
    std::string trail_first = dir.file("trail_first",
                                       "\x40"
                                       "C");
    std::string clean = dir.file("clean", "xyz");
    // The bad byte is at offset 2 here but at offset 5 of the whole run, after the three bytes of
    // the file before it; the message must say 2.
    std::string bad_late = dir.file("bad_late", "12\xA4\x0A");
    // Joined with the file that follows, which holds 1, this would be the complete group IL--41
    // and come out as the single byte 41. As each file is an input of its own, the five characters
    // come out as text, and then the digit.
    std::string held = dir.file("held", "IL--4");
    std::string digit = dir.file("digit", "1");
    // Ends the messages about illegal bytes only. An incomplete character at the end gets other
    // words, since -c does not help there: the case with -c fails in the same way.
    const std::string hint = "; use -c to drop or --illegal=replace|hex\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    // Whatever was converted before the fault must still come out. The bytes named are those of
    // the faulty sequence: A4 FF is reported as two, but A4 before a newline as one, since the
    // newline is still good text. With --buffer-size=3 the first read is exactly IL- and the A4
    // comes alone in the next, so the held text has to survive from one read to the other.
    const std::vector<Case> cases = {
        {"illegal byte",
         {},
         "AB\x80"
         "C",
         1,
         u16("AB"),
         "icvconv: (standard input): illegal input sequence at byte offset 2 (bytes: 80)" + hint},
        {"two-byte illegal sequence",
         {},
         "\xA4\x40\xA4\xFF",
         1,
         std::string("\0\x4E", 2),
         "icvconv: (standard input): illegal input sequence at byte offset 2 (bytes: A4 FF)" + hint},
        {"broken lead before a newline",
         {},
         "\xA4\x40\xA4\x0A",
         1,
         std::string("\0\x4E", 2),
         "icvconv: (standard input): illegal input sequence at byte offset 2 (bytes: A4)" + hint},
        {"stop named",
         {"--illegal=stop"},
         "\xFF",
         1,
         "",
         "icvconv: (standard input): illegal input sequence at byte offset 0 (bytes: FF)" + hint},
        {"incomplete at the end",
         {},
         "A\xA4",
         1,
         u16("A"),
         "icvconv: (standard input): incomplete character at the end of the input, byte offset 1 "
         "(bytes: A4); the input may be cut short\n"},
        {"incomplete even with -c",
         {"-c"},
         "\xA4",
         1,
         "",
         "icvconv: (standard input): incomplete character at the end of the input, byte offset 0 "
         "(bytes: A4); the input may be cut short\n"},
        {"lead byte of one file is not joined to the next",
         {lead_last, trail_first},
         "",
         1,
         u16("AB"),
         "icvconv: " + lead_last +
             ": incomplete character at the end of the input, byte offset 2 "
             "(bytes: A4); the input may be cut short\n"},
        {"offset counts from the start of each file",
         {clean, bad_late},
         "",
         1,
         u16("xyz12"),
         "icvconv: " + bad_late + ": illegal input sequence at byte offset 2 (bytes: A4)" + hint},
        {"a held group ends with its file", {"--restore-hex", held, digit}, "", 0, u16("IL--41"), ""},
        {"held text comes out before an incomplete character",
         {"--restore-hex"},
         "IL-\xA4",
         1,
         u16("IL-"),
         "icvconv: (standard input): incomplete character at the end of the input, byte offset 3 "
         "(bytes: A4); the input may be cut short\n"},
        {"held text read apart from the incomplete character",
         {"--restore-hex", "--buffer-size=3"},
         "IL-\xA4",
         1,
         u16("IL-"),
         "icvconv: (standard input): incomplete character at the end of the input, byte offset 3 "
         "(bytes: A4); the input may be cut short\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = big5p(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(Icvconv, UsageModuleAndIoErrorsExitWithTwo) {
    TempDir dir;
    std::string empty_dir = dir / "empty";
    fs::create_directory(empty_dir);
    const std::string try_help = "Try 'icvconv --help' for more information.\n";
    const std::string module_file = (kModuleDir / "NOPE%UCS-2LE.so").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // The cases run from the command line through the modules to the files. A bad value is
    // reported even when -f and -t are missing, as in --illegal=skip, so values are checked before
    // the encodings are asked for. 0x1FFFFFFFF needs 33 bits, one more than the behaviour word
    // holds. Values such as il must be in lower case, while encoding names take any case: nope is
    // looked up as NOPE.
    const std::vector<Case> cases = {
        {"unknown option", {"-f", "BIG5+", "-t", "UCS-2LE", "--frob"}, "icvconv: unknown option '--frob'\n" + try_help},
        {"unknown short option", {"-x"}, "icvconv: unknown option '-x'\n" + try_help},
        {"value missing", {"-f"}, "icvconv: option '-f' needs a value\n" + try_help},
        {"value not wanted", {"--list=all"}, "icvconv: option '--list' takes no value\n" + try_help},
        {"no -f",
         {"-t", "UCS-2LE"},
         "icvconv: no input encoding given; use -f NAME (-l lists the conversions)\n" + try_help},
        {"no -t",
         {"-f", "BIG5+"},
         "icvconv: no output encoding given; use -t NAME (-l lists the conversions)\n" + try_help},
        {"bad --illegal",
         {"--illegal=skip"},
         "icvconv: invalid --illegal value 'skip': choose stop, drop, replace or hex\n" + try_help},
        {"bad --unmappable",
         {"--unmappable=skip"},
         "icvconv: invalid --unmappable value 'skip': choose replace, drop, hex or translit\n" + try_help},
        {"bad --restore-hex",
         {"--restore-hex=IL"},
         "icvconv: invalid --restore-hex value 'IL': choose il, ni or all\n" + try_help},
        {"bad --behavior",
         {"--behavior=0x1FFFFFFFF"},
         "icvconv: invalid --behavior value '0x1FFFFFFFF': give a number up to 0xFFFFFFFF, decimal or 0x hex\n" +
             try_help},
        {"bad --buffer-size",
         {"--buffer-size=0"},
         "icvconv: invalid --buffer-size value '0': give 1 to 16777216\n" + try_help},
        {"bad -j", {"-j", "0"}, "icvconv: invalid -j value '0': give 1 to 1024\n" + try_help},
        {"no such conversion",
         {"-f", "nope", "-t", "ucs2le", "-M", kFakeDir.string()},
         "icvconv: no conversion from nope to ucs2le in " + kFakeDir.string() +
             " (no file NOPE%UCS-2LE.so); on offer: FAKE -> COUNTING, FAKE -> PARTIAL (-l shows their other "
             "names; -M DIR looks elsewhere)\n"},
        {"no conversion in an empty directory",
         {"-f", "BIG5+", "-t", "UCS-2LE", "-M", empty_dir},
         "icvconv: no conversion from BIG5+ to UCS-2LE in " + empty_dir +
             " (no file BIG5+%UCS-2LE.so); it holds no modules at all; -M DIR looks elsewhere\n"},
        {"suffix on -f",
         {"-f", "BIG5+//IGNORE", "-t", "UCS-2LE"},
         "icvconv: -f 'BIG5+//IGNORE': suffixes such as //IGNORE belong to -t\n" + try_help},
        {"unknown suffix",
         {"-f", "BIG5+", "-t", "UCS-2LE//IGNORE//FAST"},
         "icvconv: unknown suffix '//FAST' in -t 'UCS-2LE//IGNORE//FAST': use //IGNORE or //TRANSLIT\n" + try_help},
        {"name with a slash",
         {"-f", "../BIG5+", "-t", "UCS-2LE"},
         "icvconv: invalid encoding name '../BIG5+': it contains '/'\n"},
        {"module lacks entry points",
         {"-f", "FAKE", "-t", "PARTIAL", "-M", kFakeDir.string()},
         "icvconv: cannot use conversion module " + (kFakeDir / "FAKE%PARTIAL.so").string() +
             ": it does not export the entry point _icv_iconvstr\n"},
        {"output in a missing directory",
         {"-f", "BIG5+", "-t", "UCS-2LE", "-o", dir / "no/out"},
         "icvconv: " + dir / "no/out" + ": cannot create a temporary file in " + dir / "no" +
             ": No such file or directory; the output is written there and renamed over " + dir / "no/out" +
             " once all is converted\n"},
        {"output is a directory",
         {"-f", "BIG5+", "-t", "UCS-2LE", "-o", empty_dir},
         "icvconv: " + empty_dir + ": cannot write: it is a directory\n"},
        {"list an empty directory",
         {"-l", "-M", empty_dir},
         "icvconv: no conversion modules (files named FROM%TO.so) in " + empty_dir + "\n"},
        {"list a missing directory",
         {"-l", "--module-dir=" + dir / "none"},
         "icvconv: cannot read module directory " + dir / "none" + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        // The input A would convert without trouble, so an empty standard output below shows that
        // the tool gave up before it converted anything.
        ProcessResult r = icvconv(c.args, "A");
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // The only entry is the folder the test made itself: neither the refused outputs nor a
    // temporary file has appeared beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"empty"}) << "no file left behind";
}

TEST(Icvconv, WriteErrorOnStandardOutput) {
    // Linux answers each write to this device with "no space left". The one character of input
    // gives two bytes of output, so little that the failure may not show until the last output is
    // written out, and it must still end in status 2.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ProcessRequest request;
    request.argv = {kTool, "-f", "BIG5+", "-t", "UCS-2LE"};
    request.input = "A";
    request.stdout_file = "/dev/full";
    ProcessResult r = run_process(request);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "icvconv: standard output: cannot write: No space left on device\n");
}

TEST(Icvconv, OutputFileIsReplacedOnlyAfterSuccess) {
    TempDir dir;
    std::string good = dir.file("good", "A\xA4\x40");
    std::string bad = dir.file("bad", "AB\x80");
    std::string target = dir.file("target", "old contents");
    // The mode is set explicitly so that the check after the successful run can tell that the new
    // file took it over from the old one.
    fs::permissions(target, fs::perms(0640));

    // The good file comes first, so there is already converted output when the bad one fails. That
    // output must be thrown away along with the temporary file, and the target must keep its old
    // text.
    ProcessResult failed = big5p({"-o", target, good, bad});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad", "good", "target"})) << "temporary file left";

    ProcessResult done = big5p({"-o", target, good});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(read_file(target), u16("A") + std::string("\0\x4E", 2));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bad", "good", "target"}));

    // Here there is no file to replace, so neither text nor mode can be taken from one, and
    // --output=FILE must work as -o does.
    std::string fresh = dir / "fresh";
    ASSERT_EQ(big5p({"--output=" + fresh}, "xy").status, 0);
    EXPECT_EQ(read_file(fresh), u16("xy"));
}

// In a forked child before exec: the dispositions and limits of a fresh
// process (the test ignores SIGPIPE), and no core files.
void child_defaults(rlim_t file_size_limit = RLIM_INFINITY) {
    // A signal that is ignored stays ignored across exec, so without this the tool would inherit
    // the test's ignored SIGPIPE. The call fails for signals whose action cannot be changed, such
    // as SIGKILL, and the loop simply goes on.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    // The mask of blocked signals also outlives exec. A blocked signal would stay pending, and the
    // tool would not end when the test sends it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // SIGQUIT and SIGXFSZ write a core file by default; with both limits at zero none is written.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Growing a file past this limit raises SIGXFSZ, which ends the process unless it handles the
    // signal. The limit is set in the child alone, so the test can still write its own large
    // files.
    rlimit size{file_size_limit, file_size_limit};
    setrlimit(RLIMIT_FSIZE, &size);
}

TEST(Icvconv, InterruptedOutputLeavesTheOldFile) {
    TempDir dir;
    std::string target = dir.file("target", "old contents");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGPIPE, SIGVTALRM, SIGPROF,
                    SIGRTMIN}) {
        int feed[2];
        // Close-on-exec keeps the tool from holding the write end of its own input, which would
        // stop it from ever seeing the end. The copy that dup2 makes on descriptor 0 does not
        // carry the flag and so stays open in the tool.
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            child_defaults();
            dup2(feed[0], 0);
            execl(kTool.c_str(), kTool.c_str(), "-f", "BIG5+", "-t", "UCS-2LE", "-o", target.c_str(), nullptr);
            // Reached only if exec fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers that the child copied from the test process.
            _exit(127);
        }
        close(feed[0]);
        ASSERT_EQ(write(feed[1], "AB", 2), 2);
        // The input stays open: the conversion is under way until the signal.
        for (int i = 0; i < 500 && dir.names().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The two names are the target and the temporary file, looked for up to 500 times at 10 ms
        // intervals, five seconds in all. A signal sent sooner could hit the tool before it has
        // anything to clean up, and the checks below would then prove nothing.
        EXPECT_EQ(dir.names().size(), 2u) << "no temporary file appeared";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(feed[1]);
        // The tool must end by the signal itself, not by an exit status of its own after cleaning
        // up, so that the process that started it can tell it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"target"}) << "signal " << sig;
        EXPECT_EQ(read_file(target), "old contents");
    }
}

// The file size limit is reached while the temporary file grows.
TEST(Icvconv, FileSizeLimitLeavesNoTemporaryFile) {
    TempDir dir;
    // The 1 MiB of ASCII becomes 2 MiB of UCS-2LE, far above the limit of 64 KiB, so the limit is
    // hit while output is still being written.
    std::string input = dir.file("input", std::string(1 << 20, 'a'));
    std::string target = dir.file("target", "old contents");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        child_defaults(64 * 1024);
        execl(kTool.c_str(), kTool.c_str(), "-f", "BIG5+", "-t", "UCS-2LE", "-o", target.c_str(), input.c_str(),
              nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"input", "target"}));
    EXPECT_EQ(read_file(target), "old contents");
}

// Reads until the end of the data or an error. A pipe ends only when every copy of its write end
// is closed, so a caller has to close its own copy first or this waits for ever.
std::string read_all(int fd) {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// icvconv with args, its output going to a pipe that this test reads: once
// output arrives it has begun, and it cannot end before the rest has been
// read, which is when `change` has run.
ProcessResult while_converting(const std::vector<std::string>& args, const std::function<void()>& change) {
    // The output asked for has to be much larger than a pipe holds (64 KiB by default on Linux),
    // or the tool could finish before `change` runs. The caller below asks for more than 8 MiB.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        child_defaults();
        dup2(out[1], 1);
        dup2(err[1], 2);
        // execv takes pointers to non-const characters for historical reasons but does not write
        // to them, which is why the const can be cast away. The array has to end in a null
        // pointer.
        std::vector<char*> argv = {const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Only the child may keep the write ends; with a copy open here, read_all would never see the
    // end of either pipe.
    close(out[1]);
    close(err[1]);
    ProcessResult r;
    char first;
    // Blocks until the tool has written something. Were it to end without output, the read would
    // return 0, r.out would stay empty, and the checks on the result would show the failure.
    if (read(out[0], &first, 1) == 1) r.out = first;
    change();
    // Standard output is drained to its end before standard error is looked at, so the messages
    // must fit into their pipe: a tool blocked on a full standard error would never close standard
    // output.
    r.out += read_all(out[0]);
    r.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is given as 128 plus its number, as shells do, so it cannot be mistaken
    // for one of the tool's statuses 0, 1 and 2.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// icvconv with -o stopped while its temporary file holds part of the
// output, so that `change` falls between its start and its end; tried
// again, from `prepare` on, when the stop came too early or too late.
int changed_while_writing(const TempDir& dir, const std::vector<std::string>& args, std::size_t full_output,
                          const std::function<void()>& prepare, const std::function<void()>& change) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Each attempt needs fresh files, since a run that was stopped too late may already have
        // replaced the target.
        prepare();
        pid_t pid = fork();
        if (pid == 0) {
            child_defaults();
            // Only the exit status and the files are judged here; the message itself is checked
            // through while_converting.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> argv = {const_cast<char*>(kTool.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::uintmax_t written = 0;
        // Polls without sleeping, because the time in which the file is partly written can be very
        // short. It ends when the temporary file has some content, when the tool has already
        // finished, or after 20000 rounds.
        for (int i = 0; i < 20000 && written == 0 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
            for (const auto& e : fs::directory_iterator(dir.path())) {
                if (e.path().filename().string().find(".icvconv-") != std::string::npos)
                    written = fs::file_size(e.path());
            }
        }
        kill(pid, SIGSTOP);
        // Zero covers a tool that has already ended and been waited for in the loop above: waitpid
        // then fails and leaves status alone, WIFSTOPPED(0) is false, and the attempt counts as
        // missed.
        int status = 0;
        // SIGSTOP takes effect some time after kill returns. WUNTRACED makes this wait return when
        // the tool has really stopped, and only from then on does the file size hold still.
        waitpid(pid, &status, WUNTRACED);
        // Measured again from zero, because the size seen in the loop is out of date: the tool
        // went on writing until it stopped, and may have renamed the file by then.
        written = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".icvconv-") != std::string::npos) written = fs::file_size(e.path());
        }
        // Nothing written is too early and the full size too late. For an output of 8 MiB, a stop
        // at 3 MiB is midway, while at 8 MiB the input may already have been read and checked to
        // its end.
        const bool midway = WIFSTOPPED(status) && written > 0 && written < full_output;
        if (midway) change();
        // The tool is always let run on to its end and waited for, also after a missed attempt, so
        // that no stopped process is left behind and the next attempt has the folder to itself.
        kill(pid, SIGCONT);
        if (WIFSTOPPED(status)) waitpid(pid, &status, 0);
        if (midway) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ADD_FAILURE() << "never caught icvconv midway";
    // No exit status is negative, so the caller's comparison fails as well.
    return -1;
}

// Appended to or cut short while it converts, under -j 1 and in parallel:
// the run says so, fails, and leaves an -o file as it was.
TEST(Icvconv, FileChangedWhileItConvertsIsReported) {
    TempDir dir;
    std::string text;
    while (text.size() < (4 << 20)) text += "abcdefghijklmnopqrstuvwxyz\n";
    const std::string file = dir / "input";
    const std::string said =
        "icvconv: " + file + " changed while it was converted; the output may mix old and new text\n";
    // One change makes the file longer and the other makes it much shorter than what has already
    // been read, so a check for growth alone, or for an early end alone, would not pass.
    const std::function<void()> changes[] = {
        [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "appended\n"; },
        [&] { fs::resize_file(file, 1000); },
    };
    for (const char* jobs : {"1", "4"}) {
        for (const auto& change : changes) {
            // The change of the round before has altered the file, so the whole text is written
            // again.
            dir.file("input", text);
            ProcessResult r = while_converting({"-f", "BIG5+", "-t", "UCS-2LE", "-j", jobs, file}, change);
            EXPECT_EQ(r.status, 1) << "-j " << jobs;
            EXPECT_EQ(r.err, said) << "-j " << jobs;

            const std::string target = dir / "target";
            const auto prepare = [&] {
                dir.file("input", text);
                dir.file("target", "old");
            };
            // Each ASCII byte becomes one UCS-2 unit of two bytes, hence twice the text for a
            // complete output.
            int status = changed_while_writing(dir, {"-f", "BIG5+", "-t", "UCS-2LE", "-j", jobs, "-o", target, file},
                                               2 * text.size(), prepare, change);
            EXPECT_EQ(status, 1) << "-j " << jobs << " -o";
            // Compared as a truth value, so that a failure does not print megabytes of converted
            // text.
            EXPECT_TRUE(read_file(target) == "old") << "-j " << jobs << " -o: the target was replaced";
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"input", "target"}));
        }
    }
    // The counterpart of the cases above: the same text, parallel as well but not touched, must
    // succeed, which shows that status 1 came from the change.
    dir.file("input", text);
    EXPECT_EQ(big5p({"-j", "4", file}).status, 0) << "left alone, it is no change";
}

TEST(Icvconv, OutputKeepsTheOwnerGroupAndModeOfTheFileItReplaces) {
    TempDir dir;
    std::string target = dir.file("target", "old");
    // Only root may give a file to another owner, so without root the test checks the mode alone.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 12345, 23456), 0);
    }
    fs::permissions(target, fs::perms(02751));  // after chown, which clears set-id bits
    ASSERT_EQ(big5p({"-o", target}, "A").status, 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits along with the set-id and sticky
    // bits; 02751 includes set-group-ID, which a mask of 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 02751u);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    EXPECT_EQ(read_file(target), u16("A"));
}

TEST(Icvconv, OutputRefusesTargetsItWouldBreak) {
    TempDir dir;
    std::string linked = dir.file("linked", "old");
    // Gives the file a link count of 2. Renaming a new file over one name would leave the other
    // name on the old text, so the tool has to refuse.
    fs::create_hard_link(linked, dir / "other name");
    // Two links that lead to no file: the first names one that does not exist, the second names
    // itself, so that following it never ends and the system reports too many levels.
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_symlink("loop", dir / "loop");
    struct Case {
        std::string target;
        std::string err;
    };
    const std::vector<Case> cases = {
        {linked, linked +
                     ": will not replace a file with 2 hard links: the other names would keep the old text; "
                     "write to another file and copy it over (cat NEW > " +
                     linked + "), or remove the other links"},
        {dir / "dangling", dir / "dangling" + ": cannot write: it is a symbolic link to " + dir / "gone" +
                               ", which does not exist; give the file itself, or fix the link"},
        {dir / "loop", dir / "loop" + ": cannot write: it is a symbolic link that loops (Too many levels of "
                                      "symbolic links); give the file itself, or fix the link"},
    };
    for (const Case& c : cases) {
        ProcessResult r = big5p({"-o", c.target}, "A");
        EXPECT_EQ(r.status, 2) << c.target;
        EXPECT_EQ(r.err, "icvconv: " + c.err + "\n");
    }
    EXPECT_EQ(read_file(linked), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "linked", "loop", "other name"}));
}

TEST(Icvconv, OutputNeedsAWritableFolderAndTakesLongNames) {
    TempDir dir;
    // When the tool runs as another user below, that user has to pass through this folder to reach
    // the copied tool and the target.
    fs::permissions(dir.path(), fs::perms(0755));
    std::string locked = dir / "locked";
    fs::create_directory(locked);
    std::string target = dir.file("locked/target", "old");
    // Creating a file needs write permission on its folder, whatever the mode of the file being
    // replaced. It is set last because the target inside has to be written first.
    fs::permissions(locked, fs::perms(0555));
    // Root may write anywhere; the folder's permission only binds others, who
    // may not reach the build tree (under /root, say): they run a copy of the
    // tool and its module from here.
    std::vector<std::string> args = {kTool, "-f", "BIG5+", "-t", "UCS-2LE", "-o", target};
    if (geteuid() == 0) {
        const fs::path copy = dir / "tool";
        fs::create_directory(copy);
        fs::copy_file(kTool, copy / "icvconv");
        for (const char* name : {"BIG5+%UCS-2LE.so", "cjkv_translit.so.1"}) {
            // The second name is copied only when the build has it; a file that does not exist is
            // passed over.
            if (fs::exists(kModuleDir / name)) fs::copy_file(kModuleDir / name, copy / name);
        }
        // Drops to an unprivileged user and group, and clears the supplementary groups too, so
        // that no right left over from root can open the locked folder. The copied module folder
        // is named with -M, because the build's may be out of reach.
        args = {"/usr/bin/setpriv",
                "--reuid=65534",
                "--regid=65534",
                "--clear-groups",
                (copy / "icvconv").string(),
                "-M",
                copy.string(),
                "-f",
                "BIG5+",
                "-t",
                "UCS-2LE",
                "-o",
                target};
    }
    ProcessRequest request;
    request.argv = args;
    request.input = "A";
    ProcessResult r = run_process(request);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "icvconv: " + target + ": cannot create a temporary file in " + locked +
                         ": Permission denied; the output is written there and renamed over " + target +
                         " once all is converted, so that folder must be writable; " + target + " is unchanged\n");
    EXPECT_EQ(read_file(target), "old");
    // Entries can be removed only from a writable folder, so the mode is put back to let the
    // temporary tree be deleted.
    fs::permissions(locked, fs::perms(0755));

    // A name with no room left for the temporary file's suffix.
    std::string longest = dir.file(std::string(255, 'n'), "old");
    // Linux file systems commonly allow names of at most 255 bytes, so the temporary name cannot
    // simply be this one with something added. The finished file must nevertheless end up under
    // the full name.
    ProcessResult done = big5p({"-o", longest}, "A");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(read_file(longest), u16("A"));
    // Only a run as root made this folder; removing it lets one list of names serve both kinds of
    // run, and removing a folder that does not exist does nothing.
    fs::remove_all(dir / "tool");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"locked", std::string(255, 'n')}));
}

TEST(Icvconv, InputsThatCannotBeReadAreReportedAndPassedOver) {
    TempDir dir;
    std::string one = dir.file("one", "A");
    std::string two = dir.file("two", "B");
    std::string folder = dir / "folder";
    // A folder can be opened for reading on Linux, but reading from it fails, which is why its
    // message says "cannot read" where the missing file's says "cannot open".
    fs::create_directory(folder);
    const std::string said = "icvconv: " + dir / "none" +
                             ": cannot open: No such file or directory\n"
                             "icvconv: " +
                             folder + ": cannot read: Is a directory\n";
    // The two bad inputs lie between good ones, so the output AB shows that the run went on after
    // them, while status 1 still tells that something was left out.
    ProcessResult r = big5p({one, dir / "none", folder, two});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, u16("AB"));
    EXPECT_EQ(r.err, said);

    std::string target = dir.file("target", "old");
    // The same inputs with -o give the same messages, but a file that lacks some of its inputs
    // must not replace the old one.
    ProcessResult to_file = big5p({"-o", target, one, dir / "none", folder, two});
    EXPECT_EQ(to_file.status, 1);
    EXPECT_EQ(to_file.err, said);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "one", "target", "two"}));
}

// A standard descriptor closed at start stays closed to everything the tool
// opens: reading a closed standard input fails as it would on any
// descriptor, and the -o file is not read in its place.
TEST(Icvconv, ClosedStandardDescriptorsAreNotTakenByFilesItOpens) {
    TempDir dir;
    const std::string good = dir.file("good", "A\xA4\x40");
    const std::string converted = u16("A") + std::string("\0\x4E", 2);
    const std::string target = dir / "target";
    const std::string unreadable = "icvconv: (standard input): cannot read: Bad file descriptor\n";
    struct Case {
        std::vector<int> closed;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // when standard error is open
        std::string target;
    };
    // The system hands out the lowest free descriptor, so with 0 closed the first file the tool
    // opens could become its standard input, and with 1 or 2 closed output or messages could run
    // into it. A closed descriptor matters only if it is used: with 1 closed, -o still succeeds,
    // and with 2 closed a missing input still gives status 1, only without a message.
    const std::vector<Case> cases = {
        {{0}, {"-o", target}, 1, "", unreadable, "precious"},
        {{0}, {"-o", target, "-"}, 1, "", unreadable, "precious"},
        {{0}, {"-o", target, good, "-"}, 1, "", unreadable, "precious"},
        {{0}, {good, "-"}, 1, converted, unreadable, "precious"},
        {{0, 1}, {good, good}, 2, "", "icvconv: standard output: cannot write: Bad file descriptor\n", "precious"},
        {{1}, {"-o", target, good}, 0, "", "", converted},
        {{2}, {"-o", target, good, dir / "missing"}, 1, "", "", "precious"},
        {{2}, {"-o", target, good}, 0, "", "", converted},
        {{0, 1, 2}, {"-o", target, good, good}, 0, "", "", converted + converted},
    };
    for (const Case& c : cases) {
        // Some cases replace the target, so each starts again with the old text.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << "precious";
        ProcessRequest request;
        request.argv = {kTool, "-f", "BIG5+", "-t", "UCS-2LE"};
        request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
        request.closed = c.closed;
        ProcessResult r = run_process(request);
        std::string shown = "closed";
        for (int fd : c.closed) shown += " " + std::to_string(fd);
        for (const std::string& a : c.args) shown += " " + a;
        EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(read_file(target), c.target) << shown;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"good", "target"})) << shown << ": temporary file left";
    }
}

TEST(Icvconv, OutputFileMayBeAnInput) {
    TempDir dir;
    // This makes 100002 bytes, read in 25 pieces of 4096 or less, and the output has 200002.
    // Writing straight into the file would overwrite input not yet read, so the run comes out
    // right only if the new text goes elsewhere until the reading is done.
    std::string file = dir.file("text", std::string(100000, 'a') + "\xA4\x40");
    ProcessResult r = big5p({"--buffer-size=4096", "-o", file, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), u16(std::string(100000, 'a')) + std::string("\0\x4E", 2));
}

TEST(Icvconv, OutputThroughSymlinkAndToDevice) {
    TempDir dir;
    std::string real = dir.file("real", "old");
    std::string link = dir / "link";
    fs::create_symlink(real, link);
    // A rename over the link's own name would put a regular file in its place and leave the real
    // file old. The link has to be followed first, so that the file behind it is the one replaced.
    ASSERT_EQ(big5p({"-o", link}, "A").status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), u16("A"));

    // A device has to be written to directly: a rename would put a regular file where /dev/null
    // was, which could succeed when the test runs as root.
    ProcessResult null = big5p({"-o", "/dev/null"}, "A");
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(Icvconv, ListsTheConversionsOfferedWithTheirFolderAndNames) {
    // Every pair of the four modules, with every name each encoding has.
    const auto listing = [](const std::string& dir) {
        return "Conversions in " + dir +
               ":\n"
               "  BIG5+ -> UCS-2LE\n"
               "  BIG5+ -> UTF-8\n"
               "  UCS-2LE -> BIG5+\n"
               "  UTF-8 -> BIG5+\n"
               "Encoding names, in any case, with their aliases:\n"
               "  BIG5+    BIG5PLUS, BIG5P\n"
               "  UCS-2LE  UCS2LE, UNICODELITTLE\n"
               "  UTF-8    UTF8\n";
    };
    // The build's folder: the same form, with every variant of the family.
    ProcessResult built = icvconv({"-l"});
    EXPECT_EQ(built.status, 0) << built.err;
    // Compared with the canonical path because the tool prints its folder with symbolic links
    // resolved. Only the start is fixed, since the variants built may differ; each expected pair
    // is then searched for as a whole line.
    EXPECT_TRUE(built.out.starts_with("Conversions in " + fs::canonical(kModuleDir).string() + ":\n")) << built.out;
    for (const test_support::variant_names& v : test_support::VARIANTS) {
        const std::string name(v.name);
        for (const std::string& line :
             {name + " -> UCS-2LE", name + " -> UTF-8", "UCS-2LE -> " + name, "UTF-8 -> " + name}) {
            EXPECT_NE(built.out.find("\n  " + line + "\n"), std::string::npos) << line << " not in\n" << built.out;
        }
    }

    // Listing looks at file names only.
    TempDir family;
    // Empty files are enough, and they show that the listing does not load the modules.
    for (const char* name : {"BIG5+%UCS-2LE.so", "UCS-2LE%BIG5+.so", "BIG5+%UTF-8.so", "UTF-8%BIG5+.so"}) {
        family.file(name, "");
    }
    ProcessResult all = icvconv({"-l", "-M", family.path()});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, listing(family.path()));
    // The aliases are turned into the names that files use, so the message speaks of
    // UTF-8%UCS-2LE.so. Both encodings are known here, but no module joins them directly, and the
    // tool does not go by way of BIG5+.
    ProcessResult missing = icvconv({"-f", "utf8", "-t", "ucs2le", "-M", family.path()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "icvconv: no conversion from utf8 to ucs2le in " + family.path() +
                  " (no file UTF-8%UCS-2LE.so); on offer: BIG5+ -> UCS-2LE, BIG5+ -> UTF-8, "
                  "UCS-2LE -> BIG5+, UTF-8 -> BIG5+ (-l shows their other names; -M DIR looks elsewhere)\n");

    // FAKE -> PARTIAL is listed although its module cannot be used, because that shows only on
    // loading. Encodings without aliases stand alone on their lines.
    ProcessResult fakes = icvconv({"--list", "-M", kFakeDir.string()});
    EXPECT_EQ(fakes.status, 0) << fakes.err;
    EXPECT_EQ(fakes.out, "Conversions in " + kFakeDir.string() +
                             ":\n"
                             "  FAKE -> COUNTING\n"
                             "  FAKE -> PARTIAL\n"
                             "Encoding names, in any case, with their aliases:\n"
                             "  COUNTING\n  FAKE\n  PARTIAL\n");
}

TEST(Icvconv, EncodingNamesTakeAliasesCaseAndSuffixes) {
    struct Case {
        std::string from, to;
        int status;
        std::string out;
    };
    // The illegal byte tells whether //IGNORE is in force: without it the run stops after a with
    // status 1, with it b follows and the status is 0. The literal is split because b would count
    // as a hex digit.
    const std::string input =
        "a\x80"
        "b";
    // An empty suffix changes nothing, suffixes take any case and can be joined by a comma, and
    // //TRANSLIT alone does not drop illegal bytes.
    const std::vector<Case> cases = {
        {"BIG5+", "UCS-2LE", 1, u16("a")},
        {"big5plus", "unicodelittle", 1, u16("a")},
        {"Big5P", "ucs2le", 1, u16("a")},
        {"BIG5+//", "UCS-2LE//", 1, u16("a")},
        {"BIG5+", "UCS-2LE//IGNORE", 0, u16("ab")},
        {"BIG5+", "UCS-2LE//translit,ignore", 0, u16("ab")},
        {"BIG5+", "UCS-2LE//TRANSLIT", 1, u16("a")},
    };
    for (const Case& c : cases) {
        ProcessResult r = icvconv({"-f", c.from, "-t", c.to}, input);
        EXPECT_EQ(r.status, c.status) << c.from << " " << c.to << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.from << " " << c.to;
    }
}

TEST(Icvconv, InstalledToolUsesOnlyInstalledModules) {
#ifdef ICV_UBSAN_BUILD
    GTEST_SKIP() << "UndefinedBehaviorSanitizer records source paths in every binary; no such build is installed";
#endif
    const fs::path installed = ICVCONV_INSTALLED_EXE;
    // The whole executable is read as bytes, so a path built in anywhere, even in a string that is
    // never printed, would be found.
    const std::string image = read_file(installed);
    std::string_view trees = ICV_TREES;
    // The macro holds two paths joined by a colon; the first part ends before the first colon and
    // the second is all that follows it. Without a colon, npos + 1 wraps round to 0, so both parts
    // are the whole string and it is still searched for.
    for (std::string_view tree : {trees.substr(0, trees.find(':')), trees.substr(trees.find(':') + 1)}) {
        EXPECT_EQ(image.find(tree), std::string::npos) << "the installed tool holds the path " << tree;
    }
    const fs::path module_dir = ICVCONV_INSTALLED_MODULE_DIR;
    // An absolute folder cannot be moved into a temporary prefix: joining it to bin below would
    // discard bin and give the real installation.
    if (module_dir.is_absolute()) GTEST_SKIP() << "modules install to the fixed folder " << module_dir;

    // An installation of its own: the tool finds the module where install
    // puts it, and says where it looked.
    TempDir prefix;
    // Normalised because the tool prints the folder without steps such as bin/.. in it, and the
    // texts compared below contain this path.
    const fs::path bin = prefix / "bin", modules = (bin / module_dir).lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(modules);
    fs::copy_file(installed, bin / "icvconv");
    fs::copy_file(kModuleDir / "BIG5+%UCS-2LE.so", modules / "BIG5+%UCS-2LE.so");
    const std::string tool = (bin / "icvconv").string();
    ProcessRequest request;
    request.argv = {tool, "-l"};
    ProcessResult listed = run_process(request);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind("Conversions in " + modules.string() + ":\n  BIG5+ -> UCS-2LE\n", 0), 0u) << listed.out;
    request.argv = {tool, "-f", "BIG5+", "-t", "UCS-2LE"};
    request.input = "A";
    EXPECT_EQ(run_process(request).out, u16("A"));

    // Without its modules it finds none, and never the build tree's.
    fs::remove(modules / "BIG5+%UCS-2LE.so");
    // The request is the one that has just succeeded, with the module now gone. Had the tool
    // fallen back on the build tree, it would have converted A and ended with status 0.
    ProcessResult none = run_process(request);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "icvconv: no conversion from BIG5+ to UCS-2LE in " + modules.string() +
                            " (no file BIG5+%UCS-2LE.so); it holds no modules at all; -M DIR looks elsewhere\n");
}

// Every module in the build, and what --unmappable makes of characters that
// Big5+ lacks: é (two UTF-8 bytes), € (three) and an emoji beyond the BMP
// (four), or é as one UCS-2LE unit.
TEST(Icvconv, ConvertsEveryPairOnOffer) {
    const std::string ucs2_one = u16("A") + std::string("\x00\x4E", 2);  // "A" U+4E00
    // The bars are plain ASCII and pass through unchanged, so the output shows what became of each
    // of the three characters by itself.
    const std::string lacking = "\xC3\xA9|\xE2\x82\xAC|\xF0\x9F\x98\x80";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    // Replacing and dropping count characters, not bytes: the four bytes of the emoji give one
    // question mark. Hex writes a group for each input byte, so é is NI--C3NI--A9 from UTF-8 but
    // NI--E9NI--00 from UCS-2LE. Translit turns é into e and falls back to the question mark for
    // the euro sign and the emoji.
    const std::vector<Case> cases = {
        {{"-f", "BIG5+", "-t", "UTF-8"}, "A\xA4\x40\n", "A\xE4\xB8\x80\n"},
        {{"-f", "big5p", "-t", "utf8"}, "A\xA4\x40", "A\xE4\xB8\x80"},
        {{"-f", "UTF-8", "-t", "BIG5+"}, "A\xE4\xB8\x80\n", "A\xA4\x40\n"},
        {{"-f", "UCS-2LE", "-t", "BIG5+"}, ucs2_one, "A\xA4\x40"},
        {{"-f", "UnicodeLittle", "-t", "Big5Plus"}, ucs2_one, "A\xA4\x40"},
        {{"-f", "UTF-8", "-t", "BIG5+"}, lacking, "?|?|?"},
        {{"-f", "UTF-8", "-t", "BIG5+", "--unmappable=replace"}, lacking, "?|?|?"},
        {{"-f", "UTF-8", "-t", "BIG5+", "--unmappable=drop"}, lacking, "||"},
        {{"-f", "UTF-8", "-t", "BIG5+", "--unmappable=hex"},
         lacking,
         "NI--C3NI--A9|NI--E2NI--82NI--AC|NI--F0NI--9FNI--98NI--80"},
        {{"-f", "UTF-8", "-t", "BIG5+", "--unmappable=translit"}, lacking, "e|?|?"},
        {{"-f", "UTF-8", "-t", "BIG5+//TRANSLIT"}, lacking, "e|?|?"},
        {{"-f", "UCS-2LE", "-t", "BIG5+", "--unmappable=hex"}, std::string("\xE9\x00", 2), "NI--E9NI--00"},
        {{"-f", "UCS-2LE", "-t", "BIG5+", "--unmappable=translit"}, std::string("\xE9\x00", 2), "e"},
    };
    for (const Case& c : cases) {
        ProcessResult r = icvconv(c.args, c.input);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 0) << shown << r.err;
        EXPECT_EQ(r.out, c.out) << shown;
    }
}

TEST(Icvconv, HelpAndVersion) {
    ProcessResult help = icvconv({"--help"});
    EXPECT_EQ(help.status, 0);
    // The commas and the space after -c belong to the search, so that an option is found at its
    // own entry and not inside a longer word.
    for (const char* option :
         {"-f,", "-t,", "-o,", "-l,", "-M,", "-c ", "--illegal=stop", "--illegal=drop", "--illegal=replace",
          "--illegal=hex", "--unmappable=replace", "--unmappable=drop", "--unmappable=hex", "--unmappable=translit",
          "--restore-hex[=all|il|ni]", "--behavior=WORD", "--progress", "Exit status"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    ProcessResult version = icvconv({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("icvconv ", 0), 0u) << version.out;
}

TEST(Icvconv, ModuleDirectoryCanBeGiven) {
    // The short option takes its value in the same argument, the long one after an equals sign.
    for (const std::string& option : {"-M" + kModuleDir.string(), "--module-dir=" + kModuleDir.string()}) {
        ProcessResult r = big5p({option}, "A");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, u16("A"));
    }
}

// Characters, illegal bytes and hex groups placed so that small buffers cut
// through each of them.
const std::string kSplitFixture =
    "ab\xA4\x40"
    "IL--41\xA4\x41NIL--4f"
    "NI--42\x80"
    "IL--4\xF9\xFE"
    "IL-- \xA4\x0A"
    "il--41IL--00xIL--";

TEST(Icvconv, SmallBuffersConvertAsTheWholeInput) {
    struct Case {
        std::vector<std::string> options;
        std::uint32_t behavior;
    };
    const std::vector<Case> cases = {
        {{"-c"}, bits::drop_illegal},
        {{"--illegal=hex", "--restore-hex"}, bits::hex_illegal | bits::restore_hex},
        {{"--illegal=replace", "--restore-hex=il"}, bits::str_replace_illegal | bits::unhex_illegal},
        {{"-c", "--restore-hex=ni"}, bits::drop_illegal | bits::unhex_non_id},
    };
    TempDir dir;
    std::string file = dir.file("fixture", kSplitFixture);
    for (const Case& c : cases) {
        // The reference sees the whole input in one call, so nothing in it is ever cut. Any
        // difference must come from how the tool carries unfinished characters and groups from one
        // read to the next.
        std::string expected = convert_in_process(kSplitFixture, c.behavior);
        // Size 1 cuts everywhere. With 3 the first read ends in A4 and its 40 starts the next;
        // with 7 the first read ends in IL- and the rest, -41, follows. The last size takes the
        // whole fixture in one read.
        for (const char* size : {"1", "2", "3", "7", "65536"}) {
            std::vector<std::string> args = c.options;
            args.push_back(std::string("--buffer-size=") + size);
            args.push_back(file);
            ProcessResult r = big5p(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, expected) << c.options[0] << " buffer " << size;
        }
    }
}

// A broken lead byte must not take the newline after it along: lines stay
// lines in every illegal mode.
TEST(Icvconv, BrokenLeadByteKeepsTheNextLine) {
    const std::string input = "ab\xA4\ncd\n";
    // In each mode A4 counts as a bad byte by itself and 0A comes through as a newline, so hex
    // gives IL--A4 and not a group that covers the newline too.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-c"}, u16("ab\ncd\n")},
        {{"--illegal=replace"}, u16("ab?\ncd\n")},
        {{"--illegal=hex"}, u16("abIL--A4\ncd\n")},
    };
    for (const auto& c : cases) {
        ProcessResult r = big5p(c.args, input);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST(Icvconv, SmallBuffersStopAtTheSameOffset) {
    for (const char* size : {"1", "2", "3", "7"}) {
        // The bad A4 is at offset 9: five bytes for IL--4, two for the character A4 40, two for
        // ab. The offset must add up what earlier reads consumed. Since --restore-hex is not
        // given, IL--4 is ordinary text.
        ProcessResult r = big5p({std::string("--buffer-size=") + size},
                                "IL--4\xA4\x40"
                                "ab\xA4\x0A"
                                "cd");
        EXPECT_EQ(r.status, 1) << size;
        EXPECT_EQ(r.out, u16("IL--4") + std::string("\x00\x4E", 2) + u16("ab")) << size;
        EXPECT_EQ(r.err,
                  "icvconv: (standard input): illegal input sequence at byte offset 9 (bytes: A4); "
                  "use -c to drop or --illegal=replace|hex\n")
            << size;
    }
}

TEST(Icvconv, SamplesMatchTheirExpectedOutput) {
    std::vector<fs::path> inputs;
    if (fs::is_directory(kSamples)) {
        for (const auto& e : fs::directory_iterator(kSamples)) {
            fs::path expected = fs::path(e.path()).replace_extension(".ucs2le");
            // A file ending in .ucs2le is the expected output of another, and would otherwise pair
            // with itself, because replacing its extension gives its own name.
            if (e.path().extension() != ".ucs2le" && fs::exists(expected)) inputs.push_back(e.path());
        }
    }
    if (inputs.empty()) GTEST_SKIP() << "no samples in " << kSamples;
    for (const fs::path& input : inputs) {
        std::string expected = read_file(fs::path(input).replace_extension(".ucs2le"));
        // Checked without the tool first: if this fails too, the fault lies in the module or the
        // sample and not in how the tool reads and writes.
        EXPECT_EQ(convert_in_process(read_file(input), 0), expected) << input << " in-process";
        for (const char* size : {"7", "4096", "65536"}) {
            ProcessResult r = big5p({std::string("--buffer-size=") + size, input.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == expected)
                << input << " with buffer " << size << ": " << r.out.size() << " bytes, expected " << expected.size();
        }
    }
}

TEST(Icvconv, ProgressOnlyOnATerminal) {
    // A run that finishes quickly might show no progress anyway, so this half only proves that a
    // pipe stays free of it; the terminal below proves that it appears.
    ProcessResult piped = big5p({"--progress"}, std::string(1 << 20, 'a'));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "") << "progress on a pipe";

    // A terminal on standard error and input that arrives slowly, so that
    // the conversion lasts long enough to show its progress.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The tool is to have the terminal as its standard error only, not these two descriptors as
    // well.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    int feed[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    const std::string chunk(1 << 16, 'a');
    const int chunks = 4;
    // Four pieces of 64 KiB, each followed by 300 ms, stretch the run to about a second. Closing
    // the write end is what tells the tool that its input is over.
    std::thread writer([&] {
        for (int i = 0; i < chunks; ++i) {
            if (write(feed[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        close(feed[1]);
    });
    std::string shown;
    // Reads while the tool runs, because a terminal holds only a little unread output and the tool
    // would block once it was full. On Linux the read fails when the last slave descriptor is
    // closed, and that ends the loop.
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
    });
    TempDir dir;
    std::string out = dir / "out";
    ProcessRequest request;
    request.argv = {kTool, "-f", "BIG5+", "-t", "UCS-2LE", "--progress", "-o", out};
    request.stdin_fd = feed[0];
    request.stderr_fd = slave;
    ProcessResult r = run_process(request);
    writer.join();
    close(feed[0]);
    // The test's own copy keeps the terminal alive, so it has to be closed before the reader is
    // joined, or the reader would wait for ever. `shown` is looked at only after that join, when
    // no other thread can be writing to it.
    close(slave);
    reader.join();
    close(master);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), u16(std::string(chunks * chunk.size(), 'a')));
    // The carriage return takes the cursor back to the start of the line, so that each report
    // overwrites the last.
    EXPECT_NE(shown.find("\r(standard input): "), std::string::npos) << shown;
    EXPECT_NE(shown.find("KiB/s"), std::string::npos) << shown;
    // 4 times 64 KiB is 256 KiB, the amount read and not the 512 KiB written.
    EXPECT_NE(shown.find("(standard input): 256.0 KiB, "), std::string::npos) << "final line: " << shown;
    // A pipe does not tell its length, so there is nothing to work out a remaining time from.
    EXPECT_EQ(shown.find("left"), std::string::npos) << "time left without a known size: " << shown;
}

}  // namespace
