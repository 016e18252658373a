// Saving pictures on machines as users have them: a scanner that holds every new file for a
// moment (a real second program, on Windows), a working folder deeper than MAX_PATH, and one
// that cannot be written.
#include "code_pictures.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "platform/file_ops.h"
#ifdef _WIN32
#include "platform/long_path_win.h"
#endif
#include "recording_log.h"
#include "safe_save.h"
#include "site_pages.h"
#include "stale_partials.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <algorithm>

using namespace lumotra;
using namespace lumotra::test;
using namespace Qt::StringLiterals;

namespace {

const QDate today(2026, 12, 16);
const QString folder_date = QStringLiteral("2026-12-16");
const QString tail = QStringLiteral("2026-12-3");

// The scanner stand-in (tests/windows/scanner_standin.cpp), started and ready.
class Scanner {
public:
    // `mode` "watch" (a folder) or "hold" (one file).
    Scanner(const QString& mode, const QString& path, int hold_ms) {
        process_.start(helper_program(QStringLiteral("scanner_standin")),
                       {mode, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()),
                        QString::number(hold_ms)});
        ready_ = process_.waitForStarted(10000) && process_.waitForReadyRead(10000);
    }
    ~Scanner() {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(100)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool ready() const { return ready_; }
    // Waits for a hold to end.
    bool finish() { return process_.waitForFinished(20000) && process_.exitCode() == 0; }

private:
    QProcess process_;
    bool ready_ = false;
};

// One picture pass over `count` group-code pictures and one without a code.
struct Pass_result {
    QStringList files;
    QByteArrayList sent;
    std::shared_ptr<Recording_log> log = std::make_shared<Recording_log>();
};

Pass_result run_pass(Loopback_site& site, int count, const Context& ctx) {
    Pass_result result;
    QString block;
    for (int i = 0; i <= count; ++i) {
        const QString sign = picture_sign(QStringLiteral("held%1").arg(i));
        const QByteArray jpeg =
            i < count ? jpeg_bytes(forum_picture(
                            {group_qr(QByteArray("HeldHeldHeldHe_") + QByteArray::number(i))}))
                      : jpeg_bytes(forum_picture({qr_code("https://example.com/no-group")}));
        if (i < count)
            result.sent.append(jpeg);
        site.add_picture(sign, jpeg);
        block += picture_markup(site.pictures().base(), sign);
    }
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, result.log);
    result.files = files_in(QDir::currentPath());
    return result;
}

// Every picture saved whole and visible, and nothing else left in the working folder.
void verify_all_saved(const Pass_result& pass) {
    QCOMPARE(pass.files.size(), pass.sent.size());
    QByteArrayList saved;
    for (const QString& name : pass.files) {
        QVERIFY2(name.startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-3-")),
                 qPrintable(name));
        QVERIFY2(!hidden_from_user(name), qPrintable(name));
        saved.append(read_file(name));
    }
    QByteArrayList sent = pass.sent;
    std::sort(saved.begin(), saved.end());
    std::sort(sent.begin(), sent.end());
    QCOMPARE(saved, sent);
}

} // namespace

class Tst_held_files : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void held_files_data();
    void held_files();
    void scanner_beside_the_pass();
    void scratch_file_out_of_sight();
    void deep_working_folder();
    void long_path_forms_data();
    void long_path_forms();
    void unwritable_folder_told_once_data();
    void unwritable_folder_told_once();
};

void Tst_held_files::held_files_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("hold_ms");
    QTest::addColumn<bool>("done");
    QTest::newRow("delete, held a moment") << QStringLiteral("delete") << 300 << true;
    QTest::newRow("rename over, source held a moment") << QStringLiteral("replace") << 300 << true;
    QTest::newRow("unhide, held a moment") << QStringLiteral("unhide") << 300 << true;
    // Past the retries the operation fails, and says so: nothing is lost, the file stays.
    QTest::newRow("delete, held for long") << QStringLiteral("delete") << 6000 << false;
    QTest::newRow("rename over, source held for long")
        << QStringLiteral("replace") << 6000 << false;
}

