#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace lumotra::test {

// What the test process writes to its standard error while this lives (Linux): the developers'
// lines, and the lines of its picture workers (on Windows they go to the debugger output, which
// a test does not read).
class Captured_errors {
public:
    Captured_errors();
    ~Captured_errors();
    Captured_errors(const Captured_errors&) = delete;
    Captured_errors& operator=(const Captured_errors&) = delete;
    // All of it, once standard error is the test's own again.
    QString text();
    // What has come so far, while it is still captured.
    QByteArray so_far() const;

private:
    void restore();
    int saved_;
    std::FILE* file_ = nullptr;
};

} // namespace lumotra::test
