#pragma once

#include "collect_context.h"
#include "window_bridge.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>

namespace lumotra {

// The top-level window; it refuses to close while a notice is open.
class Root_window final : public QWidget {
public:
    std::shared_ptr<Window_bridge> bridge;

protected:
    void closeEvent(QCloseEvent* event) override;
};

class gui_Window {
public:
    // `ctx` carries the hosts and the clock; the program passes the built-in ones.
    explicit gui_Window(Context ctx);
    ~gui_Window();
    gui_Window(const gui_Window&) = delete;
    gui_Window& operator=(const gui_Window&) = delete;

    // Builds the window, starts the update check and runs the event loop until the window closes.
    int tk_gui();
    // The building half of tk_gui, on its own for tests.
    void build_window();

    void th1();
    // Starts the update and notice check on a thread of its own.
    void th3();
    void empty();
    void explain();

    const QString edition = QStringLiteral("1.1");
    const QString time1;

    Root_window* root = nullptr;
    QString btn_text;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* text1 = nullptr;
    QPlainTextEdit* text2 = nullptr;
    QLabel* Labe5 = nullptr;

    std::shared_ptr<Window_bridge> bridge() const { return bridge_; }
    const Context& context() const { return ctx_; }

private:
    // The collection run; runs on a thread of its own and touches widgets only via the bridge.
    static void Start_collection(Context ctx, std::shared_ptr<Window_bridge> texts, QString time1,
                                 QString box_text);

    Context ctx_;
    std::shared_ptr<Window_bridge> bridge_;
};

QString window_title();
QString instructions_text();

} // namespace lumotra
