// The device's id and its print queue, and the configuration archive's fingerprint.
#include <vector>
#include "CDeviceManager.h"
#include "PrinterIdentity.h"
#include "common/CSHA1.h"
#include "fs/fs.h"
#include "spool/spool.h"

namespace ddm {

DWORD CDeviceManager::EnumPrinterNames(std::vector<std::u16string>& names) {
    DWORD needed = 0, count = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
    if (!needed) return GetLastError();
    std::vector<BYTE> buf(needed + 8);
    if (EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
        for (DWORD i = 0; i < count; ++i) names.emplace_back(info[i].pPrinterName ? info[i].pPrinterName : u"");
    }
    return 0;
}

namespace {
// The identity value of a queue, when it is one a device file may be named by.
std::u16string IdentityOf(const std::u16string& queue) {
    std::u16string id, port;
    if (PrinterIdentity(queue, id, port, 0) != 1) return {};
    if (!IsValidDeviceId(id)) {
        QV_LOG(0x2001, "CDeviceManager::GetDeviceId - warning: invalid printer identity ignored!!! | printer=%S", queue.c_str());
        return {};
    }
    return id;
}
bool IsConnection(const std::u16string& name) { return name.find(u'\\') != std::u16string::npos; }
}  // namespace

HRESULT CDeviceManager::GetDeviceId(std::u16string& name, bool sync) {
    std::u16string id = IdText();
    if (!id.empty()) {
        if (sync) {
            std::vector<std::u16string> queues;
            EnumPrinterNames(queues);
            for (const auto& queue : queues) {
                if (!name.empty() && IsConnection(name)) {
                    if (name == queue) break;
                    continue;
                }
                if (IdentityOf(queue) != id) continue;
                if (queue != name) {
                    if (!name.empty()) modified_ = true;
                    QV_LOG(0x2000, "CDeviceManager::GetDeviceId - syncing name with device in printers folder | id=%S | %S --> %S",
                            id.c_str(), name.c_str(), queue.c_str());
                    name = queue;
                }
                break;
            }
        }
    } else {
        std::u16string candidate;
        if (sync && !name.empty()) candidate = IsConnection(name) ? MakeIdFromName(name) : IdentityOf(name);
        if (!candidate.empty()) {
            id = candidate;
            QV_LOG(0x2000, "CDeviceManager::GetDeviceId - attaching to existing device in printers folder | id=%S | name=%S", id.c_str(),
                    name.c_str());
        } else {
            GUID guid;
            CoCreateGuid(&guid);
            char16_t text[40] = {};
            StringFromGUID2(guid, text, 40);
            id = text;
            if (sync && !(IsConnection(name) && !name.empty())) {
                std::u16string written = id, port;
                if (PrinterIdentity(name, written, port, 0) != 0) id = MakeIdFromName(name);
            }
        }
        id_ = qv::Bstr(id);
    }
    QV_LOG(0x2000, "CDeviceManager::GetDeviceId - id=%S | name=%S", id.c_str(), name.c_str());
    return S_OK;
}

std::u16string CDeviceManager::GetArchiveFingerprint() {
    if (!document_) return {};
    qv::ComPtr<IDOMFXModuleLoader> loader;
    document_->get_ModuleLoader(loader.put());
    if (!loader) return {};
    qv::Bstr root;
    loader->get_RootPath(root.put());
    std::u16string path = root.str();
    if (path.empty()) return {};
    const size_t scheme = path.find(u"://");
    if (scheme != std::u16string::npos) {
        path.erase(0, scheme + 3);
        path.erase(0, path.find_first_not_of(u'/'));
        // Here a path without a drive is absolute from "/".
        if (!(path.size() >= 2 && path[1] == u':')) path.insert(path.begin(), u'/');
    }
    for (auto& c : path)
        if (c == u'/') c = u'\\';
    // The file system keeps the path's case; the hash takes it lower-cased.
    bool cut = false;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    while (h == INVALID_HANDLE_VALUE && !path.empty()) {
        const size_t slash = path.rfind(u'\\');
        if (slash == std::u16string::npos) break;
        path.erase(slash);
        const size_t colon = path.rfind(u':');
        const size_t lastSlash = path.rfind(u'\\');
        if (colon != std::u16string::npos && colon > 1 && (lastSlash == std::u16string::npos || colon > lastSlash)) path.erase(colon);
        cut = true;
        h = FindFirstFileW(path.c_str(), &found);
    }
    if (h == INVALID_HANDLE_VALUE) return {};
    FindClose(h);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (scheme == std::u16string::npos && !cut)) return {};
    for (auto& c : path)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    CSHA1 sha;
    sha.Update(path);
    AddFileStamp(sha, found);
    sha.Final();
    return sha.ReportHashWide();
}

}  // namespace ddm
