#include "TASimpleCache.h"
#include <cstdlib>
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "fs/fs.h"

namespace agent {
namespace {

std::u16string DocumentId(std::u16string_view serviceId) { return std::u16string(serviceId) + u"-capTicket"; }

}  // namespace

unsigned CapTicketCacheDays() {
    char value[32] = {};
    GetPrivateProfileStringA("Cache", "CapTicket", "1", value, sizeof value, "qvos.ini");
    char* end = nullptr;
    long days = strtol(value, &end, 10);
    return end == value || days < 0 ? 1u : static_cast<unsigned>(days);
}

TASimpleCache::TASimpleCache() {
    initialised_ = SUCCEEDED(qv::CreateByProgId(PROGID_XMLCacheMgr, cache_)) && cache_;
}

TASimpleCache::~TASimpleCache() = default;

bool TASimpleCache::ToCache(std::u16string_view serviceId, unsigned days, std::u16string_view text) {
    if (!initialised_) {
        QV_LOG(1, "TASimpleCache::SimpleCache not init'ed\n");
        return false;
    }
    const std::u16string id = DocumentId(serviceId);
    QV_LOG(3, "TASimpleCache::ToCache attempting to cache %lu bytes of XML as %S for %u days\n",
           static_cast<unsigned long>(text.size()), id.c_str(), days);
    qv::Bstr key(id), xml(text);
    if (xml.null()) {
        QV_LOG(1, "TASimpleCache::ToCache failed %lx\n", static_cast<unsigned long>(E_OUTOFMEMORY));
        return false;
    }
    HRESULT hr = cache_->CacheDocumentXMLWithId(key, xml, days * 86400u, 65);
    if (FAILED(hr)) {
        QV_LOG(1, "TASimpleCache::ToCache failed %lx\n", static_cast<unsigned long>(hr));
        return false;
    }
    return true;
}

std::optional<std::u16string> TASimpleCache::FromCache(std::u16string_view serviceId) {
    if (!initialised_) {
        QV_LOG(1, "TASimpleCache::SimpleCache not init'ed\n");
        return std::nullopt;
    }
    const std::u16string id = DocumentId(serviceId);
    QV_LOG(3, "TASimpleCache::FromCache attempting to retrieve XML as %S\n", id.c_str());
    qv::Bstr key(id), xml;
    HRESULT hr = cache_->GetCachedDocumentXML(key, 65, xml.put());
    if (FAILED(hr) || xml.null()) {
        QV_LOG(2, "TASimpleCache::FromCache failed %lx\n", static_cast<unsigned long>(hr));
        return std::nullopt;
    }
    QV_LOG(3, "TASimpleCache::FromCache retrieved %lu bytes of XML from cache\n", static_cast<unsigned long>(xml.str().size()));
    return xml.str();
}

int TASimpleCache::RemoveFromCache(std::u16string_view serviceId) {
    if (!initialised_) {
        QV_LOG(1, "TASimpleCache::SimpleCache not init'ed\n");
        return 0;
    }
    const std::u16string id = DocumentId(serviceId);
    QV_LOG(3, "TASimpleCache::RemoveFromCache attempting to delete %S from cache\n", id.c_str());
    qv::Bstr key(id);
    HRESULT hr = cache_->ClearCachedDocument(key);
    if (FAILED(hr)) {
        QV_LOG(2, "TASimpleCache::RemoveFromCache failed %lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    QV_LOG(3, "TASimpleCache::RemoveFromCache succeeded\n");
    return 0;
}

}  // namespace agent
