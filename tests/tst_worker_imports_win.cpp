// The picture worker, as the build made it, names no DLL that the loader could take from
// outside Windows' own known set: the loader maps a known DLL from the \KnownDlls section
// directory and nothing else, so no file beside the worker, in the working folder or on the
// path can stand in for it. Read from the worker's file (its import and delay-load import
// directories) by the test's own PE reader, which the rows below also hold to the loader and
// to crafted images.
#include "pe_imports.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <windows.h>

using namespace lumotra::test;

namespace {

// The values of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs that every
// 64-bit Windows 10 (1809 on) and Windows 11 holds, and ntdll.dll, which the kernel maps into
// every process before any other. The \KnownDlls directory holds more (the DLLs these import,
// kernelbase.dll among them) but which ones changes between releases: only the key's own
// names are kept. WoW64's and ARM64 emulation's entries serve other processes and are left
// out. API set names (api-ms-win-*, ext-ms-win-*) are no files and the loader resolves them
// through the API set schema, but the schema's hosts differ between releases and an ext- set
// may have none; the worker's toolchain (mingw-w64 over msvcrt.dll) names none, so one here
// means the toolchain changed, and the test fails until that is looked at.
const QSet<QString>& known_dlls() {
    static const QSet<QString> names{
        QStringLiteral("ntdll.dll"),    QStringLiteral("advapi32.dll"),
        QStringLiteral("clbcatq.dll"),  QStringLiteral("combase.dll"),
        QStringLiteral("comdlg32.dll"), QStringLiteral("coml2.dll"),
        QStringLiteral("gdi32.dll"),    QStringLiteral("imagehlp.dll"),
        QStringLiteral("imm32.dll"),    QStringLiteral("kernel32.dll"),
        QStringLiteral("msctf.dll"),    QStringLiteral("msvcrt.dll"),
        QStringLiteral("normaliz.dll"), QStringLiteral("nsi.dll"),
        QStringLiteral("ole32.dll"),    QStringLiteral("oleaut32.dll"),
        QStringLiteral("psapi.dll"),    QStringLiteral("rpcrt4.dll"),
        QStringLiteral("sechost.dll"),  QStringLiteral("setupapi.dll"),
        QStringLiteral("shcore.dll"),   QStringLiteral("shell32.dll"),
        QStringLiteral("shlwapi.dll"),  QStringLiteral("user32.dll"),
        QStringLiteral("wldap32.dll"),  QStringLiteral("ws2_32.dll"),
    };
    return names;
}

Pe_imports imports_of(const QByteArray& bytes) {
    return pe_imports(reinterpret_cast<const unsigned char*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()));
}

QStringList listed(const std::vector<std::string>& names) {
    QStringList out;
    for (const std::string& name : names)
        out.append(QString::fromStdString(name));
    return out;
}

// A small image, PE32+ or PE32: one section at RVA 0x1000 (file offset 0x200) holding an
// import directory that names KERNEL32.dll and a delay-load directory that names user32.dll.
constexpr quint64 base_plus = 0x140000000, base_32 = 0x400000;
constexpr int coff = 0x44, optional = coff + 20, section_at = 0x200, section_rva = 0x1000;
constexpr int directories_of(bool plus) {
    return optional + (plus ? 112 : 96);
}
constexpr int section_of(bool plus) {
    return directories_of(plus) + 16 * 8;
}

void put32(QByteArray& image, int at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        image[at + i] = char(value >> (8 * i) & 0xff);
}
void put16(QByteArray& image, int at, quint16 value) {
    image[at] = char(value & 0xff);
    image[at + 1] = char(value >> 8);
}
int file_offset(int rva) {
    return section_at + rva - section_rva;
}

