#include "CZIVRegistrar.h"

#include "IArchives.h"
#include "ZivSvcCommon.h"
#include "common/PlatformServices.h"
#include "common/SecuredArchiveName.h"
#include "common/XmlText.h"
#include "sync/sync.h"

namespace zivsvc {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ZIVRegistrar", &IID_IASIRegistrar, 1, {}};
constexpr char16_t kEntry[] = u"ItemList";
constexpr char16_t kEmptyList[] = u"<CategoryList></CategoryList>";
constexpr ULONG kLockTimeoutMs = 64000;
// Between the nodes of a multi-node read: a character no XML document can
// hold, so the category names can be joined again with their commas.
constexpr char16_t kDelimiter[] = u"\u0001";

std::u16string CategoryPath(std::u16string_view category) {
    return u"/CategoryList/Category[./CategoryName = " + qv::XPathLiteral(category) + u"]";
}
std::u16string ItemPath(std::u16string_view name) { return u"./ItemList/Item[./Name = " + qv::XPathLiteral(name) + u"]"; }
std::u16string NewValue(std::u16string_view value) { return u"<Value>" + qv::EscapeXml(value) + u"</Value>"; }
std::u16string NewItem(std::u16string_view name, std::u16string_view value) {
    return u"<Item><Name>" + qv::EscapeXml(name) + u"</Name>" + NewValue(value) + u"</Item>";
}
std::u16string NewCategory(std::u16string_view category, std::u16string_view items) {
    return u"<Category><CategoryName>" + qv::EscapeXml(category) + u"</CategoryName><ItemList>" + std::u16string(items) +
           u"</ItemList></Category>";
}

// The archive's own named mutex, which every process writing it shares.
class ArchiveLock {
public:
    explicit ArchiveLock(const std::u16string& path) {
        handle_ = CreateMutexW(nullptr, FALSE, SecuredArchiveLockName(path).c_str());
        if (!handle_) {
            result_ = E_FAIL;
            return;
        }
        DWORD wait = WaitForSingleObject(handle_, kLockTimeoutMs);
        held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        if (!held_) result_ = wait == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : E_FAIL;
    }
    ~ArchiveLock() {
        if (held_) ReleaseMutex(handle_);
        if (handle_) CloseHandle(handle_);
    }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    HRESULT result() const { return result_; }

private:
    HANDLE handle_ = nullptr;
    bool held_ = false;
    HRESULT result_ = S_OK;
};

HRESULT Get(IXMLSimpleAccessor* doc, std::u16string_view path, ULONG options, std::u16string* out = nullptr) {
    std::u16string text;
    HRESULT hr = ReadText(doc, path, options, text);
    if (out) *out = std::move(text);
    return hr;
}
HRESULT SetContext(IXMLSimpleAccessor* doc, std::u16string_view path) { return doc->XMLSetContext(MakeBstr(path)); }
HRESULT Set(IXMLSimpleAccessor* doc, std::u16string_view path, std::u16string_view data, ULONG options) {
    return doc->XMLSet(MakeBstr(path), MakeBstr(data), options);
}

// Stores the list as the archive's entry.
HRESULT Save(ISecureArchiveManager* archive, std::u16string_view text) {
    QV_LOG(5, "SaveArchive: Attempting to save stream=%S.", std::u16string(text).c_str());
    HRESULT hr = archive->AddStream(MakeBstr(kEntry), MakeBstr(text), 0);
    if (FAILED(hr)) QV_LOG(1, "SaveArchive: Error - Unable to store new stream.");
    return hr;
}

// Whether the archive passes its checks and holds no list entry at all (an
// entry that is there but cannot be read is not "missing").
bool VerifiedWithoutEntry(ISecureArchiveManager* archive) {
    LONG count = 0;
    if (archive->GetEntryCount(0, &count) != S_OK) return false;
    if (count == 0) return true;
    qv::Bstr id;
    HRESULT hr = archive->FirstFileId(id.put());
    for (int guard = 0; hr == S_OK && guard <= count; ++guard) {
        if (EqualsNoCaseAscii(id.view(), kEntry)) return false;
        qv::Bstr next;
        hr = archive->NextFileId(id, next.put());
        id = std::move(next);
    }
    return SUCCEEDED(hr);
}

// Reads the stored list into a new document, under the archive's lock. A
// missing archive or entry gives a new list, saved at once; an archive that
// fails its checks is an error and is not written.
HRESULT Load(ISecureArchiveManager* archive, qv::ComPtr<IXMLSimpleAccessor>& doc) {
    QV_LOG(5, "LoadArchive: Attempting to extract stream from the archive.");
    qv::Bstr stored;
    std::u16string text;
    HRESULT hr = archive->GetStream(MakeBstr(kEntry), 0, stored.put());
    if (SUCCEEDED(hr)) {
        text = stored.str();
    } else {
        if (hr != QV_E_INVALID_ARCHIVE_FILE && !VerifiedWithoutEntry(archive)) {
            QV_LOG(1, "LoadArchive: Error - the archive or its list could not be verified.");
            return hr;
        }
        QV_LOG(2, "LoadArchive: Warning - unable to extract stream=%S", kEntry);
        QV_LOG(3, "LoadArchive: Adding empty registration list.");
        text = kEmptyList;
        hr = Save(archive, text);
        if (FAILED(hr)) return hr;
    }
    QV_LOG(5, "LoadArchive: %S", text.c_str());
    qv::ComPtr<IXMLSimpleAccessor> fresh;
    hr = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, fresh);
    if (FAILED(hr)) {
        QV_LOG(1, "LoadArchive: Error - Unable to instantiate XMLSimpleAccessor interface.");
        return hr;
    }
    if (FAILED(hr = fresh->put_delimiter(MakeBstr(kDelimiter))) || FAILED(hr = fresh->LoadXML(MakeBstr(text)))) {
        QV_LOG(1, "LoadArchive: Error - Unable to loadXML into simple accessor.");
        return hr;
    }
    doc = std::move(fresh);
    return S_OK;
}

}  // namespace

