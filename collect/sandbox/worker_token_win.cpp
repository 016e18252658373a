#include "sandbox/worker_token_win.h"

#include <QRandomGenerator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
// after windows.h, which it needs
#include <winternl.h>

namespace lumotra {

namespace {

std::unique_ptr<char[]> information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0)
        return nullptr;
    auto bytes = std::make_unique<char[]>(size);
    if (!GetTokenInformation(token, kind, bytes.get(), size, &size))
        return nullptr;
    return bytes;
}

bool is_logon_or_label(DWORD attributes) {
    return (attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID ||
           (attributes & (SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED)) != 0;
}

bool set_integrity(HANDLE token, WELL_KNOWN_SID_TYPE level) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    TOKEN_MANDATORY_LABEL label{{sid, SE_GROUP_INTEGRITY}};
    return CreateWellKnownSid(level, nullptr, sid, &size) &&
           SetTokenInformation(token, TokenIntegrityLevel, &label,
                               sizeof label + GetLengthSid(sid));
}

// The workers' package: a lowbox SID (S-1-15-2 and seven random parts) of this program's own,
// made once, that no file, key or capability names. Nothing when the system refused it.
PSID workers_package() {
    static std::once_flag made;
    static PSID package = nullptr;
    std::call_once(made, [] {
        SID_IDENTIFIER_AUTHORITY authority = SECURITY_APP_PACKAGE_AUTHORITY;
        quint32 part[7];
        QRandomGenerator::system()->fillRange(part);
        if (!AllocateAndInitializeSid(&authority, SECURITY_APP_PACKAGE_RID_COUNT,
                                      SECURITY_APP_PACKAGE_BASE_RID, part[0], part[1], part[2],
                                      part[3], part[4], part[5], part[6], &package))
            package = nullptr; // never freed: the program's for its life
    });
    return package;
}

// The lockdown put in a lowbox of the workers' package with no capability: no network, and a
// third access check that no object of the user's passes. Nothing under Wine, whose
// NtCreateLowBoxToken answers success and makes no token; false when refused.
bool make_lowbox(HANDLE lockdown, HANDLE& lowbox) {
    using Create_lowbox = NTSTATUS(NTAPI*)(HANDLE*, HANDLE, ACCESS_MASK, OBJECT_ATTRIBUTES*, PSID,
                                           ULONG, SID_AND_ATTRIBUTES*, ULONG, HANDLE*);
    const auto create = reinterpret_cast<Create_lowbox>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateLowBoxToken")));
    const PSID package = workers_package();
    if (!create || !package)
        return false;
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    lowbox = nullptr;
    const NTSTATUS status =
        create(&lowbox, lockdown, TOKEN_ALL_ACCESS, &attributes, package, 0, nullptr, 0, nullptr);
    if (status < 0) {
        SetLastError(static_cast<DWORD>(status)); // told as the NTSTATUS it is
        return false;
    }
    return lowbox || runs_under_wine();
}

} // namespace

bool runs_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool make_worker_tokens(Worker_tokens& tokens, const wchar_t*& refused) {
    refused = L"its lockdown token";
    Owned_handle own;
    if (!OpenProcessToken(
            GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, own.out()))
        return false;
    const auto user = information(own.get(), TokenUser);
    const auto groups = information(own.get(), TokenGroups);
    const auto privileges = information(own.get(), TokenPrivileges);
    if (!user || !groups || !privileges)
        return false;
    const auto* user_sid = reinterpret_cast<const TOKEN_USER*>(user.get());
    const auto* group_list = reinterpret_cast<const TOKEN_GROUPS*>(groups.get());
    auto* privilege_list = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.get());

    // The lockdown: the user and every group deny-only, the NULL SID alone restricting.
    std::vector<SID_AND_ATTRIBUTES> deny_only{{user_sid->User.Sid, 0}};
    std::vector<SID_AND_ATTRIBUTES> everyone_of_the_user{{user_sid->User.Sid, 0}};
    for (DWORD i = 0; i < group_list->GroupCount; ++i) {
        const SID_AND_ATTRIBUTES& group = group_list->Groups[i];
        if (group.Attributes & (SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED))
            continue;
        // The logon SID stays, in both: the window station grants its session by it.
        if ((group.Attributes & SE_GROUP_ENABLED) &&
            !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
            everyone_of_the_user.push_back({group.Sid, 0});
        if (!is_logon_or_label(group.Attributes))
            deny_only.push_back({group.Sid, 0});
    }
    BYTE null_sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof null_sid;
    if (!CreateWellKnownSid(WinNullSid, nullptr, null_sid, &size))
        return false;
    SID_AND_ATTRIBUTES restricting{null_sid, 0};
    std::vector<LUID_AND_ATTRIBUTES> every_privilege(
        privilege_list->Privileges, privilege_list->Privileges + privilege_list->PrivilegeCount);
    Owned_handle lockdown;
    if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE,
                               static_cast<DWORD>(deny_only.size()), deny_only.data(),
                               static_cast<DWORD>(every_privilege.size()), every_privilege.data(),
                               1, &restricting, lockdown.out()))
        return false;
    refused = L"low integrity";
    if (!set_integrity(lockdown.get(), WinLowLabelSid))
        return false;
    refused = L"a lowbox token";
    Owned_handle lowbox;
    if (!make_lowbox(lockdown.get(), *lowbox.out()))
        return false;

    // The warm-up's: what the user may read, through a token restricted in the same way (a
    // restricted primary token takes no other), with Administrators deny-only and no privilege
    // but walking folders, at low integrity too: no higher than the process it runs in.
    refused = L"its warm-up token";
    BYTE admins[SECURITY_MAX_SID_SIZE];
    size = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size))
        return false;
    SID_AND_ATTRIBUTES admins_deny_only{admins, 0};
    Owned_handle restricted, warm_up;
    if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 1, &admins_deny_only, 0, nullptr,
                               static_cast<DWORD>(everyone_of_the_user.size()),
                               everyone_of_the_user.data(), restricted.out()) ||
        !DuplicateTokenEx(restricted.get(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT,
                          nullptr, SecurityImpersonation, TokenImpersonation, warm_up.out()) ||
        !set_integrity(warm_up.get(), WinLowLabelSid))
        return false;
    tokens.lockdown = std::move(lockdown);
    tokens.warm_up = std::move(warm_up);
    tokens.lowbox = std::move(lowbox);
    refused = nullptr;
    return true;
}

