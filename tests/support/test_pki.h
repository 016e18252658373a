#pragma once

#include <QByteArray>
#include <QString>

namespace lumotra::test {

// A certificate authority made at test time and one server certificate it signed for
// 127.0.0.1 and localhost, written as PEM files into `folder`.
struct Test_pki {
    QByteArray ca_pem;
    QString cert_file;
    QString key_file;
};

Test_pki make_test_pki(const QString& folder, const QString& name);

} // namespace lumotra::test
