#include "page_text.h"

#include "charset_decoding.h"

namespace lumotra {

namespace {

bool is_valid_utf16(QStringView text) {
    // Pages almost never hold a surrogate; only a text that does gets the full pairing check.
    return !holds_surrogates(text) || text.isValidUtf16();
}

} // namespace

Text_view Text_view::checked(QStringView text) {
    return {text, is_valid_utf16(text)};
}

Page_text Page_text::checked(QString text) {
    const bool valid = is_valid_utf16(text);
    return Page_text(std::move(text), valid);
}

} // namespace lumotra