bool runs_on_lockdown_token(HANDLE process, bool in_lowbox, const wchar_t*& differs) {
    differs = L"its token cannot be read";
    Owned_handle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.out()))
        return false;
    const bool wine = runs_under_wine();
    const auto user = information(token.get(), TokenUser);
    const auto groups = information(token.get(), TokenGroups);
    if (!user || !groups)
        return false;
    differs = L"its user is not deny-only";
    if (!(reinterpret_cast<const TOKEN_USER*>(user.get())->User.Attributes &
          SE_GROUP_USE_FOR_DENY_ONLY) &&
        !wine) // Wine leaves the user enabled
        return false;
    differs = L"a group is not deny-only";
    const auto* group_list = reinterpret_cast<const TOKEN_GROUPS*>(groups.get());
    for (DWORD i = 0; i < group_list->GroupCount; ++i) {
        const DWORD attributes = group_list->Groups[i].Attributes;
        if (!is_logon_or_label(attributes) && (attributes & SE_GROUP_ENABLED) &&
            !(attributes & SE_GROUP_USE_FOR_DENY_ONLY))
            return false;
    }
    if (wine)
        return true; // the rest Wine does not answer, or answers wrongly
    differs = L"it keeps a privilege";
    const auto privileges = information(token.get(), TokenPrivileges);
    if (!privileges || reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.get())->PrivilegeCount)
        return false;
    differs = L"its restricting SIDs are not the NULL SID alone";
    BYTE null_sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof null_sid;
    const auto restricted = information(token.get(), TokenRestrictedSids);
    if (!restricted || !CreateWellKnownSid(WinNullSid, nullptr, null_sid, &size))
        return false;
    const auto* restricting = reinterpret_cast<const TOKEN_GROUPS*>(restricted.get());
    if (restricting->GroupCount != 1 || !EqualSid(restricting->Groups[0].Sid, null_sid))
        return false;
    differs = L"it is not at low integrity";
    const auto label = information(token.get(), TokenIntegrityLevel);
    if (!label)
        return false;
    const PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.get())->Label.Sid;
    if (*GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1) >
        SECURITY_MANDATORY_LOW_RID)
        return false;
    if (in_lowbox) {
        differs = L"it is not in the workers' lowbox";
        DWORD boxed = 0;
        DWORD size = 0;
        const auto package = information(token.get(), TokenAppContainerSid);
        const auto capabilities = information(token.get(), TokenCapabilities);
        if (!GetTokenInformation(token.get(), TokenIsAppContainer, &boxed, sizeof boxed, &size) ||
            !boxed || !package || !capabilities)
            return false;
        const PSID sid = reinterpret_cast<const TOKEN_APPCONTAINER_INFORMATION*>(package.get())
                             ->TokenAppContainer;
        if (!sid || !EqualSid(sid, workers_package()))
            return false;
        differs = L"its lowbox has a capability";
        if (reinterpret_cast<const TOKEN_GROUPS*>(capabilities.get())->GroupCount != 0)
            return false;
    }
    differs = nullptr;
    return true;
}

bool put_in_lowbox(HANDLE process, HANDLE lowbox) {
    // The primary token of a process that has not run yet may be swapped for a restricted
    // version of the caller's own, which the lowbox is.
    struct Access_token {
        HANDLE token;
        HANDLE thread;
    };
    constexpr ULONG process_access_token = 9;
    using Set_information = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG);
    const auto set = reinterpret_cast<Set_information>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationProcess")));
    if (!set)
        return false;
    Access_token access{lowbox, nullptr};
    const NTSTATUS status = set(process, process_access_token, &access, sizeof access);
    if (status < 0)
        SetLastError(static_cast<DWORD>(status));
    return status >= 0;
}

bool warm_up_took(HANDLE thread) {
    Owned_handle token;
    if (!OpenThreadToken(thread, TOKEN_QUERY, TRUE, token.out()))
        return false;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenImpersonationLevel, &level, sizeof level, &size) &&
           level >= SecurityImpersonation;
}

} // namespace lumotra
