/*
 * Holds a small process-wide table of archive objects, matched on thread, archive and token
 * together. Taking an entry moves it out, so one caller at a time has the object, and it must be
 * given back through KeepArchive to be found again. The same mutex guards the table in both
 * functions.
 */
#include "KeptArchives.h"

#include <mutex>
#include <vector>
#include "sync/sync.h"

namespace browser {
namespace {

// Objects serve the thread that made them only; a few per process.
constexpr size_t kMaxKept = 8;

struct Kept {
    DWORD thread;
    std::u16string archive, token;
    qv::ComPtr<ISecuredArchive> object;
};

struct Table {
    std::mutex lock;
    std::vector<Kept> entries;
};

Table& Kept_() {
    static Table* t = new Table;  // lives to the process's end, as the modules do
    return *t;
}

}  // namespace

qv::ComPtr<ISecuredArchive> TakeKeptArchive(const std::u16string& archive, const std::u16string& token) {
    Table& t = Kept_();
    std::lock_guard<std::mutex> hold(t.lock);
    DWORD me = GetCurrentThreadId();
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
        if (it->thread != me || it->archive != archive || it->token != token) continue;
        qv::ComPtr<ISecuredArchive> object = std::move(it->object);
        t.entries.erase(it);
        return object;
    }
    return {};
}

void KeepArchive(const std::u16string& archive, const std::u16string& token, qv::ComPtr<ISecuredArchive> object) {
    if (!object) return;
    Table& t = Kept_();
    std::lock_guard<std::mutex> hold(t.lock);
    // A full table keeps what it has: with eight entries held, the reference to a ninth object is
    // dropped when the call returns.
    if (t.entries.size() >= kMaxKept) return;
    t.entries.push_back(Kept{GetCurrentThreadId(), archive, token, std::move(object)});
}

}  // namespace browser