QByteArray crafted_image(bool plus = true) {
    QByteArray image(0x400, '\0');
    put16(image, 0, 0x5A4D); // "MZ"
    put32(image, 0x3C, 0x40);
    put32(image, 0x40, 0x00004550); // "PE\0\0"
    const int directories = directories_of(plus), section = section_of(plus);
    put16(image, coff, plus ? 0x8664 : 0x14c);
    put16(image, coff + 2, 1); // one section
    put16(image, coff + 16, quint16(section - optional));
    put16(image, optional, plus ? 0x20B : 0x10B);
    if (plus) {
        put32(image, optional + 24, quint32(base_plus));
        put32(image, optional + 28, quint32(base_plus >> 32));
    } else {
        put32(image, optional + 28, quint32(base_32));
    }
    put32(image, directories - 4, 16); // data directories
    put32(image, directories + 1 * 8, 0x1000);
    put32(image, directories + 1 * 8 + 4, 40);
    put32(image, directories + 13 * 8, 0x1040);
    put32(image, directories + 13 * 8 + 4, 64);
    image.replace(section, 6, ".idata");
    put32(image, section + 8, 0x200); // virtual size
    put32(image, section + 12, section_rva);
    put32(image, section + 16, 0x200); // raw size
    put32(image, section + 20, section_at);
    put32(image, file_offset(0x1000), 0x11a0);      // its name table, of no names
    put32(image, file_offset(0x1000) + 12, 0x1100); // the import's name
    put32(image, file_offset(0x1000) + 16, 0x1180); // its address table
    put32(image, file_offset(0x1040), 1);           // a delay-load entry of RVAs
    put32(image, file_offset(0x1040) + 4, 0x1110);  // its name
    put32(image, file_offset(0x1040) + 12, 0x1190); // its address table
    put32(image, file_offset(0x1040) + 16, 0x11a0); // its name table
    image.replace(file_offset(0x1100), 13, QByteArray("KERNEL32.dll", 13));
    image.replace(file_offset(0x1110), 11, QByteArray("user32.dll", 11));
    return image;
}

} // namespace

