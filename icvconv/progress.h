// Progress of a long conversion, shown on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace icvconv {

// One status line: bytes done, rate and, when the size is known, the share
// done and the time left.
std::string format_progress(std::string_view name, std::uint64_t done, std::optional<std::uint64_t> total,
                            double seconds);

class Progress {
public:
    // Shows nothing unless enabled and fd is a terminal.
    Progress(bool enabled, int fd);

    void start(std::string_view name, std::optional<std::uint64_t> total);
    void advance(std::uint64_t bytes);
    // Ends the line if anything was shown for this input.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void show();

    bool active_;
    int fd_;
    std::string name_;
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    Clock::time_point started_;
    Clock::time_point next_show_;
    bool shown_ = false;
};

}  // namespace icvconv
