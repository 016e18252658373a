#pragma once

#include <QString>

namespace lumotra {

// Why a file could not be written or a folder made, told apart by what the user can do.
enum class Write_fault {
    none,
    disk_full,  // no space left on the drive
    refused,    // the folder may not be written (its rights, a read-only drive), or any other cause
    in_the_way, // a file stands where a folder should be
    held_open,  // another program held the saved picture; it stays whole under its partial name
};

struct Write_result {
    Write_fault fault = Write_fault::none;
    QString file_in_the_way; // for in_the_way: the file that stands where a folder should be

    bool ok() const { return fault == Write_fault::none; }
    explicit operator bool() const { return ok(); }
};

// A result for a fault met at `path`. For in_the_way the file standing there is looked up:
// `path` itself or the nearest of its parents that is not a folder.
Write_result write_fault_at(Write_fault fault, const QString& path);

} // namespace lumotra
