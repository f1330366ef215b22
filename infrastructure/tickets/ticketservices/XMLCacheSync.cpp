// Cross-process view of the metadata: a 4-byte change counter in a named
// shared region. A process that saves the metadata advances the counter;
// every locked operation reloads the file when the counter differs from the
// value its process saw last (compared for inequality, so neither a wrapped
// clock nor two changes within one tick are missed).
#include "common/XMLDomHelpers.h"
#include "TicketLog.h"
#include "XMLCacheMgr.h"
#include "XMLCacheState.h"
#include "fs/fs.h"
#include "sync/sync.h"

using namespace tickets::cache;
namespace dom = qv::dom;

namespace {
const char kRegionName[] = "RADIZ.XMLCacheManager9EB28106-CDB1-4B6E-A304-310E711D3248ShM";
}

void XMLCacheMgr::StartMetadataChangeWatch() {
    QV_TRACE_SCOPE("XMLCacheMgr::StartMetadataChangeWatch");
    auto& s = Store();
    if (s.region && s.view) return;
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kRegionName);
    void* view = nullptr;
    if (h) {
        DWORD err = GetLastError();
        view = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4);
        s.region = h;
        s.view = static_cast<volatile uint32_t*>(view);
        if (err != ERROR_ALREADY_EXISTS && s.view) {
            uint32_t stamp = GetTickCount();
            s.last = stamp;
            *s.view = stamp;
        }
    }
    if (!h || !view) {
        QV_LOG(1, "RADIZ.XMLCacheManagerUnable to create shared memory region (%08lx,%08lx,%08lx)", (unsigned long)(uintptr_t)h,
             (unsigned long)(uintptr_t)view, (unsigned long)GetLastError());
        StopMetadataChangeWatch();
        qv::Fail(E_FAIL, "unable to create the shared memory region");
    }
}

void XMLCacheMgr::StopMetadataChangeWatch() {
    QV_TRACE_SCOPE("XMLCacheMgr::StopMetadataChangeWatch");
    auto& s = Store();
    volatile uint32_t* view = s.view;
    HANDLE h = s.region;
    s.view = nullptr;
    s.region = nullptr;
    if (view) UnmapViewOfFile(const_cast<uint32_t*>(view));
    if (h) CloseHandle(h);
}

void XMLCacheMgr::ReloadMetadataIfChanged() {
    auto& s = Store();
    if (!s.view) return;
    uint32_t shared = *s.view;
    if (shared == s.last) return;
    if (s.meta) {
        QV_LOG(4, "RADIZ.XMLCacheManager Reloading metadata");
        // A file that cannot be read now leaves the copy in memory as it is,
        // so the next save does not wipe the cache; the reload is tried again.
        qv::ComPtr<IXMLDOMDocument2> fresh = dom::CreateDocument();
        if (!fresh) return;
        fresh->put_async(VARIANT_FALSE);
        if (!FileExists(s.metaPath) || !dom::LoadFile(fresh.get(), qv::ToUtf16(qv::fs::NativePath(s.metaPath)))) {
            MetadataChanged();
            return;
        }
        s.meta = fresh;
        s.changed = false;
        RebuildIndex();
    }
    s.last = shared;
}

void XMLCacheMgr::PublishMetadataChange() {
    auto& s = Store();
    if (!s.view) return;
    uint32_t stamp = *s.view + 1;
    if (stamp == 0) stamp = 1;
    *s.view = stamp;
    s.last = stamp;
}
