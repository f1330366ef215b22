// What the files of sessions, channels, proxies and stubs share inside the
// runtime: the state of this thread's calls and the values calls carry.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>
#include "com/rpc/session.h"

namespace qv::rpc {

// Answers the proxy managers of this process (never crosses the wire).
QV_DEFINE_GUID(kIidProxyManager, "8D1E5B0A-6F4C-4D2B-9E77-3C0A1F2B4D11");

// Inside the runtime only: none of it is among qvplatform.so's exports.
#pragma GCC visibility push(hidden)

// ---- this thread's calls -----------------------------------------------------
struct CallFrame {
    Channel* ch;
    DWORD callerPid;
    CallFrame* prev;
};
extern thread_local CallFrame* tFrame;
struct FrameScope {
    CallFrame f;
    FrameScope(Channel* ch, DWORD pid) : f{ch, pid, tFrame} { tFrame = &f; }
    ~FrameScope() { tFrame = f.prev; }
};

// References written while one message is written (oids exported, proxies
// held for the peer), given back when it cannot go.
struct ExportLog;
extern thread_local ExportLog* tExportLog;
struct ExportLog {
    std::vector<std::pair<Session*, uint64_t>> oids, pins;
    ExportLog* prev;
    ExportLog() : prev(tExportLog) { tExportLog = this; }
    ~ExportLog() { tExportLog = prev; }
    void Undo() {
        for (auto& [s, oid] : oids) s->Unexport(oid, 1);
        for (auto& [s, oid] : pins) s->Unpin(oid, 1);
        oids.clear();
        pins.clear();
    }
};

struct VariantVector {
    std::vector<VARIANT> v;
    explicit VariantVector(size_t n) : v(n) {
        for (auto& x : v) VariantInit(&x);
    }
    ~VariantVector() {
        for (auto& x : v) VariantClear(&x);
    }
};

inline bool IsItfVt(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// An interface value as its parameter's declared interface; false (the
// value then null) when the object has none such.
inline bool AsDeclared(VARIANT& v, const Arg& a) {
    if (!a.iid || !IsItfVt(v.vt) || !v.punkVal) return true;
    v.punkVal = qv::rpc::AsDeclared(v.punkVal, *a.iid);
    return v.punkVal != nullptr;
}

// What a channel hands the stubs (session-stubs.cpp).
bool ServeRequest(Channel& ch, const FrameHeader& h, std::vector<uint8_t>& body);
bool ServeRefs(Session& s, std::vector<uint8_t>& body, void (Session::*take)(uint64_t, int64_t));

#pragma GCC visibility pop

}  // namespace qv::rpc
