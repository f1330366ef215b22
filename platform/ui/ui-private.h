// Inside qvui.so: queues, windows, the session's window directory and the
// transport of messages to other processes.
#pragma once
#include <glib.h>
#include <poll.h>
#include <sys/types.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "ui/ui.h"

namespace qv::ui::detail {

int64_t NowUs();
inline int64_t NowMs() { return NowUs() / 1000; }
unsigned HungThresholdMs();
inline uint32_t ValueOf(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND HandleOf(uint32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }
bool SameText(const std::u16string& a, const char16_t* b);

struct Queue;
struct InConn;

// A message sent to a thread; done runs once with the answer, on the thread
// that served it (or with ok false when the window went first).
struct Sent {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    COPYDATASTRUCT copy{};       // WM_COPYDATA: lParam points here, at bytes
    std::vector<uint8_t> bytes;  // owned by the message
    std::function<void(bool ok, LRESULT result)> done;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT periodMs;
    TIMERPROC proc;
    int64_t dueUs;
};

// One thread's queue. Posted messages, sends and quit are shared (under
// mu); filter, hooks and depth belong to the owning thread.
struct Queue {
    DWORD tid = 0;
    pid_t pid = 0;
    std::mutex mu;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool gone = false;  // the thread ended
    std::atomic<bool> signalled{false};
    int efd = -1;
    GMainContext* ctx = nullptr;
    GSource* source = nullptr;
    bool ownContext = false;  // made for this thread and pushed as its default
    std::atomic<int64_t> lastLookMs{0};
    std::atomic<bool> waiting{false};
    // owning thread only
    int pumpDepth = 0;       // inside GetMessageW / PeekMessageW
    size_t seenPosted = 0;   // posted messages GetMessageW found nothing in
    HWND filterHwnd = nullptr;
    UINT filterMin = 0, filterMax = 0;
    UINT_PTR nextThreadTimer = 1;
    std::vector<std::pair<HHOOK, HOOKPROC>> hooks;
    std::vector<std::shared_ptr<InConn>> conns;  // connections from senders to this thread
    // handed over by the listener (under mu)
    std::vector<int> newConns;
    std::atomic<bool> hasNewConns{false};

    void Wake();
    void Drain();
    bool Hung() const;
};

// The calling thread's queue, made on first use.
Queue& ThisQueue();
std::shared_ptr<Queue> QueueOfThread(DWORD tid);
// Serves the sends waiting for q's thread (on that thread).
void ServeSent(Queue& q);
// Posts to q: ERROR_SUCCESS, or the failure (a full or ended queue).
DWORD PostTo(Queue& q, const MSG& m);
// Hands a send to q's thread; false when the thread ended.
bool SendTo(Queue& q, std::shared_ptr<Sent> s);

struct WindowFrame;
struct Window {
    uint32_t value = 0;
    DWORD tid = 0;
    std::shared_ptr<Queue> queue;
    std::u16string cls, title;
    std::atomic<WNDPROC> proc{nullptr};
    std::atomic<LONG_PTR> user{0};
    HINSTANCE inst = nullptr;
    HWND parent = nullptr;
    bool messageOnly = false;
    std::atomic<LONG_PTR> style{0}, exStyle{0}, id{0};
    std::atomic<bool> alive{true};
    std::shared_ptr<WindowFrame> frame;  // set before the window is entered
    HWND handle() const { return HandleOf(value); }
    bool topLevel() const { return !messageOnly && !(style & WS_CHILD); }
};
// The live window of this process, or null.
std::shared_ptr<Window> LocalWindow(HWND h);
std::vector<std::shared_ptr<Window>> LocalWindows();
// Runs the window's procedure.
LRESULT CallProc(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);
// The thread ended: its windows go without messages.
void DropThreadWindows(DWORD tid);
void DropQueuedFor(HWND h);

// ---- frames (frame.cpp) ---------------------------------------------------------
// Gives w its frame (and its GTK window when it is one), before WM_NCCREATE.
void FrameCreate(Window& w, int x, int y, int width, int height);
// After WM_NCDESTROY: the GTK window and the window's menu go.
void FrameDestroy(Window& w);
// ShowWindow.
BOOL FrameShow(Window& w, int cmd);
// The style, extended style or title changed.
void FrameRestyle(Window& w);
void FrameRetitle(Window& w);
// WM_SETICON / WM_GETICON.
LRESULT FrameIcon(Window& w, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- the directory (directory.cpp) ---------------------------------------------
struct DirInfo {
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint64_t start = 0;  // the process's start time
    bool topLevel = false;
};
// A new handle, entered for this process; 0 when the directory is full.
uint32_t DirAdd(DWORD tid, bool topLevel, const std::u16string& cls, const std::u16string& title);
void DirRemove(uint32_t value);
void DirSetTitle(uint32_t value, const std::u16string& title);
// The entry of a live window of any process (a dead process's are dropped).
bool DirFind(uint32_t value, DirInfo* info);
// The findable windows matching (null matches any), in creation order.
std::vector<uint32_t> DirMatch(const char16_t* cls, const char16_t* title);
bool ProcessAlive(uint32_t pid, uint64_t startTime);
uint64_t ProcessStart(uint32_t pid);

// ---- other processes (remote.cpp) ------------------------------------------------
// Starts this process's listener (once).
void ServeRemote();
// A send to a window of another process: false with *err on failure
// (ERROR_INVALID_WINDOW_HANDLE for no such window or a process that ended).
bool RemoteSend(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                LRESULT* result, DWORD* err);
DWORD RemotePost(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
bool RemoteHung(const DirInfo& to, HWND h);
// Whether msg may cross processes with integer parameters.
bool CrossesProcesses(UINT msg);
// Reads and answers what this thread's connections brought (on its thread).
void ServeConns(Queue& q);
void DropConn(Queue& q, InConn* c);
void AddConnFds(const Queue& q, std::vector<pollfd>& fds);
// Whether the peer of a connection may send this process messages (the user's own processes only).
bool PeerAccepted(int fd, pid_t* pid);

// ---- session end (session.cpp) -----------------------------------------------------
void WatchSessionEnd();

}  // namespace qv::ui::detail
