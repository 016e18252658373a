// Pictures that cannot be saved because of the user's own machine: a full drive, a working
// folder that refuses files, a file where img_ewm or its dated folder should be. Each is told
// once, in words the user can act on, and again only once a picture has been saved since;
// the pictures are skipped, nothing is left behind, and once the fault is gone every picture
// is saved again. The faults are made for real.
#include "code_pictures.h"
#include "http_client.h"
#include "loopback_site.h"
#include "picture_check.h"
#include "recording_log.h"
#include "site_pages.h"
#include "staged_faults.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

using namespace lumotra;
using namespace lumotra::test;

namespace {

const QDate today(2026, 12, 16);
const QString folder_date = QStringLiteral("2026-12-16");
const QString tail = QStringLiteral("2026-12-3");
constexpr qint64 page = 4096;

QString native_absolute(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

enum class Fault {
    drive_full_for_the_temporary_file,
    drive_full_for_the_copy, // room for the temporary picture, none for its copy
    folder_refuses_files,
    file_where_img_ewm_goes,
    file_where_the_dated_folder_goes,
};

// One picture pass: two group-code pictures, then one without a code.
struct Pass {
    QStringList addresses;
    QByteArrayList sent; // the group-code pictures
    std::shared_ptr<Recording_log> log = std::make_shared<Recording_log>();
};

Pass run_pass(Loopback_site& site, const Context& ctx, const QString& name) {
    Pass pass;
    QString block;
    for (int i = 0; i < 3; ++i) {
        const QString sign = picture_sign(name + QString::number(i));
        const QByteArray token = "SaveFaultPass_" + name.toLatin1() + QByteArray::number(i);
        const QByteArray jpeg =
            i < 2 ? jpeg_bytes(forum_picture({group_qr(token)}))
                  : jpeg_bytes(forum_picture({qr_code("https://example.com/" + token)}));
        if (i < 2)
            pass.sent.append(jpeg);
        site.add_picture(sign, jpeg);
        pass.addresses.append(picture_address(site.pictures().base(), sign));
        block += picture_markup(site.pictures().base(), sign);
    }
    Page_reader reader;
    picture_pass(ctx, reader, Text_view::checked(block), tail, folder_date, pass.log);
    return pass;
}

// Makes one fault, takes it away and makes it again, in a working folder of its own.
class Staged_fault {
public:
    Staged_fault(Fault fault, Loopback_site& site) : fault_(fault) {
        const QString drive = site.work_dir() + QStringLiteral("/drive");
        QDir().mkpath(drive);
        QString base = drive;
        if (fault_ == Fault::drive_full_for_the_temporary_file ||
            fault_ == Fault::drive_full_for_the_copy) {
            drive_.emplace(drive, 4);
            why_not_ = drive_->why_not();
            base = drive_->mount_point();
        }
        // The working folder lies on the small drive for the faults of a full one.
        QDir().mkpath(base + QStringLiteral("/run"));
        QDir::setCurrent(base + QStringLiteral("/run"));
    }
    QString why_not() const { return why_not_; }

    // `picture_bytes`: the size of the largest picture of a pass.
    bool make(qint64 picture_bytes) {
        switch (fault_) {
        case Fault::drive_full_for_the_temporary_file:
            return drive_->fill_leaving(page);
        case Fault::drive_full_for_the_copy: {
            const qint64 pages = (picture_bytes + page - 1) / page;
            return drive_->fill_leaving((pages + 1) * page);
        }
        case Fault::folder_refuses_files:
            refused_.emplace(QDir::currentPath());
            if (!refused_->why_not().isEmpty())
                why_not_ = refused_->why_not();
            return why_not_.isEmpty();
        case Fault::file_where_img_ewm_goes:
            return write_plain(QStringLiteral("img_ewm"), "not a folder");
        case Fault::file_where_the_dated_folder_goes:
            return QDir().mkpath(QStringLiteral("img_ewm")) &&
                   write_plain(QStringLiteral("img_ewm/") + folder_date, "not a folder");
        }
        return false;
    }
    bool take_away() {
        switch (fault_) {
        case Fault::drive_full_for_the_temporary_file:
        case Fault::drive_full_for_the_copy:
            return drive_->remove_filling();
        case Fault::folder_refuses_files:
            refused_.reset();
            return true;
        case Fault::file_where_img_ewm_goes:
            return QFile::remove(QStringLiteral("img_ewm"));
        case Fault::file_where_the_dated_folder_goes:
            return QFile::remove(QStringLiteral("img_ewm/") + folder_date);
        }
        return false;
    }
    // What the user is to read while the fault holds.
    QString told() const {
        switch (fault_) {
        case Fault::drive_full_for_the_temporary_file:
        case Fault::drive_full_for_the_copy:
            return disk_full_text.arg(drive_->drive_name(), space_left_text(drive_->free_bytes()));
        case Fault::folder_refuses_files:
            return unwritable_folder_text;
        case Fault::file_where_img_ewm_goes:
            return file_in_the_way_text.arg(native_absolute(QStringLiteral("img_ewm")));
        case Fault::file_where_the_dated_folder_goes:
            return file_in_the_way_text.arg(
                native_absolute(QStringLiteral("img_ewm/") + folder_date));
        }
        return {};
    }
    // The files the fault itself puts in the working folder.
    QStringList own_files() const {
        if (fault_ == Fault::file_where_img_ewm_goes)
            return {QStringLiteral("img_ewm")};
        if (fault_ == Fault::file_where_the_dated_folder_goes)
            return {QStringLiteral("img_ewm/") + folder_date};
        return {};
    }

private:
    Fault fault_;
    std::optional<Small_drive> drive_;
    std::optional<Refused_folder> refused_;
    QString why_not_;
};

qint64 largest(const QByteArrayList& pictures) {
    qint64 most = 0;
    for (const QByteArray& p : pictures)
        most = std::max<qint64>(most, p.size());
    return most;
}

} // namespace

class Tst_save_faults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { http_global_init(); }
    void told_once_until_a_picture_is_saved_data();
    void told_once_until_a_picture_is_saved();
};

