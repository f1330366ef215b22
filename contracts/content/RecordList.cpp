#include "RecordList.h"

#include <algorithm>
#include "ContentXml.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"

namespace content {
namespace {

// Entry and exit lines with the walking position, and the one failure line
// an exception inside the walk gives.
const qv::TraceTable kWalkTrace{5, "Entering %s::%s, walked: %d", "Exiting %s::%s, walked: %d", "%s::%s() failed", 5};

bool SameText(BSTR a, BSTR b) {
    if (!a || !b) return a == b;
    return View(a) == View(b);
}

}  // namespace

HRESULT RecordList::Hand(size_t index, IContent** out) {
    return entries_[index].second.CopyTo(out);
}

HRESULT RecordList::First(IContent** out) {
    qv::Trace t(kWalkTrace, kind_.className, "First", &walked_);
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(t, [&]() -> HRESULT {
        if (entries_.empty()) return S_FALSE;
        walked_ = 0;
        return Hand(0, out);
    });
}

HRESULT RecordList::Last(IContent** out) {
    qv::Trace t(kWalkTrace, kind_.className, "Last", &walked_);
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(t, [&]() -> HRESULT {
        if (entries_.empty()) return S_FALSE;
        walked_ = static_cast<LONG>(entries_.size()) - 1;
        return Hand(entries_.size() - 1, out);
    });
}

HRESULT RecordList::Next(IContent** out) {
    qv::Trace t(kWalkTrace, kind_.className, "Next", &walked_);
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(t, [&]() -> HRESULT {
        size_t at = static_cast<size_t>(walked_) + 1;
        if (walked_ < 0 || at >= entries_.size()) return S_FALSE;
        ++walked_;
        return Hand(at, out);
    });
}

HRESULT RecordList::Prev(IContent** out) {
    qv::Trace t(kWalkTrace, kind_.className, "Prev", &walked_);
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(t, [&]() -> HRESULT {
        if (walked_ <= 0 || entries_.empty()) return S_FALSE;
        size_t at = std::min(static_cast<size_t>(walked_ - 1), entries_.size() - 1);
        walked_ = static_cast<LONG>(at);
        return Hand(at, out);
    });
}

HRESULT RecordList::Find(BSTR key, IContent** out) {
    qv::Trace t(kWalkTrace, kind_.className, "Find", &walked_);
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(t, [&]() -> HRESULT {
        for (auto& [k, record] : entries_) {
            qv::Bstr v;
            if (FAILED((record.get()->*kind_.key)(v.put()))) continue;
            if (SameText(v, key)) return record.CopyTo(out);
        }
        return S_FALSE;
    });
}

HRESULT RecordList::Add(IContent* record) {
    qv::Trace t(kWalkTrace, kind_.className, "Add", &walked_);
    if (!record) return E_POINTER;
    qv::Bstr keyText;
    HRESULT hr = (record->*kind_.key)(keyText.put());
    if (FAILED(hr)) return hr;
    std::u16string key(View(keyText));
    QV_LOG(5, "%s::Add, tempString: %S", kind_.className, key.c_str());
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& e, const std::u16string& k) { return e.first < k; });
    if (at != entries_.end() && at->first == key) return hr;
    if (entries_.size() >= kind_.limit) {
        QV_LOG(1, "%s::Add, the list already holds %d records: %S refused", kind_.className, static_cast<int>(entries_.size()),
               key.c_str());
        qv::ReportFailure({u"RADIZ.RecordList", &IID_IIterator, 1, {}}, E_FAIL, "the list is full");
        return E_FAIL;
    }
    entries_.insert(at, {key, qv::ComPtr<IContent>(record)});
    QV_LOG(5, "%s::Add, successfully inserted: %S", kind_.className, key.c_str());
    return hr;
}

HRESULT RecordList::Size(ULONG* out) {
    if (!out) return E_POINTER;
    *out = static_cast<ULONG>(entries_.size());
    return S_OK;
}