HRESULT CZIVRegistrar::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    qv::ObjectLog log("RADIZ.ZIVRegistrar");
    return qv::Guard(kErrors, [&]() -> HRESULT {
        qv::ComPtr<ISecureArchiveManager> archive;
        HRESULT r = qv::CreateByProgId(VIPROGID_SecureArchiveManager, archive);
        if (FAILED(r)) {
            QV_LOG(1, "OpenArchive: Error - unable to create archiveManager instance.");
            QV_LOG(1, "Constructor: Error - unable to open archive.");
            return r;
        }
        // The per-user product folder: a library's own folder is not the user's to write.
        std::u16string folder = GetAppDataProductFolder().str();
        QV_LOG(5, "OpenArchive: ZIVServices directory: %S", folder.c_str());
        std::u16string path = folder + u"ZIVRegistrar";
        QV_LOG(5, "OpenArchive: full path to ZIVRegistrar archive: %S", path.c_str());
        if (FAILED(r = archive->put_archive(MakeBstr(path)))) {
            QV_LOG(1, "OpenArchive: Error - unable to get archive %S", path.c_str());
            QV_LOG(1, "Constructor: Error - unable to open archive.");
            return r;
        }
        qv::ComPtr<IXMLSimpleAccessor> doc;
        {
            ArchiveLock lock(path);
            r = FAILED(lock.result()) ? lock.result() : Load(archive.get(), doc);
        }
        if (FAILED(r)) {
            QV_LOG(1, "Constructor: Error - unable to load archive.");
            qv::Fail(r, "the registrar archive could not be read; it is left as it is");
        }
        // The object, once made, ends the log opened here.
        return ComObjectBase::CreateInstance(outer, riid, ppv, std::move(archive), std::move(doc), std::move(path),
                                             std::move(log));
    });
}

CZIVRegistrar::CZIVRegistrar(qv::ComPtr<ISecureArchiveManager> archive, qv::ComPtr<IXMLSimpleAccessor> doc,
                             std::u16string path, qv::ObjectLog log)
    : archive_(std::move(archive)), doc_(std::move(doc)), path_(std::move(path)), log_(std::move(log)) {}

CZIVRegistrar::~CZIVRegistrar() {
    doc_.reset();
    archive_.reset();
}

// Under the archive's lock: the stored list afresh, the change, and the
// whole list saved when the change succeeded (S_OK).
template <class F> HRESULT CZIVRegistrar::Change(F&& apply) {
    ArchiveLock lock(path_);
    if (FAILED(lock.result())) {
        QV_LOG(1, "Registrar: Error - the archive could not be locked.");
        return lock.result();
    }
    HRESULT hr = Load(archive_.get(), doc_);
    if (FAILED(hr)) return hr;
    hr = apply();
    if (hr != S_OK) return hr;
    SetContext(doc_.get(), u"");
    std::u16string text;
    if (FAILED(hr = Get(doc_.get(), u".", 8, &text))) return hr;
    return Save(archive_.get(), text);
}

