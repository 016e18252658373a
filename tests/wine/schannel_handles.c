// Minimal reproduction: Wine 8.0's Schannel keeps credential and context handles in one table
// with one free list and takes no lock around them (dlls/secur32/schannel.c, schan_alloc_handle
// and schan_free_handle; the table also moves when it grows). Threads that acquire and free
// credentials and start TLS contexts at once, as every HTTPS client with a connection per
// thread does, get SEC_E_INTERNAL_ERROR from AcquireCredentialsHandle (here: about two calls in
// three with 8 threads), Wine logs "Handle ... is in the free list, but has type ..."
// (WINEDEBUG=err+secur32), and some runs end in a page fault inside Wine's heap. One thread never
// fails. Windows' Schannel takes these calls from any number of threads.
// Build: x86_64-w64-mingw32-gcc -O2 schannel_handles.c -lsecur32
// Run:   wine a.exe [threads] [rounds per thread] [locked]   (defaults 8 and 2000; threads to 64)
// With "locked", one lock around every Schannel call: the same threads then never fail.
#define SECURITY_WIN32
#include <windows.h>
// After windows.h, which they need.
#include <schannel.h>
#include <security.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static LONG acquire_failures, context_failures, first_error;
static int locked;
static CRITICAL_SECTION schannel_lock;

static void enter(void) {
    if (locked)
        EnterCriticalSection(&schannel_lock);
}
static void leave(void) {
    if (locked)
        LeaveCriticalSection(&schannel_lock);
}

static DWORD WINAPI churn(void* arg) {
    const int rounds = *(const int*)arg;
    for (int i = 0; i < rounds; ++i) {
        SCHANNEL_CRED cred = {0};
        cred.dwVersion = SCHANNEL_CRED_VERSION;
        cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        CredHandle handle;
        TimeStamp expiry;
        enter();
        SECURITY_STATUS s = AcquireCredentialsHandleW(NULL, UNISP_NAME_W, SECPKG_CRED_OUTBOUND,
                                                      NULL, &cred, NULL, NULL, &handle, &expiry);
        leave();
        if (s != SEC_E_OK) {
            InterlockedIncrement(&acquire_failures);
            InterlockedCompareExchange(&first_error, s, 0);
            continue;
        }
        // The first step of a handshake: a ClientHello in a context handle of its own.
        SecBuffer out = {0, SECBUFFER_TOKEN, NULL};
        SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out};
        CtxtHandle context;
        ULONG attributes;
        enter();
        s = InitializeSecurityContextW(&handle, NULL, L"localhost",
                                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM, 0, 0, NULL, 0,
                                       &context, &out_desc, &attributes, &expiry);
        leave();
        if (s == SEC_I_CONTINUE_NEEDED) {
            FreeContextBuffer(out.pvBuffer);
            enter();
            DeleteSecurityContext(&context);
            leave();
        } else {
            InterlockedIncrement(&context_failures);
        }
        enter();
        FreeCredentialsHandle(&handle);
        leave();
    }
    return 0;
}

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 8;
    int rounds = argc > 2 ? atoi(argv[2]) : 2000;
    locked = argc > 3 && strcmp(argv[3], "locked") == 0;
    if (threads < 1 || threads > MAXIMUM_WAIT_OBJECTS || rounds < 1)
        return 2;
    InitializeCriticalSection(&schannel_lock);
    HANDLE all[MAXIMUM_WAIT_OBJECTS];
    for (int t = 0; t < threads; ++t)
        all[t] = CreateThread(NULL, 0, churn, &rounds, 0, NULL);
    WaitForMultipleObjects(threads, all, TRUE, INFINITE);
    const long calls = (long)threads * rounds;
    printf("%d threads%s, %ld credentials: %ld AcquireCredentialsHandle failed (first %#lx), "
           "%ld InitializeSecurityContext failed\n",
           threads, locked ? " (locked)" : "", calls, acquire_failures, (unsigned long)first_error,
           context_failures);
    return acquire_failures || context_failures ? 1 : 0;
}
