#include "captured_errors.h"

#include <unistd.h>

namespace lumotra::test {

Captured_errors::Captured_errors() : saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    file_ = std::tmpfile();
    dup2(fileno(file_), STDERR_FILENO);
}

Captured_errors::~Captured_errors() {
    restore();
    std::fclose(file_);
}

QString Captured_errors::text() {
    restore();
    return QString::fromUtf8(so_far());
}

QByteArray Captured_errors::so_far() const {
    QByteArray bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fileno(file_), buffer, sizeof buffer, at);
        if (got <= 0)
            return bytes;
        bytes.append(buffer, qsizetype(got));
        at += got;
    }
}

void Captured_errors::restore() {
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
}

} // namespace lumotra::test
