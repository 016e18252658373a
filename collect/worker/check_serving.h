#pragma once

#include "check_messages.h"
#include "picture_scan.h"

namespace lumotra {

// One picture's check as the worker runs it: decoded, turned grey and scanned, with the
// reader's buffers given back when the picture was unusually large.
Check_reply check_picture(Picture_reader& reader, std::string_view picture);

// Answers the program's requests one after another until it closes the pipe (0) or sends
// what is no request (nonzero).
int serve_checks(Picture_reader& reader);

} // namespace lumotra
