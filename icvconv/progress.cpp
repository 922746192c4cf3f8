/*
 * Keeps one status line current on a terminal while an input is converted, and builds its text.
 * start() resets the counts for an input, advance() adds bytes and redraws when the next show time
 * has come, and finish() draws the final figures and ends the line. start() has to come first,
 * since it sets the times that advance() and show() measure against.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace icvconv {

namespace {

// Short files finish before the first line would appear; after it the line
// changes a few times a second, often enough to read as moving.
constexpr std::chrono::milliseconds kFirstShow{500};
constexpr std::chrono::milliseconds kShowEvery{250};

std::string human_bytes(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at the last unit, so larger values just grow in TiB; 1536 gives "1.5 KiB".
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string human_duration(double seconds) {
    // Rounded up, so that work still to do never reads "0 s"; 59.2 becomes 60 and prints as
    // "1:00".
    auto s = static_cast<long long>(std::ceil(seconds));
    char text[32];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%lld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    }
    return text;
}

void write_all(int fd, const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) return;  // progress is a courtesy; never fail over it
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string format_progress(std::string_view name, std::uint64_t done, std::optional<std::uint64_t> total,
                            double seconds) {
    std::string line(name);
    line.append(": ").append(human_bytes(static_cast<double>(done)));
    if (total) {
        line.append(" of ").append(human_bytes(static_cast<double>(*total)));
        // The cast truncates: 999 of 1000 bytes reads 99%. An empty input counts as done, which
        // avoids dividing by zero.
        int percent =
            *total == 0 ? 100 : static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(*total));
        line.append(" (").append(std::to_string(percent)).append("%)");
    }
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (rate > 0) line.append(", ").append(human_bytes(rate)).append("/s");
    // Without *total > done the unsigned subtraction would wrap when more bytes arrive than the
    // size announced.
    if (total && rate > 0 && *total > done) {
        line.append(", ").append(human_duration(static_cast<double>(*total - done) / rate)).append(" left");
    }
    return line;
}

Progress::Progress(bool enabled, int fd) : active_(enabled && isatty(fd) == 1), fd_(fd) {}

void Progress::start(std::string_view name, std::optional<std::uint64_t> total) {
    name_ = name;
    total_ = total;
    done_ = 0;
    shown_ = false;
    started_ = Clock::now();
    next_show_ = started_ + kFirstShow;
}

void Progress::advance(std::uint64_t bytes) {
    done_ += bytes;
    if (!active_) return;
    Clock::time_point now = Clock::now();
    if (now < next_show_) return;
    // Counted from now, not from the missed time, so a long stall is not followed by a burst of
    // redraws.
    next_show_ = now + kShowEvery;
    show();
}

void Progress::show() {
    std::chrono::duration<double> elapsed = Clock::now() - started_;
    // \r and erase-to-end-of-line redraw the one status line in place.
    std::string line = "\r";
    line.append(format_progress(name_, done_, total_, elapsed.count())).append("\033[K");
    write_all(fd_, line);
    shown_ = true;
}

void Progress::finish() {
    // An input that ended before its first show leaves no line behind, and a second call does
    // nothing.
    if (!active_ || !shown_) return;
    show();
    write_all(fd_, "\n");
    shown_ = false;
}

}  // namespace icvconv
