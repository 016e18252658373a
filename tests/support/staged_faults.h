#pragma once

#include <QString>

namespace lumotra::test {

// Enters, once, a mount namespace of the test process's own, which ends with it: nothing
// mounted there reaches the system's. Not as root it takes a user namespace too, which the
// kernel grants only while the process has a single thread: a suite calls this before it
// starts any. Empty on success, else why not; Small_drive and Refused_folder call it as well.
QString enter_private_mounts();

// A small drive of its own (a tmpfs), mounted on the empty folder `mount_point` for as long as
// this lives. Only Linux mounts one: as root, or in a user namespace where that is allowed.
// It lies in the namespace of enter_private_mounts, so it never outlives the test. On Windows
// it is a folder of its own on the small drive the suite's harness names in
// LUMOTRA_TEST_SMALL_DRIVE (under Wine, a tmpfs the harness mounted), and `mount_point` is
// not used.
class Small_drive {
public:
    Small_drive(const QString& mount_point, int megabytes);
    ~Small_drive();
    Small_drive(const Small_drive&) = delete;
    Small_drive& operator=(const Small_drive&) = delete;

    // Empty once mounted; else why no drive could be had.
    QString why_not() const { return why_not_; }
    QString mount_point() const { return mount_point_; }
    // The drive as the user knows it: its mount point on Linux, its letter on Windows.
    QString drive_name() const;
    // What may still be written on it.
    qint64 free_bytes() const;
    // Fills it with one file beside whatever it holds, until no more than `leave` bytes (a
    // multiple of the 4 KiB page) are free; true when it got there.
    bool fill_leaving(qint64 leave);
    // Removes what fill_leaving wrote.
    bool remove_filling();

private:
    QString mount_point_;
    QString why_not_;
};

// Makes the folder `folder` refuse new files and folders for as long as this lives, as the
// system refuses them (EACCES or EROFS on Linux, ERROR_ACCESS_DENIED on Windows), and checks
// that it does: a mode without write rights, for root a read-only bind mount, on Windows an
// access control entry that denies adding files and folders.
class Refused_folder {
public:
    explicit Refused_folder(const QString& folder);
    ~Refused_folder();
    Refused_folder(const Refused_folder&) = delete;
    Refused_folder& operator=(const Refused_folder&) = delete;

    // Empty while the folder refuses files; else why it could not be made to.
    QString why_not() const { return why_not_; }

private:
    enum class How { none, mode, mount, access_list };
    void undo();
    QString folder_;
    How how_ = How::none;
    unsigned original_mode_ = 0755; // Linux: the folder's mode before it was taken away
    QString why_not_;
};

} // namespace lumotra::test
