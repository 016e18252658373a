#include "tk_app.h"

#include "app_settings.h"
#include "date_text.h"
#include "detached_worker.h"
#include "gn_function.h"
#include "run_texts.h"
#include "update_check.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QStyle>
#include <QTextOption>
#include <system_error>
#include <thread>

namespace lumotra {

namespace {

constexpr int day_window = 7;

int char_width(const QWidget* w) {
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

// A push button `chars` characters wide; `lines` text lines high, or its natural height.
void size_button(QPushButton* b, int chars, int lines) {
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
    // The margin counts on both sides: 2 lines of 16 pixels with a margin of 4 give 2 * 16 + 2 * 4
    // = 40.
    const int height =
        lines > 0 ? lines * b->fontMetrics().lineSpacing() + 2 * margin : b->sizeHint().height();
    b->setFixedSize(chars * char_width(b) + 2 * margin, height);
}

QPlainTextEdit* make_text_box(QWidget* parent, int chars, int lines) {
    auto* box = new QPlainTextEdit(parent);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With both scroll bars off, a long line without spaces has to break at any character, or its
    // end would be out of view.
    box->setWordWrapMode(QTextOption::WrapAnywhere);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int frame = box->frameWidth();
    const int margin = static_cast<int>(box->document()->documentMargin());
    // Frame and document margin lie inside the fixed size on both sides; without them fewer than
    // `chars` columns would fit.
    box->setFixedSize(chars * char_width(box) + 2 * (frame + margin),
                      lines * box->fontMetrics().lineSpacing() + 2 * (frame + margin));
    return box;
}

QPushButton* make_red_button(QWidget* parent, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
    return b;
}

QLabel* make_label(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    // No layout manages the label, so it must take the size of its text itself.
    l->adjustSize();
    l->move(x, y);
    return l;
}

} // namespace

void Root_window::closeEvent(QCloseEvent* event) {
    // A notice holds the window: it cannot be closed until the notice is dismissed.
    if (bridge && bridge->open_notices() > 0)
        event->ignore();
    else
        event->accept();
}

QString window_title() {
    return QStringLiteral("Lumotra免费版 v1.1 软件反馈QQ：") +
           QStringLiteral(LUMOTRA_FEEDBACK_QQ_VALUE);
}

QString instructions_text() {
    return QStringLiteral(
        "欢迎使用本软件，软件仅用于交流使用！请勿用于非法用途！\n"
        "简单介绍一下软件用法：打开软件在左边的文本框输入要采集的贴吧名或关键词，请自己去收集有二维"
        "码的"
        "贴吧，然后点击软件上面的开始采集即可，开始采集后，如果采集到有效的二维码，软件目录下会自动"
        "生成一个"
        " img_ewm "
        "文件夹，可以实时查看采集到的群二维码，注意，如果还没有采集到有效的二维码，那么软件就还不会"
        "自动生成 img_ewm 文件夹。");
}

// time1 is declared before ctx_, so the date is read before `ctx` is moved from; keep that order
// in the class. The date is set once here, so a run started after midnight still gets the earlier
// day.
gui_Window::gui_Window(Context ctx) : time1(date_text(ctx->clock->today())), ctx_(std::move(ctx)) {}

gui_Window::~gui_Window() {
    // Detach before the delete: it releases threads waiting on a notice and clears the bridge's
    // widget pointers, so later calls from workers do nothing.
    if (bridge_)
        bridge_->detach();
    delete root;
}

void gui_Window::build_window() {
    root = new Root_window;
    root->setWindowTitle(window_title());
    root->setWindowIcon(QIcon(QStringLiteral(":/icon/lumotra.png")));
    root->setFixedSize(1050, 660); // also forbids resizing in either direction
    btn_text = start_label;
    Button1 = make_red_button(root, btn_text);
    size_button(Button1, 20, 2);
    Button2 = make_red_button(root, QStringLiteral("清空"));
    size_button(Button2, 8, 0);
    Button3 = make_red_button(root, QStringLiteral("说明"));
    size_button(Button3, 8, 0);
    Button1->move(360, 10);
    Button2->move(740, 10);
    Button3->move(740, 60);
    Label1 = make_label(
        root,
        QStringLiteral("下面的框输入贴吧名或关键词，\n贴吧不要带吧字，一行一个贴吧或关键词。"), 70,
        140);
    Label2 = make_label(root, QStringLiteral("运行数据信息输出区"), 570, 150);
    text1 = make_text_box(root, 28, 17);
    text1->move(50, 190);
    text2 = make_text_box(root, 45, 17);
    text2->move(450, 190);
    // The pane keeps every line it is given, and no history of them: an undo typed into it
    // would take logged lines back, and the history would hold a record of each.
    text2->setUndoRedoEnabled(false);
    Labe5 = make_label(root, QStringLiteral("版本：%1").arg(edition), 940, 620);

    Button1->setObjectName(QStringLiteral("Button1"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3->setObjectName(QStringLiteral("Button3"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    text1->setObjectName(QStringLiteral("text1"));
    text2->setObjectName(QStringLiteral("text2"));
    Labe5->setObjectName(QStringLiteral("Labe5"));

    bridge_ = std::make_shared<Window_bridge>(root, text2, Button1);
    root->bridge = bridge_;
    QObject::connect(Button1, &QPushButton::clicked, root, [this] { th1(); });
    QObject::connect(Button2, &QPushButton::clicked, root, [this] { empty(); });
    QObject::connect(Button3, &QPushButton::clicked, root, [this] { explain(); });
}

int gui_Window::tk_gui() {
    build_window();
    // Needs the bridge from build_window. Whatever the check queues for the widgets waits until
    // exec runs the event loop.
    th3();
    root->show();
    return QApplication::exec();
}

void gui_Window::th1() {
    // The run reads the box as it stands at the click; later edits do not change it.
    const QString input = box_text(text1);
    try {
        // Start_collection is static and gets its own copies, so the detached thread never depends
        // on this gui_Window still existing.
        std::thread(&gui_Window::Start_collection, ctx_, bridge_, time1, input).detach();
    } catch (const std::system_error&) {
        // The system has no thread to spare (many workers at once): say so, keep the window.
        bridge_->log(run_not_started_text);
    }
}

void gui_Window::th3() {
    // Captures copies and not `this`, for the same reason as in th1.
    start_detached_worker(
        ctx_, [ctx = ctx_, edition = edition, ui = bridge_] { bbgx(ctx, edition, ui); });
}

void gui_Window::empty() {
    // Clears only what the boxes show: a run at work has its own copy of the input and goes on
    // logging.
    text1->clear();
    text2->clear();
}

void gui_Window::explain() {
    // Called on the UI thread, where notice returns at once and leaves the box open.
    bridge_->notice(QStringLiteral("说明"), instructions_text());
}

void gui_Window::Start_collection(Context ctx, std::shared_ptr<Window_bridge> texts, QString time1,
                                  QString box_text) {
    const QStringList lines = input_lines(box_text);
    // The split yields at least one element, so first() is valid even for an empty box. Only the
    // first line decides: a blank one, or one of plain spaces, refuses the run even if later lines
    // hold text.
    if (lines.first().isEmpty()) {
        texts->notice(notice_title, refusal_text);
        return;
    }
    texts->set_start_label(busy_label);
    texts->log(start_text);
    const std::shared_ptr<Log_pane> pane = texts;
    for (const QString& line : lines) {
        // Blank lines after the first are skipped, so "A", "", "B" runs A and then B.
        if (line.isEmpty())
            continue;
        texts->log(line);
        Flow_result result = ba_content(ctx, line, pane, time1, day_window);
        // The keyword search runs only if the first flow succeeded; either failure ends the run,
        // and the remaining lines are not tried.
        if (result.ok())
            result = key_word(ctx, line, day_window, pane);
        if (!result.ok()) {
            // Not silent: say what stopped the run and give the button back.
            texts->log(abort_line(result));
            texts->set_start_label(start_label);
            return;
        }
    }
    // Comes before the notice, which blocks this thread until it is dismissed; the other way round
    // the button would show the busy label until then.
    texts->set_start_label(start_label);
    texts->notice(notice_title, done_text);
}

} // namespace lumotra
