#pragma once

#include <windows.h>

namespace lumotra {

// The picture worker's mitigation policies, as Chromium's sandbox draws a renderer's
// (sandbox/win/src/process_mitigations.cc). From its creation: no win32k system call, no
// dynamic code, no extension point (AppInit DLLs, window hooks, shims), no image from a share
// or with a low label, no font but the system's, no child process. Once warmed up, by the
// worker itself, as Chromium's delayed mitigations: strict handle checks (which Chromium never
// sets at creation) and only Microsoft-signed images.
//
// As Chromium asks for no more than the running Windows supports, so does the worker: what the
// system's ProcessMitigationOptionsMask leaves out is not asked for, nor read back. Every
// Windows 10 names the ones of the creation set in it. A system whose mask names no policy at
// all offers none. What it offers it must keep: a policy asked for and not found set is a
// refused wall.

// What the worker is created with: PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY (`policy`, of
// `policy_size` bytes) and PROC_THREAD_ATTRIBUTE_CHILD_PROCESS_POLICY (`child`).
struct Creation_mitigations {
    DWORD64 policy[2] = {0, 0};
    SIZE_T policy_size = 0; // 0: the system offers none of them
    DWORD child = 0;        // 0: not asked for
};
Creation_mitigations creation_mitigations();

// Read from outside, with GetProcessMitigationPolicy on `process` (PROCESS_QUERY_INFORMATION):
// whether every policy of `asked` holds, before the worker runs. `which` names the first that
// does not.
bool holds_creation_mitigations(HANDLE process, const Creation_mitigations& asked,
                                const wchar_t*& which);

// In the worker, once warmed up, before its ready byte: the delayed ones. False when the
// system offers one and refused it.
bool apply_delayed_mitigations();

// Read from outside once the worker said it is ready: whether the delayed ones hold.
bool holds_delayed_mitigations(HANDLE process, const wchar_t*& which);

// What both sides agree on: which policy is which, and how it reads back.
namespace mitigations {

// One policy: its bits in the creation value (PROCESS_CREATION_MITIGATION_POLICY_*, all in the
// first DWORD64), the class that reads it back and the bits of that class's DWORD that show it
// on (winnt.h's PROCESS_MITIGATION_*_POLICY bit fields).
struct Policy {
    DWORD64 creation_mask;
    DWORD64 creation_on;
    PROCESS_MITIGATION_POLICY kind;
    DWORD shows_on;
    const wchar_t* name;
};

inline constexpr Policy from_creation[] = {
    {PROCESS_CREATION_MITIGATION_POLICY_WIN32K_SYSTEM_CALL_DISABLE_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_WIN32K_SYSTEM_CALL_DISABLE_ALWAYS_ON,
     ProcessSystemCallDisablePolicy, 0x1, L"its mitigation: no win32k system calls"},
    {PROCESS_CREATION_MITIGATION_POLICY_PROHIBIT_DYNAMIC_CODE_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_PROHIBIT_DYNAMIC_CODE_ALWAYS_ON, ProcessDynamicCodePolicy,
     0x1, L"its mitigation: no dynamic code"},
    {PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON,
     ProcessExtensionPointDisablePolicy, 0x1, L"its mitigation: no extension points"},
    {PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON, ProcessImageLoadPolicy, 0x1,
     L"its mitigation: no remote images"},
    {PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON, ProcessImageLoadPolicy,
     0x2, L"its mitigation: no low-label images"},
    {PROCESS_CREATION_MITIGATION_POLICY_FONT_DISABLE_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_FONT_DISABLE_ALWAYS_ON, ProcessFontDisablePolicy, 0x1,
     L"its mitigation: system fonts only"},
};

// Set by the worker; the creation bits only say whether the system offers them.
// RaiseExceptionOnInvalidHandleReference and HandleExceptionsPermanentlyEnabled; and
// MicrosoftSignedOnly.
inline constexpr Policy delayed[] = {
    {PROCESS_CREATION_MITIGATION_POLICY_STRICT_HANDLE_CHECKS_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_STRICT_HANDLE_CHECKS_ALWAYS_ON,
     ProcessStrictHandleCheckPolicy, 0x3, L"its mitigation: strict handle checks"},
    {PROCESS_CREATION_MITIGATION_POLICY_BLOCK_NON_MICROSOFT_BINARIES_MASK,
     PROCESS_CREATION_MITIGATION_POLICY_BLOCK_NON_MICROSOFT_BINARIES_ALWAYS_ON,
     ProcessSignaturePolicy, 0x1, L"its mitigation: Microsoft-signed images only"},
};

// What the running Windows supports of the creation values (Chromium's
// GetSupportedMitigations): two DWORD64s since Windows 10 1703, one before. All zero when the
// system tells none, as one that answers without writing does.
inline DWORD64 offered_first() {
    DWORD64 mask[2] = {0, 0};
    if (GetProcessMitigationPolicy(GetCurrentProcess(), ProcessMitigationOptionsMask, mask,
                                   sizeof mask) ||
        GetProcessMitigationPolicy(GetCurrentProcess(), ProcessMitigationOptionsMask, mask,
                                   sizeof mask[0]))
        return mask[0];
    return 0;
}

// As Chromium masks what it asks for with what is supported.
inline bool offered(const Policy& policy, DWORD64 mask) {
    return (mask & policy.creation_on) == policy.creation_on;
}

inline bool shows(HANDLE process, const Policy& policy) {
    DWORD value = 0;
    return GetProcessMitigationPolicy(process, policy.kind, &value, sizeof value) &&
           (value & policy.shows_on) == policy.shows_on;
}

} // namespace mitigations

} // namespace lumotra
