#include "window_bridge.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QTextCursor>
#include <QThread>
#include <QUrl>

namespace lumotra {

Window_bridge::Window_bridge(QWidget* root, QPlainTextEdit* log_pane, QPushButton* start_button)
    : root_(root), log_pane_(log_pane), start_button_(start_button) {}

void Window_bridge::log(const QString& line) {
    std::lock_guard lock(mutex_);
    if (!log_pane_)
        return;
    pending_lines_.append(line);
    if (flush_posted_)
        return; // the flush on its way takes this line too
    flush_posted_ = true;
    QMetaObject::invokeMethod(
        log_pane_.data(), [this] { flush_lines(); }, Qt::QueuedConnection);
}

void Window_bridge::flush_lines() {
    // Lines go in as one edit per turn of the event loop instead of one event each, so a burst
    // from many workers cannot starve redrawing, timers or input. At most a few thousand per
    // turn; the rest follow on the next.
    constexpr qsizetype per_flush = 2000;
    QStringList batch;
    QPointer<QPlainTextEdit> pane;
    {
        std::lock_guard lock(mutex_);
        const qsizetype n = std::min(per_flush, pending_lines_.size());
        batch = pending_lines_.mid(0, n);
        pending_lines_.remove(0, n);
        pane = log_pane_;
        flush_posted_ = !pending_lines_.isEmpty();
        if (flush_posted_ && pane)
            QMetaObject::invokeMethod(
                pane.data(), [this] { flush_lines(); }, Qt::QueuedConnection);
    }
    if (!pane || batch.isEmpty())
        return;
    // Newest line at the very top: the batch goes in reversed, in front of what is there.
    QString text;
    for (auto it = batch.crbegin(); it != batch.crend(); ++it) {
        text += *it;
        text += QLatin1Char('\n');
    }
    layouts_.note_seen(pane);
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(text);
    layouts_.release_unseen(pane);
}

void Window_bridge::set_start_label(const QString& text) {
    std::lock_guard lock(mutex_);
    if (!start_button_)
        return;
    QPointer<QPushButton> button = start_button_;
    QMetaObject::invokeMethod(
        button.data(),
        [button, text] {
            if (button)
                button->setText(text);
        },
        Qt::QueuedConnection);
}

void Window_bridge::open_url(const QString& address) {
    std::lock_guard lock(mutex_);
    if (!root_)
        return;
    QMetaObject::invokeMethod(
        root_.data(), [address] { QDesktopServices::openUrl(QUrl(address)); },
        Qt::QueuedConnection);
}

void Window_bridge::set_end_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    end_handler_ = std::move(handler);
}

void Window_bridge::end_program() {
    std::lock_guard lock(mutex_);
    if (!root_)
        return;
    std::function<void()> handler = end_handler_;
    QMetaObject::invokeMethod(
        root_.data(),
        [handler] {
            if (handler)
                handler();
            else
                QCoreApplication::exit(0); // the event loop ends, and with it the program
        },
        Qt::QueuedConnection);
}

void Window_bridge::notice(const QString& title, const QString& message) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> dismissed = done->get_future();
    bool on_ui_thread = false;
    {
        std::lock_guard lock(mutex_);
        if (!root_)
            return;
        on_ui_thread = QThread::currentThread() == root_->thread();
        waiting_.push_back(done);
        QPointer<QWidget> root = root_;
        QMetaObject::invokeMethod(
            root.data(),
            [this, root, title, message, done] {
                if (root)
                    show_box(title, message, done);
            },
            Qt::QueuedConnection);
    }
    // On the UI thread nobody could dismiss the box while we block; there the box is shown
    // and the caller goes on.
    if (on_ui_thread)
        return;
    dismissed.wait();
}

void Window_bridge::show_box(const QString& title, const QString& message,
                             std::shared_ptr<std::promise<void>> done) {
    auto* box = new QMessageBox(QMessageBox::Information, title, QString(), QMessageBox::Ok, root_);
    // A message is plain text: a manifest line or a page's text shows as it stands, tags and all.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    {
        std::lock_guard lock(mutex_);
        ++open_;
    }
    QObject::connect(box, &QMessageBox::finished, box, [this, done] {
        std::lock_guard lock(mutex_);
        --open_;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (*it == done) {
                waiting_.erase(it);
                done->set_value();
                break;
            }
        }
    });
    box->show();
}

int Window_bridge::open_notices() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void Window_bridge::detach() {
    std::lock_guard lock(mutex_);
    root_.clear();
    log_pane_.clear();
    start_button_.clear();
    for (const auto& done : waiting_)
        done->set_value();
    waiting_.clear();
}

} // namespace lumotra
