#pragma once

#include "sandbox/owned_handle_win.h"

#include <windows.h>

namespace lumotra {

// The two tokens a picture worker starts with on Windows. It runs on `lockdown`: the user and
// every group only ever deny, the one restricting SID (the NULL SID) is granted by no file or
// key of the user's, no privilege, low integrity (the worker lowers itself to untrusted once it
// is warmed up). Its main thread starts on `warm_up`, which may read what the user may, so that
// it can load its libraries; the worker lets it go (RevertToSelf) before the first picture.
// `lowbox` is the lockdown token in a lowbox (an AppContainer) of the workers' own package
// with no capability, which keeps the worker off the network; the worker starts on `lockdown`,
// its main thread is given `warm_up`, and then `lowbox` becomes its primary token, before it
// has run an instruction. Under Wine, which makes no lowbox token, there is none.
struct Worker_tokens {
    Owned_handle lockdown; // primary, to start on
    Owned_handle lowbox;   // primary, to run on; none under Wine
    Owned_handle warm_up;  // impersonation
};

// False when the system refused a step; `refused` then says which.
bool make_worker_tokens(Worker_tokens& tokens, const wchar_t*& refused);

// Makes `lowbox` the primary token of the suspended `process`, which has not run yet. False
// when the system refused it.
bool put_in_lowbox(HANDLE process, HANDLE lowbox);

// Whether the suspended worker `process` runs on such a lockdown token, looked at from outside
// before it runs; `differs` says what does not hold. Under Wine, which keeps a restricted
// token's privileges, answers no query of its restricting SIDs and reads every integrity as
// high, only what it does answer is checked. With `in_lowbox`, it is in the workers' lowbox
// too, with no capability.
bool runs_on_lockdown_token(HANDLE process, bool in_lowbox, const wchar_t*& differs);

// Whether `thread`, of a suspended worker, holds the warm-up's token at impersonation level:
// a system that will not let its process impersonate it makes it an identification token,
// with which the worker could open not even its libraries.
bool warm_up_took(HANDLE thread);

// Whether this is Wine, told by its own export from ntdll.
bool runs_under_wine();

} // namespace lumotra