HRESULT RecordList::Remove(BSTR keyText) {
    std::u16string key(View(keyText));
    QV_LOG(5, "%s::Remove, tempString: %S", kind_.className, key.c_str());
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const auto& e, const std::u16string& k) { return e.first < k; });
    if (at == entries_.end() || at->first != key) {
        QV_LOG(5, "%s::Remove, erasure of %S failed", kind_.className, key.c_str());
        return E_FAIL;
    }
    entries_.erase(at);
    QV_LOG(5, "%s::Remove, successfully erased: %S", kind_.className, key.c_str());
    return S_OK;
}

HRESULT RecordList::ToXML(BSTR* xml) {
    if (!xml) return E_POINTER;
    *xml = nullptr;
    QV_LOG(5, "Entering %s::ToXML()", kind_.className);
    std::u16string text;
    HRESULT result = S_OK;
    try {
        text.append(u"<").append(kind_.root);
        text += u">";
        if (entries_.empty()) result = S_FALSE;
        // The list's own walk: the position ends at the last record.
        for (size_t i = 0; i < entries_.size(); ++i) {
            walked_ = static_cast<LONG>(i);
            qv::ComPtr<IContentXML> record;
            result = entries_[i].second->QueryInterface(IID_IContentXML, record.put_void());
            if (FAILED(result)) break;
            qv::Bstr part;
            result = record->ToXML(part.put());
            if (FAILED(result)) break;
            text += part.view();
        }
        text += u"</";
        text += kind_.root;
        text += u">";
    } catch (...) {
        return E_FAIL;
    }
    *xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*xml) return E_OUTOFMEMORY;
    QV_LOG(5, "Exiting %s::ToXML(), result: %S", kind_.className, text.c_str());
    return result;
}

HRESULT RecordList::FromXML(BSTR xml) {
    QV_LOG(5, "Entering %s::FromXML, xml: %S", kind_.className, xml ? xml : u"");
    return Read([&]() -> HRESULT {
        SnippetReader reader(View(xml));
        return reader.loaded() ? ReadItems(reader.root()) : E_FAIL;
    });
}

HRESULT RecordList::FromNode(xmlNodePtr element) {
    return Read([&] {
        if (LogAdmits(5)) QV_LOG(5, "Entering %s::FromXML, xml: %S", kind_.className, NodeXml(element).c_str());
        return ReadItems(element);
    });
}

template <class Items> HRESULT RecordList::Read(Items&& items) {
    HRESULT hr;
    try {
        hr = items();
    } catch (...) {
        QV_LOG(1, "%s::FromXML: Caught an exception", kind_.className);
        hr = E_FAIL;
    }
    QV_LOG(5, "Exiting %s::FromXML", kind_.className);
    return hr;
}

HRESULT RecordList::ReadItems(xmlNodePtr root) {
    HRESULT hr = S_FALSE;
    const std::vector<xmlNodePtr> items = Children(root, kind_.itemName);
    for (size_t n = 0; n < items.size(); ++n) {
        if (LogAdmits(4)) {
            std::string path = std::string(kind_.itemPath) + "[" + std::to_string(n + 1) + "]";
            QV_LOG(4, kind_.pathLog, path.c_str(), static_cast<int>(n + 1));
        }
        if (n == kind_.limit) {
            QV_LOG(1, "%s::FromXML(), count: %d is greater than MAX_DEVICES", kind_.className, static_cast<int>(n + 1));
            qv::ReportFailure({u"RADIZ.RecordList", &IID_IContentXML, 1, {}}, E_FAIL, "more records than the list holds");
            hr = E_FAIL;
            break;
        }
        CPComPtr<IContentXML> record;
        hr = qv::CreateByProgId(kind_.itemProgId, record);
        if (FAILED(hr)) break;
        hr = ReadElement(record.Get(), items[n]);
        if (FAILED(hr)) break;
        CPComPtr<IContent> asContent;
        hr = record.QueryInterface(asContent);
        if (FAILED(hr)) break;
        hr = Add(asContent.Get());
        if (FAILED(hr)) break;
    }
    // As the original's walk ended: at the first missing position.
    if (SUCCEEDED(hr)) hr = S_FALSE;
    return hr;
}

}  // namespace content
