#include "sandbox/worker_mitigations_win.h"

namespace lumotra {

using namespace mitigations;

namespace {

bool set_delayed(const Policy& policy) {
    if (policy.kind == ProcessStrictHandleCheckPolicy) {
        PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY strict{};
        strict.RaiseExceptionOnInvalidHandleReference = 1;
        strict.HandleExceptionsPermanentlyEnabled = 1;
        return SetProcessMitigationPolicy(policy.kind, &strict, sizeof strict);
    }
    PROCESS_MITIGATION_BINARY_SIGNATURE_POLICY signature{};
    signature.MicrosoftSignedOnly = 1;
    return SetProcessMitigationPolicy(policy.kind, &signature, sizeof signature);
}

} // namespace

bool apply_delayed_mitigations() {
    const DWORD64 mask = offered_first();
    for (const Policy& policy : delayed) {
        if (!offered(policy, mask))
            continue;
        // Set already (ERROR_ACCESS_DENIED) counts, as it does for Chromium; read back either way.
        set_delayed(policy);
        if (!shows(GetCurrentProcess(), policy))
            return false;
    }
    return true;
}

} // namespace lumotra
