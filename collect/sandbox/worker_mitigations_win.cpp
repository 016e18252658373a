#include "sandbox/worker_mitigations_win.h"

namespace lumotra {

using namespace mitigations;

Creation_mitigations creation_mitigations() {
    Creation_mitigations asked;
    const DWORD64 mask = offered_first();
    if (mask == 0)
        return asked; // a system that tells no mitigation offers none, the child policy neither
    for (const Policy& policy : from_creation)
        if (offered(policy, mask))
            asked.policy[0] |= policy.creation_on;
    // Only the first value: none of these lives in the second, and a Windows before 1703 takes
    // no second (process_mitigations.cc).
    asked.policy_size = asked.policy[0] ? sizeof asked.policy[0] : 0;
    // Its own attribute; a Windows 10 that lacks it refuses the attribute
    // (ERROR_NOT_SUPPORTED), which the start takes as not offered.
    asked.child = PROCESS_CREATION_CHILD_PROCESS_RESTRICTED;
    return asked;
}

bool holds_creation_mitigations(HANDLE process, const Creation_mitigations& asked,
                                const wchar_t*& which) {
    for (const Policy& policy : from_creation) {
        if ((asked.policy[0] & policy.creation_mask) != policy.creation_on)
            continue;
        if (!shows(process, policy)) {
            which = policy.name;
            return false;
        }
    }
    if (asked.child) {
        // NoChildProcessCreation; a Windows before 1709 knows no such class
        // (ERROR_INVALID_PARAMETER) though it took the attribute: the job's one-process limit
        // holds there.
        const Policy child{0, 0, ProcessChildProcessPolicy, 0x1,
                           L"its mitigation: no child process"};
        DWORD value = 0;
        if (!GetProcessMitigationPolicy(process, child.kind, &value, sizeof value)) {
            if (GetLastError() != ERROR_INVALID_PARAMETER) {
                which = child.name;
                return false;
            }
        } else if (!(value & child.shows_on)) {
            which = child.name;
            return false;
        }
    }
    return true;
}

bool holds_delayed_mitigations(HANDLE process, const wchar_t*& which) {
    const DWORD64 mask = offered_first();
    for (const Policy& policy : delayed) {
        if (offered(policy, mask) && !shows(process, policy)) {
            which = policy.name;
            return false;
        }
    }
    return true;
}

} // namespace lumotra
