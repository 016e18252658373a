#pragma once

#include "picture_scan.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lumotra {

// Readers shared by checks that read pictures in their own process. A check borrows one for
// its decode and scan and gives it back, so that buffers and decoders carry over from picture
// to picture while no more readers exist than checks have run at the same moment. The program
// reads no picture itself (its workers do, one reader each); the benchmarks measure the
// workers against this, the check as it ran in process.
class Picture_readers {
public:
    class Loan {
    public:
        explicit Loan(Picture_readers& from);
        ~Loan();
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        Picture_reader& operator*() const { return *reader_; }
        Picture_reader* operator->() const { return reader_.get(); }

    private:
        Picture_readers& from_;
        std::unique_ptr<Picture_reader> reader_;
    };

    // How many readers wait to be borrowed again.
    std::size_t idle() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Picture_reader>> idle_;
};

// The process's readers. Never destroyed: a detached worker may still check a picture while
// the process exits.
Picture_readers& shared_picture_readers();

} // namespace lumotra
