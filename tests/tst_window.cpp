// The real window, offscreen: its widgets, the start button's runs against a loopback site,
// the notices, and the program closing during a run.
#include "code_pictures.h"
#include "http_client.h"
#include "loopback_site.h"
#include "notice_clicks.h"
#include "picture_check.h"
#include "qt_translation.h"
#include "run_texts.h"
#include "site_pages.h"
#include "test_files.h"
#include "tk_app.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTextBlock>
#include <atomic>
#include <thread>

using namespace lumotra;
using namespace lumotra::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QDate today(2026, 12, 16);

struct Notice_seen {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText; // how the box's label shows the text
};

// Answers every open notice, topmost first, with a real click on its OK button.
QList<Notice_seen> answer_notices() {
    QList<Notice_seen> seen;
    QList<QPointer<QMessageBox>> answered;
    for (int i = 0; i < 100; ++i) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            break;
        if (!box->isVisible() || answered.contains(box)) {
            // Answered already; Windows has not yet told Qt which window is modal now.
            QApplication::processEvents();
            continue;
        }
        answered.append(box);
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.append({box->windowTitle(), box->text(), label ? label->textFormat() : Qt::AutoText});
        press_ok(box);
    }
    return seen;
}

// What is on screen, for a failure message: every top-level widget and which one is modal.
QString windows_on_screen() {
    QStringList parts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QString part = QString::fromLatin1(top->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(top))
            part += u" \""_s + box->text().left(20) + u'"';
        if (top == QApplication::activeModalWidget())
            part += u" (modal)"_s;
        if (top == QApplication::activeWindow())
            part += u" (active)"_s;
        parts.append(part);
    }
    return parts.join(u", "_s);
}

// The kw value of every list page the site was asked for, in order.
QStringList list_page_kws(Loopback_site& site) {
    QStringList kws;
    for (const Served_request& r : site.forum().requests()) {
        if (r.path == "/f") {
            const std::string t = r.target.substr(r.target.find("kw=") + 3);
            kws.append(QString::fromStdString(t.substr(0, t.find('&'))));
        }
    }
    return kws;
}

// Keeps answering notices until `count` have been seen or ten seconds have passed.
QList<Notice_seen> wait_for_notices(int count) {
    QList<Notice_seen> seen;
    QElapsedTimer waited;
    waited.start();
    while (seen.size() < count && waited.elapsed() < 10'000) {
        seen += answer_notices();
        QTest::qWait(20);
    }
    if (seen.size() < count)
        qWarning("saw %lld of %d notices; on screen: %s", static_cast<long long>(seen.size()),
                 count, qPrintable(windows_on_screen()));
    return seen;
}

QStringList pane_lines(const gui_Window& w) {
    // The raw text: toPlainText() would show a no-break space as a space.
    QStringList lines = box_text(w.text2).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

Reply page(const QByteArray& body, const char* type = "text/html; charset=UTF-8") {
    Reply r;
    r.body = body;
    r.content_type = type;
    return r;
}

// A site whose first list page waits until the test lets it go.
struct Gated_site {
    Loopback_site site;
    std::atomic<bool> open{true};

    Gated_site() {
        const QString pics = site.pictures().base();
        const QString sign = picture_sign(QStringLiteral("window group"));
        site.add_picture(
            sign, jpeg_bytes(forum_picture({qr_code("https://weixin.qq.com/g/WindowWindow_1")})));
        site.forum().route("/f", [this](const Served_request& req) {
            if (req.param("pn") != "0")
                return page("<html>请输入验证码</html>");
            for (int i = 0; i < 1000 && !open; ++i)
                std::this_thread::sleep_for(10ms);
            return page(list_page(QStringLiteral("群"),
                                  {{QStringLiteral("/p/1"), QStringLiteral("群")}}, true));
        });
        site.forum().route("/p/1", [pics, sign](const Served_request&) {
            return page(
                thread_page(QStringLiteral("群"),
                            {{QStringLiteral("2026-12-14 10:00"), picture_markup(pics, sign)},
                             {QStringLiteral("2026-12-15 10:00"), QStringLiteral("顶")}}));
        });
        site.forum().route("/f/search/res", [](const Served_request&) {
            return page(results_page(QStringLiteral("群"), {}), "text/html; charset=GBK");
        });
    }
};

} // namespace

