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
    QPointer<QPlainTextEdit> pane = log_pane_;
    QMetaObject::invokeMethod(
        pane.data(),
        [pane, line] {
            if (!pane)
                return;
            // Newest line at the very top.
            QTextCursor cursor(pane->document());
            cursor.movePosition(QTextCursor::Start);
            cursor.insertText(line + QLatin1Char('\n'));
        },
        Qt::QueuedConnection);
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
    auto* box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, root_);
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
