#pragma once

#include "check_messages.h"
#include "picture_scan.h"

#include <QByteArray>
#include <QList>
#include <string>
#include <vector>

namespace lumotra::test {

// The symbols a reading or a reply holds, as the tests compare them.
inline QList<QByteArray> byte_arrays(const std::vector<std::string>& symbols) {
    QList<QByteArray> out;
    for (const std::string& symbol : symbols)
        out.append(QByteArray::fromStdString(symbol));
    return out;
}

inline std::vector<std::string> strings(const QList<QByteArray>& symbols) {
    std::vector<std::string> out;
    for (const QByteArray& symbol : symbols)
        out.push_back(symbol.toStdString());
    return out;
}

// What zbar reads in a grey picture.
inline QList<QByteArray> scanned(const Grey_picture& picture) {
    return byte_arrays(scan_symbols(picture));
}

// The messages as the tests send and compare them.
inline QByteArray request_for(const QByteArray& picture) {
    return QByteArray::fromStdString(encode_request(
        std::string_view(picture.constData(), static_cast<std::size_t>(picture.size()))));
}

inline QByteArray reply_bytes(const Check_reply& reply) {
    return QByteArray::fromStdString(encode_reply(reply));
}

} // namespace lumotra::test