class Tst_window : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void widget_table_data();
    void widget_table();
    void window_frame();
    void explain_shows_instructions();
    void qt_texts_in_the_users_language();
    void refusals_data();
    void refusals();
    void whole_run();
    void lines_as_typed_data();
    void lines_as_typed();
    void typed_line_breaks_make_lines();
    void undo_in_the_log_pane_takes_no_logged_line();
    void lines_out_of_view_keep_text_and_user_place_data();
    void lines_out_of_view_keep_text_and_user_place();
    void second_click_and_clear_during_run();
    void failed_flow_ends_run_visibly();
    void closing_during_run_exits_promptly();
    void notices_show_plain_text_data();
    void notices_show_plain_text();
    void refused_run_thread_keeps_window();
};

void Tst_window::widget_table_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("Button1") << u"Button1"_s << u"QPushButton"_s << u"开始采集"_s
                             << QPoint(360, 10);
    QTest::newRow("Button2") << u"Button2"_s << u"QPushButton"_s << u"清空"_s << QPoint(740, 10);
    QTest::newRow("Button3") << u"Button3"_s << u"QPushButton"_s << u"说明"_s << QPoint(740, 60);
    QTest::newRow("Label1")
        << u"Label1"_s << u"QLabel"_s
        << u"下面的框输入贴吧名或关键词，\n贴吧不要带吧字，一行一个贴吧或关键词。"_s
        << QPoint(70, 140);
    QTest::newRow("Label2") << u"Label2"_s << u"QLabel"_s << u"运行数据信息输出区"_s
                            << QPoint(570, 150);
    QTest::newRow("text1") << u"text1"_s << u"QPlainTextEdit"_s << u""_s << QPoint(50, 190);
    QTest::newRow("text2") << u"text2"_s << u"QPlainTextEdit"_s << u""_s << QPoint(450, 190);
    QTest::newRow("Labe5") << u"Labe5"_s << u"QLabel"_s << u"版本：1.1"_s << QPoint(940, 620);
}

void Tst_window::widget_table() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QPoint, position);
    Loopback_site site;
    gui_Window w(site.context(today));
    w.build_window();
    QWidget* widget = w.root->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->pos(), position);
    if (auto* b = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(b->text(), text);
        // Red text: the rendered button holds clearly red pixels (anti-aliased text on a
        // light face is a light red, so red must stand well above green and blue).
        const QImage image = b->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() - std::max(c.green(), c.blue()) > 60;
            }
        QVERIFY2(red > 5, qPrintable(name));
    } else if (auto* l = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(l->text(), text);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(widget)) {
        QCOMPARE(e->toPlainText(), text);
        QVERIFY(!e->isReadOnly());
        QCOMPARE(e->wordWrapMode(), QTextOption::WrapAnywhere);
        const int chars = e->width() / e->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        const int lines = e->height() / e->fontMetrics().lineSpacing();
        QVERIFY2(chars >= (name == QStringLiteral("text1") ? 28 : 45) &&
                     chars <= (name == QStringLiteral("text1") ? 30 : 47),
                 qPrintable(QString::number(chars)));
        QCOMPARE(lines, 17);
    }
}

