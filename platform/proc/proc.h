// Processes: start a program from a command line (the original's quoting
// rules), wait, exit codes, ids, the user's name and the environment.
#pragma once
#include "base/types.h"
#include "sync/sync.h"

#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define STARTF_USESTDHANDLES 0x00000100u
#define STARTF_USESHOWWINDOW 0x00000001u
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_TERMINATE 0x0001u

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW;
typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA;
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION;

extern "C" {
// The application name may be null: the first word of the command line is then the program.
BOOL CreateProcessW(LPCWSTR app, LPWSTR cmdLine, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, STARTUPINFOW* si, PROCESS_INFORMATION* pi);
BOOL CreateProcessA(LPCSTR app, LPSTR cmdLine, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID env, LPCSTR dir, STARTUPINFOA* si, PROCESS_INFORMATION* pi);
BOOL GetExitCodeProcess(HANDLE process, DWORD* code);
BOOL TerminateProcess(HANDLE process, UINT code);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();
// Splits a command line as the original's C runtime does.
LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* argc);  // freed with LocalFree
void* LocalFree(void* p);
BOOL GetUserNameW(LPWSTR buf, LPDWORD cch);
BOOL GetUserNameA(LPSTR buf, LPDWORD cch);
// This machine's host name up to its first ".". *cch: the buffer's size in,
// the characters written out (without the terminator); a short buffer fails
// with ERROR_BUFFER_OVERFLOW and *cch the size needed.
BOOL GetComputerNameW(LPWSTR buf, LPDWORD cch);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD cch);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD cch);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD cch);
DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD cch);
}

#include <string>
#include <vector>
namespace qv::proc {
// The words of a command line by the original's rules (as CommandLineToArgvW).
std::vector<std::u16string> SplitCommandLine(const std::u16string& cmdLine);
// One word quoted so that SplitCommandLine gives it back unchanged.
std::u16string QuoteArgument(const std::u16string& arg);
}  // namespace qv::proc

// Thread scheduling priority as the calling thread's nice value, relative
// to the process's (its first thread's), as priorities are relative to the
// priority class: BELOW_NORMAL is +2, LOWEST +5, IDLE +19, ABOVE_NORMAL -2,
// HIGHEST -5, TIME_CRITICAL -20; a value between LOWEST and IDLE (or HIGHEST
// and TIME_CRITICAL), which a normal class does not have, counts as LOWEST
// (HIGHEST). Raising needs the privilege (else FALSE, ERROR_ACCESS_DENIED).
// Only the calling thread (GetCurrentThread()) can be set.
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
extern "C" BOOL SetThreadPriority(HANDLE thread, int priority);