HRESULT CZIVRegistrar::Register(BSTR category, BSTR name, BSTR value) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(category).empty() || qv::View(name).empty() || qv::View(value).empty()) {
            QV_LOG(1, "Register: Error - NULL or empty parameter(s) passed.  Returning E_INVALIDARG.");
            return E_INVALIDARG;
        }
        return Change([&] { return DoRegister(qv::View(category), qv::View(name), qv::View(value)); });
    });
}

HRESULT CZIVRegistrar::DoRegister(std::u16string_view category, std::u16string_view name, std::u16string_view value) {
    IXMLSimpleAccessor* doc = doc_.get();
    const std::u16string categoryPath = CategoryPath(category);
    HRESULT hr = Get(doc, categoryPath, 8);
    if (hr == S_FALSE) {
        QV_LOG(3, "Register: Category=%S does not exist, creating new category.", std::u16string(category).c_str());
        SetContext(doc, u"");
        hr = Set(doc, u".", NewCategory(category, NewItem(name, value)), 2);
        if (hr != S_OK) QV_LOG(1, "Register: Error - failed to call XMLSet with path=%S", categoryPath.c_str());
        else QV_LOG(5, "Register: Successfully added new category with new item.");
        return hr;
    }
    if (FAILED(hr)) {
        QV_LOG(1, "Register: Error - failed to call XMLGet with path=%S", categoryPath.c_str());
        return hr;
    }
    QV_LOG(5, "Register: Category=%S already exists, adding item to existing category.", std::u16string(category).c_str());
    if (FAILED(hr = SetContext(doc, categoryPath))) return hr;
    const std::u16string itemPath = ItemPath(name);
    hr = Get(doc, itemPath, 8);
    if (hr == S_FALSE) {
        QV_LOG(3, "Register: Category=%S does not contain item with name=%S", std::u16string(category).c_str(),
               std::u16string(name).c_str());
        const std::u16string item = NewItem(name, value);
        hr = Set(doc, u"./ItemList", item, 2);
        if (FAILED(hr)) QV_LOG(1, "Register: Error - failed to call XMLSet with path=%S and data=%S", u"./ItemList", item.c_str());
        else QV_LOG(5, "Register: Successfully added new item to the category.");
        return hr;
    }
    if (FAILED(hr)) {
        QV_LOG(1, "Register: Error - failed to call XMLGet with path=%S", itemPath.c_str());
        return hr;
    }
    QV_LOG(3, "Register: Category=%S already contains item with name=%S", std::u16string(category).c_str(),
           std::u16string(name).c_str());
    if (FAILED(hr = SetContext(doc, itemPath))) return hr;
    const std::u16string newValue = NewValue(value);
    hr = Set(doc, u"./Value", newValue, 3);
    if (FAILED(hr)) QV_LOG(1, "Register: Error - failed to call XMLSet with path=%S and data=%S", u"./Value", newValue.c_str());
    else QV_LOG(5, "Register: Successfully replaced old value with new value.");
    return hr;
}

HRESULT CZIVRegistrar::Unregister(BSTR category, BSTR name) {
    return qv::Guard(kErrors, [&] {
        if (qv::View(category).empty() || qv::View(name).empty()) {
            QV_LOG(1, "Unregister: Error - NULL parameter(s) passed.  Returning E_INVALIDARG.");
            return E_INVALIDARG;
        }
        return Change([&] { return DoUnregister(qv::View(category), qv::View(name)); });
    });
}