void Tst_held_files::held_files() {
#ifndef _WIN32
    QSKIP("only Windows refuses to rename or delete a file that another program reads");
#endif
    QFETCH(QString, operation);
    QFETCH(int, hold_ms);
    QFETCH(bool, done);
    const Loopback_site site; // a working folder of its own
    const QString file = QStringLiteral("held.jpg"), target = QStringLiteral("target.jpg");
    QVERIFY(operation == QLatin1String("unhide") ? write_hidden_file(file, "picture").ok()
                                                 : write_plain(file, "picture"));
    QVERIFY(write_plain(target, "earlier"));
    Scanner scanner(QStringLiteral("hold"), file, hold_ms);
    QVERIFY(scanner.ready());
    bool result = false;
    if (operation == QLatin1String("delete"))
        result = remove_file(file);
    else if (operation == QLatin1String("replace"))
        result = replace_file(file, target);
    else
        result = unhide_file(file);
    QCOMPARE(result, done);
    if (operation == QLatin1String("delete"))
        QCOMPARE(QFileInfo::exists(file), !done);
    if (operation == QLatin1String("replace")) {
        QCOMPARE(read_file(target), done ? QByteArray("picture") : QByteArray("earlier"));
        QCOMPARE(read_file(file), done ? QByteArray() : QByteArray("picture"));
    }
    if (operation == QLatin1String("unhide"))
        QVERIFY(!is_unfinished_file(file) && !hidden_from_user(file));
}

// A scanner that opens every new file in the working folder and under img_ewm for 300 ms, as
// on-access virus scanners do: every picture is saved, and nothing is left behind.
void Tst_held_files::scanner_beside_the_pass() {
#ifndef _WIN32
    QSKIP("only Windows refuses to rename or delete a file that another program reads");
#endif
    Loopback_site site;
    Scanner scanner(QStringLiteral("watch"), QDir::currentPath(), 300);
    QVERIFY(scanner.ready());
    const Pass_result pass = run_pass(site, 4, site.context(today));
    verify_all_saved(pass);
    QCOMPARE(pass.log->count(group_code_found + pass.files[0].section(QLatin1Char('/'), -1)), 1);
}

// The temporary picture is out of Explorer's sight (no listing, no thumbnail) while it lives.
void Tst_held_files::scratch_file_out_of_sight() {
    Loopback_site site;
    const QString sign = picture_sign(QStringLiteral("scratch"));
    site.add_picture(sign, jpeg_bytes(forum_picture({qr_code("no group here")})));
    const Img_result result =
        get_img(site.context(today), picture_address(site.pictures().base(), sign), tail,
                folder_date, std::make_shared<Recording_log>());
    QVERIFY(result.ok);
    QVERIFY(QFileInfo::exists(result.temp_name));
    QCOMPARE(result.temp_name.left(tail.size() + 1), tail + QLatin1Char('-'));
#ifdef _WIN32
    QVERIFY(hidden_from_user(result.temp_name));
    if (not_under_wine()) // Wine keeps only the hidden and system attributes
        QVERIFY(marked_temporary(result.temp_name));
#endif
    QVERIFY(remove_file(result.temp_name));
    QVERIFY(files_in(QDir::currentPath()).isEmpty());
}

// A working folder far deeper than MAX_PATH (260): temporary pictures, saves and the clean-up
// at start all work there.
void Tst_held_files::deep_working_folder() {
    Loopback_site site;
    const QString home = QDir::currentPath();
    QString deep = home;
    while (deep.size() < 320)
        deep += QStringLiteral("/一个很深的文件夹-a-folder-deep-down-in-the-users-tree");
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QDir::setCurrent(deep));
    const Pass_result pass = run_pass(site, 2, site.context(today));
    verify_all_saved(pass);
    QVERIFY(pass.log->notices().isEmpty());
    QVERIFY(write_hidden_file(QStringLiteral("img_ewm/2026-12-16/") +
                                  QLatin1String(partial_prefix) +
                                  QStringLiteral("1-2026-12-3-0000000000000001.jpg"),
                              "half"));
    remove_stale_partials(QStringLiteral("img_ewm"), -1);
    QCOMPARE(files_in(QDir::currentPath()), pass.files);
    QVERIFY(QDir::setCurrent(home));
}

