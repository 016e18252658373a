#pragma once

#include <QCoreApplication>
#include <QString>

namespace lumotra::test {

// What a test reads besides the programs: the references the build makes and the pictures the
// fuzz targets keep, in test-data/ beside the folder of the test's program. The build's folder
// and the test zip are laid out alike, so no test carries a path of the machine it was built on.
inline QString test_data(const QString& name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../test-data/") + name;
}

} // namespace lumotra::test
