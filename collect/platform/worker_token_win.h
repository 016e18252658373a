#pragma once

#include <windows.h>

namespace lumotra {

// The two tokens a picture worker starts with on Windows. It runs on `lockdown`: the user and
// every group only ever deny, the one restricting SID (the NULL SID) is granted by no file or
// key of the user's, no privilege, low integrity (the worker lowers itself to untrusted once it
// is warmed up). Its main thread starts on `warm_up`, which may read what the user may, so that
// it can load its libraries; the worker lets it go (RevertToSelf) before the first picture.
struct Worker_tokens {
    HANDLE lockdown = nullptr; // primary
    HANDLE warm_up = nullptr;  // impersonation
    Worker_tokens() = default;
    ~Worker_tokens();
    Worker_tokens(const Worker_tokens&) = delete;
    Worker_tokens& operator=(const Worker_tokens&) = delete;
};

// False when the system refused a step; `refused` then says which.
bool make_worker_tokens(Worker_tokens& tokens, const wchar_t*& refused);

// Whether the suspended worker `process` runs on such a lockdown token, looked at from outside
// before it runs; `differs` says what does not hold. Under Wine, which keeps a restricted
// token's privileges, answers no query of its restricting SIDs and reads every integrity as
// high, only what it does answer is checked.
bool runs_on_lockdown_token(HANDLE process, const wchar_t*& differs);

// Whether this is Wine, told by its own export from ntdll.
bool runs_under_wine();

} // namespace lumotra
