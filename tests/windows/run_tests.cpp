// The test zip's runner: runs every test that tests.json beside it names, each with its time
// limit and environment, and prints each test's outcome, its skipped rows with their reasons,
// the rows that asserted only because this is a real Windows, and a last line
//   N passed, N failed, N skipped
// counting rows (a Qt Test function or data row; a program of another kind is one row). The
// exit code is 0 when nothing failed.
//   run-tests.exe [--no-pause] [name ...]
// A name runs only the tests whose names hold it. "%HERE%" in tests.json is this folder.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// What the test's own notes say of a row that only a real Windows asserts
// (tests/support/test_files.h).
const QString real_windows_note = QStringLiteral("asserted on a real Windows");
// Enough of a test's output to show what went wrong.
constexpr qsizetype kept_output = 16 << 20;

void say(const QString& line) {
    std::cout << line.toLocal8Bit().constData() << '\n' << std::flush;
}

struct Test {
    QString name;
    QStringList command; // the program and its arguments
    QStringList environment;
    int timeout_s = 900;
};

struct Outcome {
    int passed = 0, failed = 0, skipped = 0;
    QStringList failures;          // the failing rows, each with its message and place
    QStringList skips;             // each skipped row with its reason
    QStringList real_windows_rows; // rows that asserted what only a real Windows holds
    bool ended_well = false;
    QString ending; // how the program ended, when not well
};

QString here_folder() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString expanded(QString text) {
    return text.replace(QStringLiteral("%HERE%"), here_folder());
}

QList<Test> read_tests(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(QDir::toNativeSeparators(path));
        return {};
    }
    QList<Test> tests;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject o = value.toObject();
        Test t;
        t.name = o[QStringLiteral("name")].toString();
        for (const QJsonValue& part : o[QStringLiteral("command")].toArray())
            t.command << expanded(part.toString());
        for (const QJsonValue& entry : o[QStringLiteral("environment")].toArray())
            t.environment << expanded(entry.toString());
        t.timeout_s = o[QStringLiteral("timeout")].toInt(900);
        if (!t.name.isEmpty() && !t.command.isEmpty())
            tests << t;
    }
    if (tests.isEmpty())
        error = QStringLiteral("%1 names no test").arg(QDir::toNativeSeparators(path));
    return tests;
}

// The row a Qt Test line names: "PASS   : Tst_x::f(row) message" gives "Tst_x::f(row)" and the
// message.
void split_row(const QString& rest, QString& row, QString& message) {
    int depth = 0;
    qsizetype end = 0;
    for (; end < rest.size(); ++end) {
        const QChar c = rest.at(end);
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u' ' && depth == 0)
            break;
    }
    row = rest.left(end);
    message = rest.mid(end).trimmed();
}

// Counts a Qt Test run's rows from its results as text.
void read_qt_results(const QString& text, Outcome& outcome) {
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const auto rest = [&line] { return line.mid(line.indexOf(u':') + 1).trimmed(); };
        QString row, message;
        if (line.startsWith(QStringLiteral("PASS   :"))) {
            ++outcome.passed;
        } else if (line.startsWith(QStringLiteral("FAIL!  :")) ||
                   line.startsWith(QStringLiteral("XPASS  :"))) {
            ++outcome.failed;
            split_row(rest(), row, message);
            QString where;
            if (i + 1 < lines.size() && lines[i + 1].trimmed().startsWith(QStringLiteral("Loc:")))
                where = QStringLiteral(" at ") + lines[i + 1].trimmed().mid(4).trimmed();
            outcome.failures << row + QStringLiteral(": ") + message + where;
        } else if (line.startsWith(QStringLiteral("SKIP   :"))) {
            ++outcome.skipped;
            split_row(rest(), row, message);
            outcome.skips << row + QStringLiteral(": ") + message;
        } else if (line.startsWith(QStringLiteral("QINFO  :")) &&
                   line.endsWith(real_windows_note)) {
            split_row(rest(), row, message);
            if (!outcome.real_windows_rows.contains(row))
                outcome.real_windows_rows << row;
        }
    }
}

