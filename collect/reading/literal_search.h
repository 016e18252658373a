#pragma once

#include <QString>
#include <QStringView>

namespace lumotra {

// Finds a fixed piece of text in pages quickly. The patterns' literal openings are made of
// characters that are everywhere in HTML ('<', '"', letters), so a plain search stops at
// nearly every position; this one first looks for the opening's first character and one
// rarer character at its fixed distance, eight positions at a time, and compares the whole
// opening only where both stand.
class Literal_search {
public:
    explicit Literal_search(QString needle);
    // Position of the first occurrence at or after `from`, or -1.
    qsizetype find(QStringView text, qsizetype from = 0) const;
    const QString& needle() const { return needle_; }

private:
    QString needle_;
    qsizetype second_ = 0; // offset of the second character checked
};

} // namespace lumotra