// The names Windows' file functions are given: every path absolute and prefixed, a share's
// as \\?\UNC\ (no share can be reached under Wine, so the form is checked, not a file there).
void Tst_held_files::long_path_forms_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("form"); // "<here>" stands for the current folder
    QTest::newRow("drive") << u"C:/a/b.jpg"_s << u"\\\\?\\C:\\a\\b.jpg"_s;
    QTest::newRow("drive, back-slashes and ..")
        << u"C:\\a\\..\\b\\.\\c.jpg"_s << u"\\\\?\\C:\\b\\c.jpg"_s;
    QTest::newRow("relative") << u"img_ewm/2026-12-16/x.jpg"_s
                              << u"<here>\\img_ewm\\2026-12-16\\x.jpg"_s;
    QTest::newRow("share") << u"//server/share/img_ewm/x.jpg"_s
                           << u"\\\\?\\UNC\\server\\share\\img_ewm\\x.jpg"_s;
    QTest::newRow("share, back-slashes and ..")
        << u"\\\\server\\share\\a\\..\\x.jpg"_s << u"\\\\?\\UNC\\server\\share\\x.jpg"_s;
    QTest::newRow("share, Chinese names")
        << u"//服务器/共享/图片.jpg"_s << u"\\\\?\\UNC\\服务器\\共享\\图片.jpg"_s;
}

void Tst_held_files::long_path_forms() {
#ifndef _WIN32
    QSKIP("the \\\\?\\ forms are Windows' own");
#else
    QFETCH(QString, path);
    QFETCH(QString, form);
    form.replace(u"<here>"_s, u"\\\\?\\"_s + QDir::toNativeSeparators(QDir::currentPath()));
    QCOMPARE(long_path_form(path), form);
#endif
}

void Tst_held_files::unwritable_folder_told_once_data() {
    QTest::addColumn<QString>("fault");
    // img_ewm cannot be made: a file of that name stands in the way.
    QTest::newRow("img_ewm cannot be made") << QStringLiteral("img_ewm is a file");
#ifndef _WIN32
    // No temporary picture can be written: the working folder is gone (even root cannot
    // write there, as it can in a read-only folder).
    QTest::newRow("working folder refuses files") << QStringLiteral("working folder gone");
#endif
}

// Two runs' worth of pictures that cannot be saved: the user is told once, in Chinese, why.
void Tst_held_files::unwritable_folder_told_once() {
    QFETCH(QString, fault);
    Loopback_site site;
    const QString home = QDir::currentPath();
    const QString work = home + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir::setCurrent(work));
    if (fault == QLatin1String("img_ewm is a file"))
        QVERIFY(write_plain(QStringLiteral("img_ewm"), "not a folder"));
    else
        QVERIFY(QDir(home).rmdir(QStringLiteral("work")));
    const Context ctx = site.context(today);
    const Pass_result first = run_pass(site, 2, ctx);
    const Pass_result second = run_pass(site, 2, ctx);
    // A file in the way is named; a working folder that is gone cannot be written.
    const QString told =
        fault == QLatin1String("img_ewm is a file")
            ? file_in_the_way_text.arg(QDir::toNativeSeparators(work + QStringLiteral("/img_ewm")))
            : unwritable_folder_text;
    QCOMPARE(first.log->notices().size(), 1);
    QCOMPARE(first.log->notices()[0].title, notice_title);
    QCOMPARE(first.log->notices()[0].message, told);
    QCOMPARE(first.log->count(told), 1);
    QVERIFY(second.log->notices().isEmpty());
    QCOMPARE(second.log->count(told), 0);
    QVERIFY(QDir::setCurrent(home));
    QCOMPARE(files_in(home), fault == QLatin1String("img_ewm is a file")
                                 ? QStringList{QStringLiteral("work/img_ewm")}
                                 : QStringList{});
}

QTEST_MAIN(Tst_held_files)
#include "tst_held_files.moc"
