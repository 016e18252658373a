#pragma once

#include <windows.h>

namespace lumotra {

// The two tokens a picture worker starts with on Windows. It runs on `lockdown`: the user and
// every group only ever deny, the one restricting SID (the NULL SID) is granted by no file or
// key of the user's, no privilege, low integrity (the worker lowers itself to untrusted once it
// is warmed up). Its main thread starts on `warm_up`, which may read what the user may, so that
// it can load its libraries; the worker lets it go (RevertToSelf) before the first picture.
// Where it can be, `lockdown` is also in a lowbox of the workers' own package with no
// capability, which keeps it off the network.
struct Worker_tokens {
    HANDLE lockdown = nullptr; // primary
    HANDLE warm_up = nullptr;  // impersonation
    bool lowbox = false;       // whether `lockdown` is in the workers' lowbox
    Worker_tokens() = default;
    ~Worker_tokens();
    Worker_tokens(const Worker_tokens&) = delete;
    Worker_tokens& operator=(const Worker_tokens&) = delete;
};

// False when the system refused a step; `refused` then says which. With `in_lowbox`, the
// lockdown goes in the lowbox, or it is a refusal; only under Wine, which makes no lowbox
// token, does it stay out.
bool make_worker_tokens(Worker_tokens& tokens, bool in_lowbox, const wchar_t*& refused);

// Whether the suspended worker `process` runs on such a lockdown token, looked at from outside
// before it runs; `differs` says what does not hold. Under Wine, which keeps a restricted
// token's privileges, answers no query of its restricting SIDs and reads every integrity as
// high, only what it does answer is checked. With `in_lowbox`, it is in the workers' lowbox
// too, with no capability.
bool runs_on_lockdown_token(HANDLE process, bool in_lowbox, const wchar_t*& differs);

// Whether `thread`, of a suspended worker, holds the warm-up's token at impersonation level:
// a system that will not let a process impersonate it makes it an identification token,
// with which the worker could open not even its libraries.
bool warm_up_took(HANDLE thread);

// Whether this is Wine, told by its own export from ntdll.
bool runs_under_wine();

} // namespace lumotra
