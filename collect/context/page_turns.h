#pragma once

#include <condition_variable>
#include <mutex>

namespace lumotra {

// Decoding and reading a page is CPU work that briefly needs the whole page in memory; when
// many pages arrive in the same second, only this many are decoded and read at a time, and
// the rest wait as they were downloaded (compressed). Downloads and pictures never wait here.
class Page_turns {
public:
    explicit Page_turns(int at_once);
    Page_turns(const Page_turns&) = delete;
    Page_turns& operator=(const Page_turns&) = delete;

    // Holds one turn for as long as it lives.
    class Turn {
    public:
        explicit Turn(Page_turns& turns);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Page_turns& turns_;
    };

    int at_once() const { return at_once_; }

private:
    const int at_once_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int taken_ = 0;
};

// About twice the machine's cores.
int default_page_turns();

} // namespace lumotra
