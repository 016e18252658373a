#pragma once

#include "page_text.h"

#include <QString>
#include <cstdint>

struct pcre2_real_code_16;
struct pcre2_real_match_data_16;
struct pcre2_real_match_context_16;
struct pcre2_real_jit_stack_16;

namespace lumotra {

// The per-match state of PCRE2 (match data, and a JIT stack once a match needs more than the
// default one on the machine stack). A worker makes one on its own stack and hands it to every
// pattern call; it is freed, by that thread, when the worker's function returns. It is never
// shared between threads and never kept in thread-local storage.
class Page_reader {
public:
    Page_reader();
    ~Page_reader();
    Page_reader(const Page_reader&) = delete;
    Page_reader& operator=(const Page_reader&) = delete;

private:
    friend class Compiled_pattern;
    bool grow_jit_stack(); // false when it is already at its largest
    pcre2_real_match_data_16* match_data_ = nullptr;
    pcre2_real_match_context_16* context_ = nullptr;
    pcre2_real_jit_stack_16* jit_stack_ = nullptr;
};

// One match: the whole match and up to three groups, as offsets into the subject.
struct Pattern_match {
    static constexpr int max_groups = 3;
    qsizetype begin[max_groups + 1] = {};
    qsizetype end[max_groups + 1] = {};
};

// A PCRE2 pattern compiled and JIT-compiled once; matching only reads it, so one instance
// serves every thread.
class Compiled_pattern {
public:
    enum Option : uint32_t { none = 0, dot_all = 1, unicode_digits = 2 };
    Compiled_pattern(const QString& pattern, uint32_t options);
    ~Compiled_pattern();
    Compiled_pattern(const Compiled_pattern&) = delete;
    Compiled_pattern& operator=(const Compiled_pattern&) = delete;

    bool compiled() const { return code_ != nullptr; }
    // The leftmost match starting at or after `from`. False when there is none, when the text
    // is not valid UTF-16, and when the engine gives up (its match or stack limit).
    bool match(Page_reader& reader, Text_view subject, qsizetype from, Pattern_match& out) const;

private:
    pcre2_real_code_16* code_ = nullptr;
};

} // namespace lumotra