void Tst_window::window_frame() {
    Loopback_site site;
    gui_Window w(site.context(today));
    w.build_window();
    QCOMPARE(w.root->windowTitle(),
             QStringLiteral("Lumotra免费版 v1.1 软件反馈QQ：") + window_title().mid(23));
    QVERIFY(w.root->windowTitle().startsWith(QStringLiteral("Lumotra免费版 v1.1 软件反馈QQ：")));
    QCOMPARE(w.root->minimumSize(), QSize(1050, 660));
    QCOMPARE(w.root->maximumSize(), QSize(1050, 660));
    const int line = w.Button1->fontMetrics().lineSpacing();
    QVERIFY(w.Button1->height() >= 2 * line);
    QVERIFY(w.Button1->width() > 2 * w.Button2->width());
    QCOMPARE(w.time1, QStringLiteral("2026-12-16"));
    // The program's own icon, the same picture as the Windows program's.
    QCOMPARE(w.root->windowIcon().pixmap(256).toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(QStringLiteral(":/icon/lumotra.png")).convertToFormat(QImage::Format_ARGB32));
}

void Tst_window::explain_shows_instructions() {
    Loopback_site site;
    gui_Window w(site.context(today));
    w.build_window();
    w.root->show();
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    const QList<Notice_seen> seen = wait_for_notices(1);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("说明"));
    QCOMPARE(seen[0].text, instructions_text());
}

// On a Chinese system a notice's button and the text boxes' menu read as the system's own:
// Qt's translation (shipped beside the program on Windows) replaces its English.
void Tst_window::qt_texts_in_the_users_language() {
    const std::unique_ptr<QTranslator> qt_texts = load_qt_translation(
        QLocale(QLocale::Chinese, QLocale::China), {QStringLiteral(LUMOTRA_QT_TRANSLATIONS)});
    QVERIFY(qt_texts);
    QApplication::installTranslator(qt_texts.get());
    Loopback_site site;
    gui_Window w(site.context(today));
    w.build_window();
    w.root->show();
    QTest::mouseClick(w.Button3, Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    const QString ok_text = box->button(QMessageBox::Ok)->text();
    press_ok(box);
    const std::unique_ptr<QMenu> menu(w.text1->createStandardContextMenu());
    QStringList entries;
    for (const QAction* a : menu->actions())
        entries.append(a->text());
    QApplication::removeTranslator(qt_texts.get());
    QCOMPARE(ok_text, QStringLiteral("确定"));
    QVERIFY2(entries.join(u' ').contains(QStringLiteral("复制")), qPrintable(entries.join(u' ')));
}

void Tst_window::refusals_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("empty box") << QString();
    QTest::newRow("only spaces") << QStringLiteral("    ");
    QTest::newRow("empty first line, names after") << QStringLiteral("\n手机\n群");
    QTest::newRow("spaces then a line feed") << QStringLiteral("  \n手机");
}

void Tst_window::refusals() {
    QFETCH(QString, input);
    Loopback_site site;
    gui_Window w(site.context(today));
    w.build_window();
    w.root->show();
    w.text1->setPlainText(input);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    const QList<Notice_seen> seen = wait_for_notices(1);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("提示"));
    QCOMPARE(seen[0].text, refusal_text);
    QTest::qWait(50);
    QCOMPARE(w.Button1->text(), start_label);
    QCOMPARE(w.text2->toPlainText(), QString());
    QVERIFY(site.forum().requests().empty());
}

void Tst_window::whole_run() {
    Gated_site gated;
    gated.open = false;
    gui_Window w(gated.site.context(today));
    w.build_window();
    w.root->show();
    QTest::keyClicks(w.text1, QStringLiteral("qun")); // key clicks type ASCII only
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QTRY_COMPARE(w.Button1->text(), busy_label);
    gated.open = true;

    const QList<Notice_seen> seen = wait_for_notices(2);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].text, blocked_text); // the second list page is a verification page
    QCOMPARE(seen[1].title, QStringLiteral("提示"));
    QCOMPARE(seen[1].text, done_text);
    QTRY_COMPARE(w.Button1->text(), start_label);
    QVERIFY(w.context()->workers->wait_idle(30s));
    QTRY_VERIFY(w.text2->toPlainText().contains(group_code_found));

    // Newest first: the start text sinks below the name and what came after it.
    const QStringList lines = pane_lines(w);
    QCOMPARE(lines.last(), start_text);
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("qun"));
    QVERIFY(lines.first().startsWith(group_code_found));
    const QStringList files = files_in(QDir::currentPath());
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-14-")));
}

