#include "picture_readers.h"

namespace lumotra {

Picture_readers::Loan::Loan(Picture_readers& from) : from_(from) {
    {
        const std::lock_guard lock(from_.mutex_);
        if (!from_.idle_.empty()) {
            reader_ = std::move(from_.idle_.back());
            from_.idle_.pop_back();
        }
    }
    if (!reader_)
        reader_ = std::make_unique<Picture_reader>();
}

Picture_readers::Loan::~Loan() {
    reader_->release_large_buffers();
    const std::lock_guard lock(from_.mutex_);
    try {
        from_.idle_.push_back(std::move(reader_));
    } catch (const std::bad_alloc&) {
        // Without room to keep it, the reader simply goes.
    }
}

std::size_t Picture_readers::idle() const {
    const std::lock_guard lock(mutex_);
    return idle_.size();
}

Picture_readers& shared_picture_readers() {
    static auto* readers = new Picture_readers;
    return *readers;
}

} // namespace lumotra
