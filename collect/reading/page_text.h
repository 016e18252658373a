#pragma once

#include <QString>
#include <QStringView>

namespace lumotra {

class Page_text;

// A view of text the page patterns read, with what is known of its UTF-16 validity. Text the
// charset decoder made is valid by construction, and so is every capture of valid text (PCRE2
// captures end on code-point boundaries), so matching it skips PCRE2's own check. Text of
// unknown origin is checked once, here.
class Text_view {
public:
    Text_view() = default;
    static Text_view checked(QStringView text);

    QStringView view() const { return text_; }
    bool valid() const { return valid_; }
    bool isEmpty() const { return text_.isEmpty(); }
    qsizetype size() const { return text_.size(); }
    QString toString() const { return text_.toString(); }
    // The part [begin, end) of this text, which must end on code-point boundaries.
    Text_view part(qsizetype begin, qsizetype end) const {
        return {text_.mid(begin, end - begin), valid_};
    }

private:
    friend class Page_text;
    Text_view(QStringView text, bool valid) : text_(text), valid_(valid) {}
    QStringView text_;
    bool valid_ = true;
};

// An owned text with the same knowledge: the decoder's pages, and what is kept of them.
class Page_text {
public:
    Page_text() = default;
    static Page_text checked(QString text);
    static Page_text copy_of(Text_view part) { return Page_text(part.toString(), part.valid()); }
    // Only the charset decoder vouches for a text without checking it.
    static Page_text from_decoder(QString text) { return Page_text(std::move(text), true); }

    Text_view view() const { return {text_, valid_}; }
    const QString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    bool operator==(const Page_text& other) const { return text_ == other.text_; }

private:
    Page_text(QString text, bool valid) : text_(std::move(text)), valid_(valid) {}
    QString text_;
    bool valid_ = true;
};

} // namespace lumotra