void Tst_window::lines_as_typed_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("logged");    // the input lines the run logs, in order
    QTest::addColumn<QStringList>("kw_values"); // the kw of each list page request
    QTest::addColumn<bool>("in_gbk"); // false: the keyword flow refuses the line, the run ends
    QTest::newRow("space inside a line")
        << QStringLiteral("a b") << QStringList{u"ab"_s} << QStringList{u"ab"_s, u"ab"_s} << true;
    QTest::newRow("only a tab") << QStringLiteral("\t") << QStringList{u"\t"_s}
                                << QStringList{u"%09"_s, u"%09"_s} << true;
    QTest::newRow("full-width space")
        << QStringLiteral("\u3000") << QStringList{QStringLiteral("\u3000")}
        << QStringList{u"%E3%80%80"_s, u"%E3%80%80"_s} << true;
    QTest::newRow("no-break space inside a name")
        << QStringLiteral("a\u00A0b") << QStringList{QStringLiteral("a\u00A0b")}
        << QStringList{u"a%C2%A0b"_s, u"a%C2%A0b"_s} << false;
    QTest::newRow("only a no-break space")
        << QStringLiteral("\u00A0") << QStringList{QStringLiteral("\u00A0")}
        << QStringList{u"%C2%A0"_s, u"%C2%A0"_s} << false;
    // The box shows a line separator as a line break: what the user sees as two lines is two.
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringList{u"a"_s, u"b"_s}
                                    << QStringList{u"a"_s, u"a"_s, u"b"_s, u"b"_s} << true;
    QTest::newRow("tab inside a line") << QStringLiteral("a\tb") << QStringList{u"a\tb"_s}
                                       << QStringList{u"a%09b"_s, u"a%09b"_s} << true;
    QTest::newRow("blank lines skipped")
        << QStringLiteral("a\n\n \nb\n") << QStringList{u"a"_s, u"b"_s}
        << QStringList{u"a"_s, u"a"_s, u"b"_s, u"b"_s} << true;
}

void Tst_window::lines_as_typed() {
    QFETCH(QString, input);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, kw_values);
    Gated_site gated;
    gui_Window w(gated.site.context(today));
    w.build_window();
    w.root->show();
    w.text1->setPlainText(input);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QFETCH(bool, in_gbk);
    // One blocked notice per line (each forum's second list page), then the completion notice.
    const int notices = static_cast<int>(logged.size()) + (in_gbk ? 1 : 0);
    const QList<Notice_seen> seen = wait_for_notices(notices);
    QCOMPARE(seen.size(), notices);
    if (in_gbk) {
        QCOMPARE(seen.last().text, done_text);
    } else {
        QTRY_VERIFY(pane_lines(w).contains(
            abort_line({Flow_failure::keyword_not_gbk, logged.last(), logged.last()})));
    }
    QVERIFY(w.context()->workers->wait_idle(30s));
    const QStringList kws = list_page_kws(gated.site);
    QCOMPARE(kws, kw_values);
    QStringList lines = pane_lines(w);
    std::reverse(lines.begin(), lines.end()); // oldest first
    QStringList inputs;
    for (const QString& l : lines) {
        if (logged.contains(l))
            inputs.append(l);
    }
    QCOMPARE(inputs, logged);
    QVERIFY(!lines.contains(QString())); // a blank line leaves no line in the pane
}

// Shift+Enter puts a line separator (U+2028) into the box's block, Enter a new block: both
// show as a line break, and both make a line of their own.
void Tst_window::typed_line_breaks_make_lines() {
    Gated_site gated;
    gui_Window w(gated.site.context(today));
    w.build_window();
    w.root->show();
    w.text1->setFocus();
    QTest::keyClick(w.text1, Qt::Key_A);
    QTest::keyClick(w.text1, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(w.text1, Qt::Key_B);
    QTest::keyClick(w.text1, Qt::Key_Return);
    QTest::keyClick(w.text1, Qt::Key_C);
    QVERIFY(w.text1->document()->toRawText().contains(QChar::LineSeparator));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    const QList<Notice_seen> seen = wait_for_notices(4); // three blocked, then the completion
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.last().text, done_text);
    QVERIFY(w.context()->workers->wait_idle(30s));
    const QStringList kws = list_page_kws(gated.site);
    QCOMPARE(kws, (QStringList{u"a"_s, u"a"_s, u"b"_s, u"b"_s, u"c"_s, u"c"_s}));
}