Outcome run(const Test& test, const QTemporaryDir& scratch) {
    Outcome outcome;
    QStringList arguments = test.command.mid(1);
    // Under Wine Qt Test writes its results to the debugger's output: to a file, everywhere.
    const bool qt_test = test.name.startsWith(QStringLiteral("tst_"));
    const QString results =
        QDir::toNativeSeparators(scratch.filePath(test.name + QStringLiteral(".txt")));
    if (qt_test)
        arguments << QStringLiteral("-o") << results + QStringLiteral(",txt");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : test.environment) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals > 0)
            environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(here_folder());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    QByteArray output;
    QObject::connect(&process, &QProcess::readyRead, [&] {
        const QByteArray got = process.readAll();
        if (output.size() < kept_output)
            output += got.left(kept_output - output.size());
    });
    process.start(test.command.first(), arguments);
    if (!process.waitForStarted(60'000)) {
        outcome.ending = QStringLiteral("did not start: ") + process.errorString();
        outcome.failed = 1;
        return outcome;
    }
    if (!process.waitForFinished(test.timeout_s * 1000)) {
        process.kill();
        process.waitForFinished(60'000);
        outcome.ending = QStringLiteral("still running after %1 s: ended").arg(test.timeout_s);
    } else if (process.exitStatus() != QProcess::NormalExit) {
        outcome.ending = QStringLiteral("crashed");
    } else if (process.exitCode() != 0) {
        outcome.ending = QStringLiteral("exit code %1").arg(process.exitCode());
    } else {
        outcome.ended_well = true;
    }
    output += process.readAll();
    if (qt_test) {
        QFile file(results);
        if (file.open(QIODevice::ReadOnly))
            read_qt_results(QString::fromUtf8(file.readAll()), outcome);
    } else if (outcome.ended_well) {
        outcome.passed = 1;
    }
    // A program that did not end well failed, whatever rows it passed before.
    if (!outcome.ended_well && outcome.failed == 0)
        outcome.failed = 1;
    if (!outcome.ended_well || outcome.failed > 0) {
        const QStringList lines = QString::fromLocal8Bit(output).split(u'\n');
        outcome.failures << QStringLiteral("its last output:");
        for (const QString& line : lines.mid(std::max<qsizetype>(0, lines.size() - 40)))
            outcome.failures << QStringLiteral("  ") + line.trimmed();
    }
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool pause = true;
    QStringList wanted;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QStringLiteral("--no-pause"))
            pause = false;
        else
            wanted << argument;
    }
    QString error;
    const QList<Test> tests =
        read_tests(app.applicationDirPath() + QStringLiteral("/tests.json"), error);
    int passed = 0, failed = 0, skipped = 0, programs_failed = 0;
    QStringList real_windows_rows;
    const QTemporaryDir scratch;
    if (!error.isEmpty() || !scratch.isValid()) {
        say(error.isEmpty() ? QStringLiteral("no folder for the results") : error);
        ++programs_failed;
    }
    int number = 0;
    for (const Test& test : tests) {
        ++number;
        if (!wanted.isEmpty() &&
            std::none_of(wanted.begin(), wanted.end(),
                         [&test](const QString& w) { return test.name.contains(w); }))
            continue;
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = run(test, scratch);
        const bool good = outcome.ended_well && outcome.failed == 0;
        say(QStringLiteral("[%1/%2] %3: %4 (%5 passed, %6 failed, %7 skipped, %8 s)%9")
                .arg(number)
                .arg(tests.size())
                .arg(test.name, good ? QStringLiteral("passed") : QStringLiteral("FAILED"))
                .arg(outcome.passed)
                .arg(outcome.failed)
                .arg(outcome.skipped)
                .arg(timer.elapsed() / 1000.0, 0, 'f', 1)
                .arg(outcome.ending.isEmpty() ? QString() : QStringLiteral(": ") + outcome.ending));
        for (const QString& line : outcome.failures)
            say(QStringLiteral("    ") + line);
        for (const QString& skip : outcome.skips)
            say(QStringLiteral("    skipped: ") + skip);
        passed += outcome.passed;
        failed += outcome.failed;
        skipped += outcome.skipped;
        programs_failed += good ? 0 : 1;
        for (const QString& row : outcome.real_windows_rows)
            real_windows_rows << test.name + QStringLiteral(": ") + row;
    }
    if (real_windows_rows.isEmpty()) {
        say(QStringLiteral("No row asserted what only a real Windows holds (under Wine they skip, "
                           "each saying why)."));
    } else {
        say(QStringLiteral("Asserted only because this is a real Windows (%1 rows):")
                .arg(real_windows_rows.size()));
        for (const QString& row : real_windows_rows)
            say(QStringLiteral("    ") + row);
    }
    say(QStringLiteral("%1 passed, %2 failed, %3 skipped").arg(passed).arg(failed).arg(skipped));
    if (pause) {
        say(QStringLiteral("Press Enter to close this window."));
        std::getchar();
    }
    return failed == 0 && programs_failed == 0 ? 0 : 1;
}
