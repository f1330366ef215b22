// PortMapCore: a pass of this process over the map, its working copy
// made once and written once.
#include "PortMapCorePrivate.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include "common/CPComPtr.h"
#include "common/ComGuard.h"

namespace portmap {

PortMapCore::Pass& PortMapCore::ProcessPass() {
    static auto* pass = new Pass;  // never destroyed: a late operation may still look at it
    return *pass;
}

namespace {
const char kPassTexts[] = "PMC::EndPass, error code:%d see log messages";
}  // namespace

bool PortMapCore::DevicesById(std::unordered_map<std::u16string, std::vector<std::u16string>>& out) {
    BuildIndex();
    if (!index_->usable) return false;
    for (const auto& [id, at] : index_->byPortId)
        for (size_t i : at) out[id].push_back(index_->devices[i]);
    return true;
}

bool PortMapCore::WritePass(Pass& pass) {
    static const OpTexts kTexts{"PMC::EndPass, get existing SAM content failed.", nullptr, "PMC::EndPass, LoadXML failed!",
                                "PMC::EndPass, LoadXML succeeded", kPassTexts};
    ArchiveLock lock(archive_.get());
    if (!lock.held()) return false;
    // Whatever the accessor holds from here on is none of the loaded documents.
    struct Forget {
        PortMapCore* core;
        ~Forget() {
            core->loaded_.reset();
            core->DropIndex();
        }
    } forget{this};
    if (!pass.docCurrent) {
        qv::Bstr text;
        HRESULT got = pass.shared ? pass.shared->XMLGet(MakeBstr(u"/"), 8, text.put()) : E_FAIL;
        if (got != S_OK) {
            QV_LOG(2, "PMC::EndPass, the pass's map could not be read: 0x%x; it is kept.", static_cast<unsigned>(got));
            return false;
        }
        pass.doc = text.str();
        pass.docCurrent = true;
    }
    std::optional<Stamp> now = StoredStamp();
    HRESULT hr;
    if (now && now == pass.baseStamp) {
        hr = placeSecuredArchiveContents(MakeBstr(pass.doc));
    } else {
        // Another process wrote the map during the pass: the devices the pass
        // changed, added or removed replace theirs in what it wrote.
        QV_LOG(2, "PMC::EndPass, the stored map changed during the pass; merging the pass's devices into it.");
        std::unordered_map<std::u16string, std::vector<std::u16string>> before, after;
        qv::Bstr stored;
        bool merge = SUCCEEDED(Load(kTexts, MakeBstr(pass.base))) && DevicesById(before) &&
                     SUCCEEDED(Load(kTexts, MakeBstr(pass.doc))) && DevicesById(after) &&
                     SUCCEEDED(getSecuredArchiveContents(stored)) && SUCCEEDED(Load(kTexts, stored));
        if (merge) {
            auto replace = [&](const std::u16string& id, const std::vector<std::u16string>& devices) {
                const qv::Bstr path = MakeBstr(DevicePath(id)), empty = MakeBstr(u"");
                while (accessor_->XMLSet(path, empty, 3) == S_OK) {
                }
                for (const std::u16string& d : devices) accessor_->XMLSet(MakeBstr(u"./DeviceList"), MakeBstr(d), 2);
            };
            static const std::vector<std::u16string> kNone;
            for (const auto& [id, devices] : after) {
                auto it = before.find(id);
                if (it == before.end() || it->second != devices) replace(id, devices);
            }
            for (const auto& [id, devices] : before)
                if (!after.count(id)) replace(id, kNone);
            hr = putAccessorContentInSecuredArchive();
        } else {
            QV_LOG(2, "PMC::EndPass, the maps could not be merged; the pass's map is written as it is.");
            hr = placeSecuredArchiveContents(MakeBstr(pass.doc));
        }
    }
    if (FAILED(hr)) {
        QV_LOG(2, "PMC::EndPass, the pass's map could not be written: 0x%x; it is kept.", static_cast<unsigned>(hr));
        return false;
    }
    DropCopy(pass);
    return true;
}

void PortMapCore::BeginPass() {
    static const OpTexts kTexts{"PMC::BeginPass, get existing SAM content failed.", nullptr, "PMC::BeginPass, LoadXML failed!",
                                "PMC::BeginPass, LoadXML succeeded", "PMC::BeginPass, error code:%d see log messages"};
    RequireObjects();
    Pass& pass = ProcessPass();
    std::lock_guard<std::mutex> g(pass.lock);
    if (pass.path != archivePath_) {
        if (pass.open > 0) qv::Fail(E_UNEXPECTED, "PMC::BeginPass, a pass over another map is open");
        if (pass.dirty) QV_LOG(1, "PMC::BeginPass, the unwritten pass of another map is given up");
        DropCopy(pass);
        pass.path = archivePath_;
    }
    if (pass.open == 0 && !pass.dirty) {
        // One read of the store for the whole pass.
        ArchiveLock lock(archive_.get());
        if (!lock.held()) Raise(kTexts, lock.result());
        qv::Bstr stored;
        HRESULT hr = getSecuredArchiveContents(stored);
        qv::ComPtr<IXMLSimpleAccessor> shared;
        if (SUCCEEDED(hr)) hr = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, shared);
        if (SUCCEEDED(hr) && delimiterSet_) hr = shared->put_delimiter(MakeBstr(kDelimiter));
        if (SUCCEEDED(hr)) hr = shared->LoadXML(stored);
        if (FAILED(hr)) Raise(kTexts, hr);
        pass.base = pass.doc = stored.str();
        pass.docCurrent = true;
        pass.baseStamp = StoredStamp();
        pass.shared = shared;
        pass.index.reset();
        pass.pathLookups = 0;
    }
    ++pass.open;
}

void PortMapCore::DropCopy(Pass& pass) {
    pass.dirty = false;
    pass.doc.clear();
    pass.docCurrent = false;
    pass.shared.reset();
    pass.base.clear();
    pass.baseStamp.reset();
    pass.index.reset();
    pass.pathLookups = 0;
}

void PortMapCore::EndPass() {
    RequireObjects();
    Pass& pass = ProcessPass();
    std::lock_guard<std::mutex> g(pass.lock);
    if (pass.path != archivePath_ || pass.open == 0) return;
    if (--pass.open > 0) return;
    if (!pass.dirty) {
        DropCopy(pass);
        return;
    }
    if (!WritePass(pass)) qv::Fail(E_FAIL, "PMC::EndPass, the pass's map could not be written; it is kept");
}

void PortMapCore::KeepUndo() {
    if (!deferTo_ || deferTo_->docCurrent) return;
    qv::Bstr xml;
    if (accessor_->XMLGet(MakeBstr(u"/"), 8, xml.put()) != S_OK) return;
    deferTo_->doc = xml.str();
    deferTo_->docCurrent = true;
}

}  // namespace portmap