// The pane keeps every logged line: an undo typed into it has none of them to take back.
void Tst_window::undo_in_the_log_pane_takes_no_logged_line() {
    Gated_site gated;
    gui_Window w(gated.site.context(today));
    w.build_window();
    w.root->show();
    for (const QString& line : {u"first"_s, u"second"_s, u"third"_s})
        w.bridge()->log(line);
    QTRY_COMPARE(w.text2->toPlainText(), u"third\nsecond\nfirst\n"_s);
    w.text2->setFocus();
    QTest::keyClick(w.text2, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(w.text2, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.text2->toPlainText(), u"third\nsecond\nfirst\n"_s);
    // What the user types there still goes in.
    QTest::keyClick(w.text2, Qt::Key_X);
    QVERIFY(w.text2->toPlainText().contains(QLatin1Char('x')));
}

void Tst_window::lines_out_of_view_keep_text_and_user_place_data() {
    // Where the user's cursor stands, by line counted from the oldest, and by character on it
    // (-1: the line's end), then the selection's other end the same way (none: no selection).
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("anchor_line");
    QTest::addColumn<int>("anchor_column");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("cursor at the top") << 199 << 0 << 199 << 0 << false << false;
    QTest::newRow("cursor at an old line's end") << 20 << -1 << 20 << -1 << false << false;
    QTest::newRow("cursor at an old line's start") << 21 << 0 << 21 << 0 << false << false;
    QTest::newRow("old line selected to its end") << 30 << -1 << 30 << 0 << false << false;
    QTest::newRow("selection over old lines") << 10 << 5 << 40 << -1 << false << false;
    QTest::newRow("text typed into an old line") << 50 << 3 << 50 << 3 << true << false;
    QTest::newRow("pane emptied, then more lines") << 199 << 0 << 199 << 0 << false << true;
}

void Tst_window::lines_out_of_view_keep_text_and_user_place() {
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, anchor_line);
    QFETCH(int, anchor_column);
    QFETCH(bool, typed);
    QFETCH(bool, emptied);
    Gated_site gated;
    gui_Window w(gated.site.context(today));
    w.build_window();
    w.root->show();
    QStringList expected; // newest first
    int logged = 0;
    const auto log_lines = [&](int count) {
        // A run's pace: a few lines at a time, the pane drawn in between.
        for (int i = 0; i < count; ++i) {
            const QString text =
                u"https://tieba.baidu.com/p/%1 line %2"_s.arg(8000000000LL + logged).arg(logged);
            w.bridge()->log(text);
            expected.prepend(text);
            ++logged;
            if (i % 4 == 3) {
                QCoreApplication::processEvents();
                w.text2->viewport()->repaint();
            }
        }
        QTRY_COMPARE(w.text2->toPlainText(), expected.join(u'\n') + u'\n');
    };
    if (emptied) {
        log_lines(300);
        QTest::mouseClick(w.Button2, Qt::LeftButton);
        QCOMPARE(w.text2->toPlainText(), QString());
        expected.clear();
    }
    log_lines(200);
    const auto position_of = [&](int old_line, int at) {
        const QTextBlock block = w.text2->document()->findBlockByNumber(199 - old_line);
        return block.position() + (at < 0 ? block.length() - 1 : at);
    };
    QTextCursor place(w.text2->document());
    place.setPosition(position_of(anchor_line, anchor_column));
    place.setPosition(position_of(line, column), QTextCursor::KeepAnchor);
    w.text2->setTextCursor(place);
    if (typed) {
        // The window active and the pane focused, as when the user types: Qt then places the
        // cursor for the input method on every change, and lays out lines near it.
        w.root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.root));
        w.text2->setFocus();
        QTest::keyClicks(w.text2, u"typed"_s);
        expected[199 - line].insert(column, u"typed"_s);
        column += 5;
        if (anchor_line == line)
            anchor_column += 5;
    }
    const QString selected = w.text2->textCursor().selectedText();
    const int moved = 400;
    log_lines(moved);
    // The user's place moved down with the lines above it, and nothing else changed.
    const QTextCursor now = w.text2->textCursor();
    const auto position_after = [&](int old_line, int at) {
        const QTextBlock block = w.text2->document()->findBlockByNumber(199 + moved - old_line);
        return block.position() + (at < 0 ? block.length() - 1 : at);
    };
    QCOMPARE(now.position(), position_after(line, column));
    QCOMPARE(now.anchor(), position_after(anchor_line, anchor_column));
    QCOMPARE(now.selectedText(), selected);
    // Ctrl+A and copy give every line, newest first.
    w.text2->setFocus();
    QTest::keyClick(w.text2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.text2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected.join(u'\n') + u'\n');
    // Of the 500 lines below the top hundred, every one was drawn, but only those near the view
    // or the user's cursor keep their laid-out lines, a few pages' worth however many lines
    // went by (a block made again without its layout gets an empty one when asked).
    int laid_out_below = 0;
    for (QTextBlock b = w.text2->document()->findBlockByNumber(100); b.isValid(); b = b.next())
        laid_out_below += b.layout()->lineCount() > 0 ? 1 : 0;
    QVERIFY2(laid_out_below <= 8 * 17, qPrintable(QString::number(laid_out_below)));
}

