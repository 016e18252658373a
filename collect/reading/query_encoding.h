#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace lumotra {

// Percent-encodes bytes for a query value: letters, digits and `keep` pass, every other
// byte becomes "%" and two upper-case hex digits.
QByteArray percent_encode(const QByteArray& bytes, const QByteArray& keep);

// The `kw` value of a list page: UTF-8, with "-._~" kept.
QByteArray encode_forum_name(const QString& name);

// Strict GBK (code page 936 without its single-byte euro sign). Nothing when any character
// of `text` has no GBK form.
std::optional<QByteArray> encode_gbk(const QString& text);

// The `qw` value of a results page: GBK, with "-._~/" kept. Nothing when GBK cannot hold it.
std::optional<QByteArray> encode_keyword(const QString& keyword);

} // namespace lumotra