class Tst_worker_imports_win : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void worker_names_known_dlls_alone() {
        QFile file(built_picture_worker());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const Pe_imports imports = imports_of(file.readAll());
        QVERIFY2(imports.fault.empty(), imports.fault.c_str());
        // Every Windows program imports kernel32 at least: none at all would be a misreading.
        QVERIFY(!imports.loaded.empty());
        QStringList strangers;
        for (const QString& name : listed(imports.loaded) + listed(imports.delayed)) {
            if (!known_dlls().contains(name.toLower()))
                strangers.append(name);
        }
        QVERIFY2(strangers.isEmpty(),
                 qPrintable(QStringLiteral("the picture worker names DLLs outside KnownDLLs: ") +
                            strangers.join(QStringLiteral(", "))));
    }

    // The worker starts with win32k system calls off, where a DLL that is a client of win32k,
    // or imports one, fails to load and the worker with it: user32 and gdi32 and what they
    // stand on (win32u), and the known DLLs that import user32 themselves.
    void worker_names_no_win32k_client() {
        static const QSet<QString> clients = {
            QStringLiteral("user32.dll"),   QStringLiteral("gdi32.dll"),
            QStringLiteral("win32u.dll"),   QStringLiteral("imm32.dll"),
            QStringLiteral("comdlg32.dll"), QStringLiteral("shell32.dll")};
        QFile file(built_picture_worker());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const Pe_imports imports = imports_of(file.readAll());
        QVERIFY2(imports.fault.empty(), imports.fault.c_str());
        QStringList found;
        for (const QString& name : listed(imports.loaded) + listed(imports.delayed)) {
            if (clients.contains(name.toLower()))
                found.append(name);
        }
        QVERIFY2(found.isEmpty(),
                 qPrintable(QStringLiteral("the picture worker names win32k's clients: ") +
                            found.join(QStringLiteral(", "))));
    }

    // The reader against the loader: every DLL the reader finds in this test program's import
    // directory is loaded in this process, as the loader loaded it before the test began.
    void reader_names_what_the_loader_loaded() {
        QFile file(QCoreApplication::applicationFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Pe_imports imports = imports_of(file.readAll());
        QVERIFY2(imports.fault.empty(), imports.fault.c_str());
        QVERIFY(
            listed(imports.loaded).contains(QStringLiteral("Qt6Test.dll"), Qt::CaseInsensitive));
        for (const QString& name : listed(imports.loaded))
            QVERIFY2(GetModuleHandleW(reinterpret_cast<const wchar_t*>(name.utf16())),
                     qPrintable(name));
    }

    void crafted_images_are_read_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QStringList>("delayed");
        const QStringList kernel32{QStringLiteral("KERNEL32.dll")};
        const QStringList user32{QStringLiteral("user32.dll")};
        QTest::newRow("PE32+") << crafted_image() << kernel32 << user32;
        QTest::newRow("PE32") << crafted_image(false) << kernel32 << user32;
        QByteArray old = crafted_image(false);
        put32(old, file_offset(0x1040), 0); // an entry of addresses, as 32-bit linkers once wrote
        put32(old, file_offset(0x1040) + 4, quint32(base_32 + 0x1110));
        QTest::newRow("PE32 delay-load entry of addresses") << old << kernel32 << user32;
        QByteArray no_delay = crafted_image();
        put32(no_delay, directories_of(true) + 13 * 8, 0);
        put32(no_delay, directories_of(true) + 13 * 8 + 4, 0);
        QTest::newRow("no delay-load directory") << no_delay << kernel32 << QStringList{};
        QByteArray few = crafted_image();
        put32(few, directories_of(true) - 4, 2); // the directories up to the import table alone
        QTest::newRow("two data directories") << few << kernel32 << QStringList{};
    }
    void crafted_images_are_read() {
        QFETCH(QByteArray, image);
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, delayed);
        const Pe_imports imports = imports_of(image);
        QVERIFY2(imports.fault.empty(), imports.fault.c_str());
        QCOMPARE(listed(imports.loaded), loaded);
        QCOMPARE(listed(imports.delayed), delayed);
    }

    // A malformed image gives a fault and no names; the reader reads nothing past the file.
    void malformed_images_give_a_fault_data() {
        QTest::addColumn<QByteArray>("image");
        const int directories = directories_of(true), section = section_of(true);
        auto changed = [](int at, quint32 value) {
            QByteArray image = crafted_image();
            put32(image, at, value);
            return image;
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut in the section table") << crafted_image().left(section + 20);
        QTest::newRow("cut in the names") << crafted_image().left(file_offset(0x1104));
        QTest::newRow("header past the end") << changed(0x3C, 0x7ffffff0);
        QTest::newRow("header offset wraps") << changed(0x3C, 0xfffffffe);
        QTest::newRow("more sections than the loader takes") << changed(coff, 0xffff8664);
        QTest::newRow("optional header larger than the file") << changed(coff + 16, 0xff00);
        QTest::newRow("import directory outside the sections") << changed(directories + 8, 0x9000);
        QTest::newRow("section's raw data past the end") << changed(section + 20, 0x300);
        QTest::newRow("raw size ends before the zero entry") << changed(section + 16, 0x20);
        QTest::newRow("import name outside the sections")
            << changed(file_offset(0x1000) + 12, 0x5000);
        QTest::newRow("import name of no bytes") << changed(file_offset(0x1000) + 12, 0x1120);
        // A PE32+ delay-load entry of addresses: its 32-bit field cannot reach the image.
        QTest::newRow("delay-load address below the image") << changed(file_offset(0x1040), 0);
        QByteArray endless = crafted_image();
        endless.replace(file_offset(0x1110), 0xf0, QByteArray(0xf0, 'A'));
        QTest::newRow("name without an end") << endless;
        QByteArray no_zero_entry = crafted_image();
        put32(no_zero_entry, directories + 13 * 8, 0);          // no delay-load directory
        for (int entry = 1; (entry + 1) * 20 <= 0x200; ++entry) // each names KERNEL32.dll
            put32(no_zero_entry, file_offset(0x1000) + entry * 20 + 12, 0x1100);
        no_zero_entry.replace(file_offset(0x1100), 13, QByteArray("KERNEL32.dll", 13));
        QTest::newRow("no zero entry in the section") << no_zero_entry;
    }
    void malformed_images_give_a_fault() {
        QFETCH(QByteArray, image);
        const Pe_imports imports = imports_of(image);
        QVERIFY(!imports.fault.empty());
        QVERIFY(imports.loaded.empty() && imports.delayed.empty());
    }
};

QTEST_GUILESS_MAIN(Tst_worker_imports_win)
#include "tst_worker_imports_win.moc"