HRESULT CZIVRegistrar::DoUnregister(std::u16string_view category, std::u16string_view name) {
    IXMLSimpleAccessor* doc = doc_.get();
    const std::u16string categoryPath = CategoryPath(category);
    HRESULT hr = Get(doc, categoryPath, 8);
    if (hr == S_FALSE) {
        QV_LOG(2, "Unregister: Warning - no category with name=%S exists.  Item cannot be unregistered.",
               std::u16string(category).c_str());
        return S_FALSE;
    }
    if (FAILED(hr)) {
        QV_LOG(1, "Unregister: Error - call to XMLGet returned failure.");
        return hr;
    }
    QV_LOG(5, "Unregister: Category with name=%S exists, now attempting to remove item with name=%S",
           std::u16string(category).c_str(), std::u16string(name).c_str());
    if (FAILED(hr = SetContext(doc, categoryPath))) return hr;
    const std::u16string itemPath = ItemPath(name);
    hr = Get(doc, itemPath, 8);
    if (hr == S_FALSE) {
        QV_LOG(2, "Unregister: Warning - Item with name=%S does not exist, cannot unregister said item.", std::u16string(name).c_str());
        return S_FALSE;
    }
    if (FAILED(hr)) {
        QV_LOG(1, "Unregister: Error - call to XMLGet() returned a failure.");
        return hr;
    }
    if (FAILED(hr = SetContext(doc, itemPath)) || FAILED(hr = Set(doc, u".", u"", 3))) {
        QV_LOG(1, "Unregister: Error - XMLSet returned a failure.");
        return hr;
    }
    QV_LOG(5, "Unregister: Successfully removed item with name=%S from category=%S", std::u16string(name).c_str(),
           std::u16string(category).c_str());
    QV_LOG(5, "Unregister: Checking to see if category is empty.");
    if (FAILED(hr = SetContext(doc, categoryPath))) return hr;
    hr = Get(doc, u"./ItemList/Item", 8);
    if (hr == S_FALSE) {
        QV_LOG(3, "Unregister: Category contains no items, removing category.");
        hr = Set(doc, u".", u"", 3);
        if (hr != S_OK) QV_LOG(1, "Unregister: Error - XMLSet() returned a failure.");
        else QV_LOG(5, "Unregister: Category removed successfully.");
        return hr;
    }
    if (FAILED(hr)) {
        QV_LOG(1, "Unregister: Error - XMLGet() returned a failure.");
        return hr;
    }
    QV_LOG(5, "Unregister: Category is NOT empty. Leaving Category alone.");
    return S_OK;
}

HRESULT CZIVRegistrar::Query(BSTR category, BSTR name, BSTR* queryResult) {
    return qv::Guard(kErrors, [&] {
        if (!queryResult) return E_POINTER;
        *queryResult = nullptr;
        std::u16string answer;
        HRESULT hr = DoQuery(qv::View(category), qv::View(name), answer);
        if (FAILED(hr)) return hr;
        HRESULT copied = qv::ReturnText(answer, queryResult);
        return FAILED(copied) ? copied : hr;
    });
}

HRESULT CZIVRegistrar::DoQuery(std::u16string_view category, std::u16string_view name, std::u16string& answer) {
    IXMLSimpleAccessor* doc = doc_.get();
    if (category.empty()) {
        QV_LOG(1, "Query: Error - category parameter is empty.");
        return E_INVALIDARG;
    }
    if (category == u".") {
        QV_LOG(5, "Query: Category is the root category.");
        if (!name.empty()) {
            QV_LOG(1, "Query: Error - Must specify a specific category when searching for a specific item.");
            return E_INVALIDARG;
        }
        QV_LOG(5, "Query: Name is empty, will get list of categories.");
        std::u16string names;
        HRESULT hr = Get(doc, u"/CategoryList/Category/CategoryName", 8, &names);
        if (hr != S_OK) {
            QV_LOG(2, "Query: Warning - no categories are present.");
            answer = kEmptyList;
            QV_LOG(5, "Query: return value will be=%S", answer.c_str());
            return hr;
        }
        std::erase(names, kDelimiter[0]);
        answer = u"<CategoryList>" + names + u"</CategoryList>";
        QV_LOG(5, "Query: Successfully got the list of categories.  return value=%S", answer.c_str());
        return hr;
    }
    QV_LOG(5, "Query: Category=%S, looking for items in that category", std::u16string(category).c_str());
    const std::u16string categoryPath = CategoryPath(category);
    if (name.empty()) {
        QV_LOG(5, "Query: Name is empty, returning all items for that category.");
        HRESULT hr = Get(doc, categoryPath, 8, &answer);
        if (hr != S_OK) {
            QV_LOG(2, "Query: Warning - no category of that name.");
            answer = NewCategory(category, u"");
            QV_LOG(5, "Query: return value will be=%S", answer.c_str());
        } else {
            QV_LOG(5, "Query: Successfully got the category info.  return value=%S", answer.c_str());
        }
        return hr;
    }
    QV_LOG(5, "Query: Name=%S, looking for that item in category=%S.", std::u16string(name).c_str(),
           std::u16string(category).c_str());
    HRESULT hr = SetContext(doc, categoryPath);
    if (hr != S_OK) {
        QV_LOG(2, "Query: Warning - unable to locate the category.");
        answer.clear();
        return S_FALSE;
    }
    hr = Get(doc, ItemPath(name) + u"/Value", 4, &answer);
    if (hr != S_OK) {
        QV_LOG(2, "Query: Warning - unable to get the item value.");
        answer.clear();
        QV_LOG(5, "Query: return value will be=%S (the empty string)", answer.c_str());
    } else {
        QV_LOG(5, "Query: Successfully got the item value.  return value=%S", answer.c_str());
    }
    return hr;
}

}  // namespace zivsvc
