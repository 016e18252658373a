#include "page_reader.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace lumotra {

namespace {

// The JIT stack starts on the machine stack (PCRE2's 32 KiB default); a reader whose match
// runs out gets a heap stack of up to this size before the engine's answer counts as giving up.
constexpr size_t first_jit_stack = 256 * 1024;
constexpr size_t largest_jit_stack = 8 * 1024 * 1024;

// PCRE2's default match limit (10,000,000) gives up on a lazy `.*?` over ten million
// characters, which Python's re, the engine the patterns are written for, matches. The
// (*COMMIT) guards keep every page pattern linear, so the limits follow from the largest body
// a page can have (32 MiB, max_body_bytes): 64 steps a character, with room to spare.
constexpr uint32_t match_limit = 64u * 32 * 1024 * 1024;
constexpr uint32_t depth_limit = match_limit;

} // namespace

Page_reader::Page_reader()
    : match_data_(pcre2_match_data_create_16(Pattern_match::max_groups + 1, nullptr)),
      context_(pcre2_match_context_create_16(nullptr)) {
    if (context_) {
        pcre2_set_match_limit_16(context_, match_limit);
        pcre2_set_depth_limit_16(context_, depth_limit);
    }
}

Page_reader::~Page_reader() {
    pcre2_match_data_free_16(match_data_);
    pcre2_match_context_free_16(context_);
    pcre2_jit_stack_free_16(jit_stack_);
}

bool Page_reader::grow_jit_stack() {
    if (jit_stack_ || !context_)
        return false; // already at its largest
    jit_stack_ = pcre2_jit_stack_create_16(first_jit_stack, largest_jit_stack, nullptr);
    if (!jit_stack_)
        return false;
    pcre2_jit_stack_assign_16(context_, nullptr, jit_stack_);
    return true;
}

Compiled_pattern::Compiled_pattern(const QString& pattern, uint32_t options) {
    uint32_t flags = PCRE2_UTF;
    if (options & dot_all)
        flags |= PCRE2_DOTALL;
    if (options & unicode_digits)
        flags |= PCRE2_UCP;
    pcre2_compile_context_16* context = pcre2_compile_context_create_16(nullptr);
    if (context)
        pcre2_set_newline_16(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE error_at = 0;
    code_ = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()),
                             static_cast<PCRE2_SIZE>(pattern.size()), flags, &error, &error_at,
                             context);
    pcre2_compile_context_free_16(context);
    if (code_)
        pcre2_jit_compile_16(code_, PCRE2_JIT_COMPLETE); // without JIT the interpreter serves
}

Compiled_pattern::~Compiled_pattern() {
    pcre2_code_free_16(code_);
}

bool Compiled_pattern::match(Page_reader& reader, Text_view subject, qsizetype from,
                             Pattern_match& out) const {
    if (!code_ || !reader.match_data_ || !subject.valid() || from < 0 || from > subject.size())
        return false;
    const QStringView text = subject.view();
    int rc = 0;
    for (;;) {
        rc = pcre2_match_16(code_, reinterpret_cast<PCRE2_SPTR16>(text.utf16()),
                            static_cast<PCRE2_SIZE>(text.size()), static_cast<PCRE2_SIZE>(from),
                            PCRE2_NO_UTF_CHECK, reader.match_data_, reader.context_);
        if (rc != PCRE2_ERROR_JIT_STACKLIMIT || !reader.grow_jit_stack())
            break;
    }
    if (rc <= 0)
        return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(reader.match_data_);
    for (int g = 0; g <= Pattern_match::max_groups; ++g) {
        if (g < rc && ovector[2 * g] != PCRE2_UNSET) {
            out.begin[g] = static_cast<qsizetype>(ovector[2 * g]);
            out.end[g] = static_cast<qsizetype>(ovector[2 * g + 1]);
        } else {
            out.begin[g] = out.end[g] = 0;
        }
    }
    return true;
}

} // namespace lumotra