void Tst_window::second_click_and_clear_during_run() {
    Gated_site gated;
    gated.open = false;
    gui_Window w(gated.site.context(today));
    w.build_window();
    w.root->show();
    w.text1->setPlainText(QStringLiteral("群"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QTest::mouseClick(w.Button1, Qt::LeftButton); // not guarded: a second run starts at once
    QTRY_COMPARE(gated.site.forum().count_requests("/f"), 2);
    QTRY_COMPARE(pane_lines(w).count(start_text), 2);

    QTest::mouseClick(w.Button2, Qt::LeftButton); // clear while both runs wait
    QCOMPARE(w.text1->toPlainText(), QString());
    QCOMPARE(w.text2->toPlainText(), QString());
    gated.open = true;

    const QList<Notice_seen> seen = wait_for_notices(4); // two blocked, two completions
    QCOMPARE(seen.size(), 4);
    int done = 0;
    for (const Notice_seen& n : seen)
        done += n.text == done_text;
    QCOMPARE(done, 2);
    QVERIFY(w.context()->workers->wait_idle(30s));
    // The runs went on with what they had read: both workers logged into the cleared pane.
    QTRY_COMPARE(pane_lines(w).count(gated.site.forum().base() + QStringLiteral("/p/1")), 2);
    QCOMPARE(files_in(QDir::currentPath()).size(), 2);
}

void Tst_window::failed_flow_ends_run_visibly() {
    Loopback_site site;
    site.forum().route("/f", [](const Served_request& req) {
        Reply r;
        r.status = 302; // a redirect loop: the list page request fails
        r.headers = {{"Location", req.target}};
        return r;
    });
    gui_Window w(site.context(today));
    w.build_window();
    w.root->show();
    w.text1->setPlainText(QStringLiteral("手机\n群"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    // 31 answers, each on a connection of its own: slow under an emulator.
    QTRY_VERIFY_WITH_TIMEOUT(w.text2->toPlainText().contains(abort_prefix), 120000);
    QTRY_COMPARE(w.Button1->text(), start_label);
    const QStringList lines = pane_lines(w);
    QVERIFY(lines.first().startsWith(abort_prefix));
    QVERIFY(lines.first().contains(QStringLiteral("手机")));
    // It says why, in the request's own words (curl's: "Maximum (30) redirects followed").
    QVERIFY2(lines.first().contains(QStringLiteral("（Maximum (30) redirects followed）")),
             qPrintable(lines.first()));
    QVERIFY(!lines.contains(QStringLiteral("群"))); // the remaining lines are not processed
    QTest::qWait(100);
    QVERIFY(answer_notices().isEmpty()); // no completion notice
    QCOMPARE(site.forum().count_requests("/f/search/res"), 0);
}

void Tst_window::closing_during_run_exits_promptly() {
    Loopback_site site;
    // The first list page answers; the second one and every picture stall, so the run
    // thread and the workers are all in the middle of a request when the window closes.
    const QString pics = site.pictures().base();
    const QString sign = picture_sign(QStringLiteral("stall"));
    site.forum().route("/f", [](const Served_request& req) {
        if (req.param("pn") == "0")
            return page(list_page(QStringLiteral("群"),
                                  {{QStringLiteral("/p/1"), QStringLiteral("群")}}, true));
        Reply r;
        r.stream = [](Body_stream& s) { s.wait(20s); };
        return r;
    });
    site.forum().route("/p/1", [pics, sign](const Served_request&) {
        return page(thread_page(QStringLiteral("群"),
                                {{QStringLiteral("2026-12-14 10:00"), picture_markup(pics, sign)},
                                 {QStringLiteral("2026-12-15 10:00"), QStringLiteral("顶")}}));
    });
    const QString ca_file = site.write_ca_file();
    QVERIFY(!ca_file.isEmpty());

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(helper_program(QStringLiteral("window_driver")),
                  {QStringLiteral("close-during-run"), site.forum().base(), pics, ca_file});
    QVERIFY(program.waitForStarted());
    const bool ended = program.waitForFinished(20000);
    const QByteArray output = program.readAll();
    QVERIFY2(ended, ("the program did not end after its window closed: " + output).constData());
    QVERIFY2(output.contains("closing during the run"), output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(files_in(QStringLiteral("img_ewm")).isEmpty());
}

void Tst_window::notices_show_plain_text_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("tags") << QStringLiteral("<body>oops</body>");
    QTest::newRow("entity") << QStringLiteral("a&lt;b");
    QTest::newRow("markup over lines") << QStringLiteral("<b>更新</b>\n<a href=\"x\">下载</a>");
    QTest::newRow("instructions") << instructions_text();
}

void Tst_window::notices_show_plain_text() {
    QFETCH(QString, message);
    Loopback_site site;
    gui_Window w(site.context(today));
    w.build_window();
    w.root->show();
    w.root->bridge->notice(QStringLiteral("提示"), message); // on the UI thread: shown at once
    const QList<Notice_seen> seen = wait_for_notices(1);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, message);
    QCOMPARE(seen[0].format, Qt::PlainText);
}

// A click while the system has no thread to spare: one line in the pane, and the window goes
// on.
void Tst_window::refused_run_thread_keeps_window() {
    // In a process of its own: while threads are refused, no other test's thread may run.
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(helper_program(QStringLiteral("window_driver")),
                  {QStringLiteral("refused-thread"), QStringLiteral("-"), QStringLiteral("-")});
    QVERIFY(program.waitForFinished(60000));
    const QString out = QString::fromUtf8(program.readAll());
    if (out.contains(u"refusing: no"_s))
        QSKIP("refused threads are staged on Linux only (an address-space limit); Windows' "
              "counterpart, a job memory limit, Wine does not enforce "
              "(tests/wine/job_memory_limit.c)");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit); // the program did not end by itself
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(out.contains(u"pane: "_s + run_not_started_text + u'\n'), qPrintable(out));
    QCOMPARE(out.count(u"pane: "_s), 1);
    QVERIFY2(out.contains(u"button: "_s + start_label), qPrintable(out));
}

QTEST_MAIN(Tst_window)
#include "tst_window.moc"