void Tst_save_faults::told_once_until_a_picture_is_saved_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("drive full: no room for the temporary picture")
        << int(Fault::drive_full_for_the_temporary_file);
    QTest::newRow("drive full: room for the temporary picture, none for its copy")
        << int(Fault::drive_full_for_the_copy);
    QTest::newRow("working folder refuses files") << int(Fault::folder_refuses_files);
    QTest::newRow("a file where img_ewm goes") << int(Fault::file_where_img_ewm_goes);
    QTest::newRow("a file where the dated folder goes")
        << int(Fault::file_where_the_dated_folder_goes);
}

// Twice over: the fault is made, two passes meet it, it is taken away, a pass saves every
// picture, and the user takes the pictures away.
void Tst_save_faults::told_once_until_a_picture_is_saved() {
    QFETCH(int, fault);
    Loopback_site site;
    Staged_fault staged(static_cast<Fault>(fault), site);
    if (!staged.why_not().isEmpty())
        QSKIP(qPrintable(staged.why_not()));
    const Context ctx = site.context(today);
    const qint64 picture_bytes = largest(run_pass(site, ctx, QStringLiteral("sizes")).sent);
    QVERIFY(picture_bytes > 2 * page); // so that a drive with room for one has none for two
    QVERIFY(QDir(QStringLiteral("img_ewm")).removeRecursively());
    for (int round = 0; round < 2; ++round) {
        const QString at = QStringLiteral("round %1").arg(round + 1);
        const bool made = staged.make(picture_bytes);
        if (!staged.why_not().isEmpty())
            QSKIP(qPrintable(staged.why_not()));
        QVERIFY2(made, qPrintable(at));

        // The first picture that cannot be saved tells why; nothing else is logged.
        const Pass met = run_pass(site, ctx, QStringLiteral("met%1_").arg(round));
        const QString told = staged.told();
        QCOMPARE(met.log->notices().size(), 1);
        QCOMPARE(met.log->notices()[0].title, notice_title);
        QCOMPARE(met.log->notices()[0].message, told);
        QCOMPARE(met.log->lines(),
                 (QStringList{met.addresses[0], told, met.addresses[1], met.addresses[2]}));
        QCOMPARE(files_in(QDir::currentPath()), staged.own_files());

        // While it holds, the pictures are skipped without a word.
        const Pass again = run_pass(site, ctx, QStringLiteral("again%1_").arg(round));
        QVERIFY(again.log->notices().isEmpty());
        QCOMPARE(again.log->lines(), again.addresses);
        QCOMPARE(files_in(QDir::currentPath()), staged.own_files());

        // Once it is gone, every picture is saved again by itself.
        QVERIFY(staged.take_away());
        const Pass freed = run_pass(site, ctx, QStringLiteral("freed%1_").arg(round));
        QVERIFY(freed.log->notices().isEmpty());
        const QStringList files = files_in(QDir::currentPath());
        QCOMPARE(files.size(), freed.sent.size());
        QByteArrayList saved;
        for (const QString& name : files) {
            QVERIFY2(name.startsWith(QStringLiteral("img_ewm/2026-12-16/2026-12-3-")),
                     qPrintable(name));
            QCOMPARE(freed.log->count(group_code_found + name.section(QLatin1Char('/'), -1)), 1);
            saved.append(read_file(name));
        }
        QByteArrayList sent = freed.sent;
        std::sort(saved.begin(), saved.end());
        std::sort(sent.begin(), sent.end());
        QCOMPARE(saved, sent);
        QVERIFY(QDir(QStringLiteral("img_ewm")).removeRecursively());
    }
}

// The mount namespace is entered before Qt starts a thread; a row that finds none skips.
int main(int argc, char** argv) {
    enter_private_mounts();
    QGuiApplication app(argc, argv);
    Tst_save_faults suite;
    return QTest::qExec(&suite, argc, argv);
}
#include "tst_save_faults.moc"
