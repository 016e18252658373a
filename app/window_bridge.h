#pragma once

#include "log_pane.h"
#include "log_pane_layouts.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>

namespace lumotra {

// The engine's view of the window. Any thread may call it; every widget change is handed to
// the UI thread by a queued call, in the order the calls arrive. Once the window is gone the
// bridge drops lines and releases threads that wait on a notice, so late workers are harmless.
class Window_bridge final : public Log_pane {
public:
    Window_bridge(QWidget* root, QPlainTextEdit* log_pane, QPushButton* start_button);

    void log(const QString& line) override;
    // Opens a modal box on top of whatever is open and waits until it is dismissed. Each box
    // releases only its own caller, so stacked notices never hold each other's threads.
    void notice(const QString& title, const QString& message) override;
    void set_start_label(const QString& text);
    // Opens an address in the user's default browser (on the UI thread).
    void open_url(const QString& address);
    // Ends the program as closing the window does. Tests may replace what that means.
    void end_program();
    void set_end_handler(std::function<void()> handler);

    // Number of notices open now (UI thread).
    int open_notices() const;
    // Called by the window as it goes away.
    void detach();

private:
    void flush_lines();
    void show_box(const QString& title, const QString& message,
                  std::shared_ptr<std::promise<void>> done);

    mutable std::mutex mutex_;
    QPointer<QWidget> root_;
    QPointer<QPlainTextEdit> log_pane_;
    QPointer<QPushButton> start_button_;
    std::list<std::shared_ptr<std::promise<void>>> waiting_;
    std::function<void()> end_handler_;
    QStringList pending_lines_; // logged, not yet in the pane
    bool flush_posted_ = false;
    int open_ = 0;
    Log_pane_layouts layouts_; // the UI thread's alone
};

} // namespace lumotra
