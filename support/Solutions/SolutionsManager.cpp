// "DIZORAZU.SolutionsManager": solutions from the per-user cache or the
// support server, each document's signature checked with the pinned key
// whenever it is read. Apartment-threaded; events fire on the caller's
// thread. The cache takes its own named mutex, waiting a bounded time, and
// is never held across a server request.
#include "SolutionsManager.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include "ActiveScript.h"
#include "DocumentReader.h"
#include "IMetricsManager.h"
#include "RegisteredApplications.h"
#include "SolutionsCache.h"
#include "SupportHelpers.h"
#include "SupportServer.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "com/remote.h"
#include "common/CallByName.h"
#include "common/Component.h"
#include "sync/sync.h"

namespace solutions {
namespace {

// The cache and the manager declare these codes separately. The build stops if they drift apart,
// so a cache result can be passed on to a COM caller as it stands.
static_assert(manager::kNoApplication == SolutionsCache::kNoApplication &&
              manager::kNotRegistered == SolutionsCache::kNotRegistered &&
              manager::kNoFolders == SolutionsCache::kNoFolders && manager::kFailed == SolutionsCache::kFailed &&
              manager::kNotAvailable == SolutionsCache::kNotCached);

// Sent with the request error events when the request ended with neither a reply nor an error from
// the server, so that there is no server code to pass on.
constexpr char16_t kFailedCode[] = u"0x80040404";
constexpr char16_t kFailedText[] = u"SolutionsManager failed";
// The application's name is appended unchanged, so whoever creates the event must use the same
// spelling and letter case as put_Application was given.
constexpr char16_t kStopPrefix[] = u"SessionManager_Stop_Update_Solutions_For_";

const qv::ErrorText kTexts[] = {
    {manager::kNoApplication, "no application is set"},
    {manager::kNotRegistered, "the application is not registered"},
    {manager::kNoFolders, "the cache folders could not be made"},
    {manager::kFailed, "the solutions manager failed"},
    {manager::kNotAvailable, "the solution is not available"},
    {manager::kServerError, "the support server answered with an error"},
};
const qv::ErrorSource kErrors{u"DIZORAZU.SolutionsManager", &IID_ISolutionsManager, 1, kTexts};

// Folds the letters A to Z alone, whatever the locale: "App" equals "APP", but "É" and "é" differ.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// The user's interface language ("en") and locale ("en-US") from the
// environment's message locale; English for the C locale.
void UserLanguage(std::u16string& language, std::u16string& locale) {
    const char* value = nullptr;
    // The first variable that is set and not empty wins. After a loop without a match, value is
    // what LANG gave, null or empty, and both end as an empty text below.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if ((value = std::getenv(name)) && *value) break;
    std::string text = value ? value : "";
    // "de_AT.UTF-8@euro" is cut to "de_AT", which gives language "de" and locale "de-AT".
    text = text.substr(0, text.find_first_of(".@"));
    const size_t cut = text.find('_');
    std::string lang = text.substr(0, cut), country = cut == std::string::npos ? "" : text.substr(cut + 1);
    auto letters = [](const std::string& s) {
        if (s.size() < 2 || s.size() > 3) return false;
        for (char c : s)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        return true;
    };
    // "C.UTF-8" leaves the single letter "C", which is no language, so the country is replaced
    // along with it and the result is "en-US".
    if (!letters(lang)) lang = "en", country = "US";
    // A country must be two or three letters. "es_419" therefore gives the locale "es", while a
    // bare "en" becomes "en-US".
    if (!letters(country)) country = lang == "en" ? "US" : "";
    language = qv::ToUtf16(lang);
    locale = language + (country.empty() ? u"" : u"-" + qv::ToUtf16(country));
}

// The collection counts from 1. Values are appended to out, and on failure those read so far
// remain in it, so callers must not use it then.
HRESULT ValuesOf(IValues* values, std::vector<std::u16string>& out) {
    LONG n = 0;
    HRESULT hr = values->get_Count(&n);
    if (FAILED(hr)) return hr;
    for (LONG i = 1; i <= n; ++i) {
        qv::Bstr item;
        if (FAILED(hr = values->get_Item(i, item.put()))) return hr;
        out.emplace_back(qv::View(item.get()));
    }
    return S_OK;
}

// The events' connection point. Sinks are kept in the process's global
// interface table, so that each is called as its own apartment expects; a
// cookie is its slot's number from 1, and a freed slot is used again first.
class EventPoint final : public IConnectionPoint {
public:
    // The table may fail to be created, and a constructor has no result to say so. The object then
    // works without events, and Advise refuses sinks.
    explicit EventPoint(IConnectionPointContainer* container) : container_(container) {
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                         table_.put_void());
    }
    EventPoint(const EventPoint&) = delete;
    EventPoint& operator=(const EventPoint&) = delete;
    // The global interface table holds a reference to each registered sink until it is revoked, so
    // sinks that were not unadvised would otherwise outlive the manager.
    ~EventPoint() {
        for (DWORD c : slots_)
            if (c && table_) table_->RevokeInterfaceFromGlobal(c);
    }

    // Does not pass other interfaces on to the container: a connection point has an identity of
    // its own, and the container is reached through GetConnectionPointContainer.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IConnectionPoint) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    // The point is a member of its container and shares its count, so a client that holds the
    // point keeps the whole manager alive.
    ULONG AddRef() override { return container_->AddRef(); }
    ULONG Release() override { return container_->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = IID__ISolutionsManagerEvents;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = container_;
        container_->AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        qv::ComPtr<IDispatch> events;
        // The sink must answer to the event interface itself, though it is then kept and called as
        // plain IDispatch.
        if (FAILED(sink->QueryInterface(IID__ISolutionsManagerEvents, events.put_void())) || !events)
            return CONNECT_E_CANNOTCONNECT;
        if (!table_) return CONNECT_E_ADVISELIMIT;
        DWORD entry = 0;
        HRESULT hr = table_->RegisterInterfaceInGlobal(events.get(), IID_IDispatch, &entry);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> l(m_);
        // With slots {7, 0, 9} the new entry goes into index 1 and the cookie is 2. Slots are not
        // erased, since that would shift the cookies of other clients.
        size_t at = 0;
        while (at < slots_.size() && slots_[at]) ++at;
        if (at == slots_.size()) slots_.push_back(0);
        slots_[at] = entry;
        *cookie = static_cast<DWORD>(at + 1);
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        DWORD entry = 0;
        {
            std::lock_guard<std::mutex> l(m_);
            if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1]) return CONNECT_E_NOCONNECTION;
            // Emptying the slot under the lock makes a second Unadvise with the same cookie fail
            // instead of revoking twice.
            std::swap(entry, slots_[cookie - 1]);
        }
        // Outside the lock, because revoking may release the sink, and its code could call back
        // into this object. An occupied slot implies that table_ exists.
        table_->RevokeInterfaceFromGlobal(entry);
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** out) override {
        if (!out) return E_POINTER;
        std::vector<CONNECTDATA> items;
        for (auto& [sink, cookie] : Sinks()) items.push_back({sink.get(), cookie});
        return qv::cp_detail::Enumerator<IEnumConnections, CONNECTDATA>::CreateInstance(
            nullptr, IID_IEnumConnections, reinterpret_cast<void**>(out), std::move(items), size_t{0});
    }
    // The sinks now, each fetched for this thread, with its cookie.
    std::vector<std::pair<qv::ComPtr<IDispatch>, DWORD>> Sinks() const {
        std::vector<std::pair<qv::ComPtr<IDispatch>, DWORD>> out;
        std::lock_guard<std::mutex> l(m_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            qv::ComPtr<IDispatch> sink;
            // A sink that cannot be fetched is left out of this round but keeps its slot. The
            // cookie comes from the slot's index, so gaps do not renumber the others.
            if (slots_[i] && SUCCEEDED(table_->GetInterfaceFromGlobal(slots_[i], IID_IDispatch, sink.put_void())) && sink)
                out.emplace_back(std::move(sink), static_cast<DWORD>(i + 1));
        }
        return out;
    }

private:
    // Not counted: the container owns this point, and a reference back would keep both alive for
    // good.
    IConnectionPointContainer* container_;
    qv::ComPtr<IGlobalInterfaceTable> table_;
    // Guards slots_; table_ is set in the constructor and not changed afterwards.
    mutable std::mutex m_;
    std::vector<DWORD> slots_;  // table cookies; 0: a free slot
};

const qv::disp::ImplType kManagerTypes[] = {
    {&qv::disp::table_of<ISolutionsManager>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<_ISolutionsManagerEvents>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
const qv::disp::ClassDesc kManagerClass{u"SolutionsManager", CLSID_SolutionsManager, kManagerTypes};

// Joins the cache, the server and the events around one current application. put_Application sets
// it together with registered_, and these two decide whether a call may use the cache and which
// result goes with a solution. Methods that hand out solutions return the object along with a code
// such as kOtherTarget or kNotCachedHere, so a caller must look at more than S_OK.
class CSolutionsManager final
    : public qv::AggregatableComObject<CSolutionsManager, qv::DispatchImpl<CSolutionsManager, ISolutionsManager>,
                                       qv::ConnectionPointContainerImpl<CSolutionsManager>, IProvideClassInfo> {
public:
    CSolutionsManager() : events_(this) {
        AddConnectionPoint(&events_);
        os_ = qv::support::OperatingSystemName();
        UserLanguage(language_, locale_);
        // The result is dropped, so that an object is created even when the folders cannot be
        // made. InitializeCache repeats the call and reports the failure.
        cache_.Initialize();
    }
    QV_DECL_ISolutionsManager
    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(kManagerClass, out); }

private:
    ~CSolutionsManager() override = default;

    // Relies on what put_Application found, without a new lookup. The cache looks the application
    // up again in its own searches and in Store, so those can still refuse it later.
    HRESULT CheckApplication() const {
        if (application_.empty()) return manager::kNoApplication;
        return registered_ ? S_OK : manager::kNotRegistered;
    }

    // Targets empty, naming "NONE" or the application (letter case aside).
    bool IsForApplication(ISolution* s) const {
        qv::ComPtr<IMetaData> meta;
        qv::ComPtr<IValues> targets;
        std::vector<std::u16string> items;
        // Targets that cannot be read count as a document for someone else, not as one for
        // everybody.
        if (FAILED(s->get_MetaData(meta.put())) || !meta || FAILED(meta->get_Targets(targets.put())) || !targets ||
            FAILED(ValuesOf(targets.get(), items)))
            return false;
        if (items.empty()) return true;
        for (const auto& t : items)
            if (EqualsNoCase(t, u"NONE") || (!application_.empty() && EqualsNoCase(t, application_))) return true;
        return false;
    }

    // The pinned key, looked up once per object; no key fails every read.
    const qv::support::SignatureCheck* Check() {
        // A lookup that finds no key leaves check_ empty, so the next call tries again. Once set
        // it is not replaced, and the pointer returned stays good for the object's life.
        if (!check_) check_ = qv::support::SignatureCheck::FromInstalledKey();
        return check_ ? &*check_ : nullptr;
    }

    // Cached, downloaded and file documents all become an ISolution here, so the same pinned key
    // goes with each of them whatever its source.
    HRESULT Load(std::string_view text, qv::ComPtr<ISolution>& out) {
        return LoadSolutionDocument(text, Check(), out.put());
    }

    template <class... T> void Fire(DISPID id, const T&... texts) {
        qv::Args args;
        (args.Text(texts), ...);
        // Sinks() returns a copy and has dropped its lock by now, so a handler may call Advise or
        // Unadvise. A handler's failure does not stop the others or the operation.
        for (auto& [sink, cookie] : events_.Sinks()) {
            qv::Variant result;
            sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), result.put(), nullptr, nullptr);
        }
    }

    // A null model takes everything cached for the application; an empty one is still a model and
    // goes through Find. On failure the list may be partly filled, and callers discard it.
    HRESULT CollectCached(const std::u16string* model, ISolutions* into) {
        SolutionSet found;
        HRESULT hr;
        if (!model) {
            hr = cache_.FindAll(application_, found);
        } else {
            const std::u16string trimmed = qv::support::TrimmedCopy(*model);
            hr = cache_.Find(application_, trimmed, found);
            // A request for "X200" also gets what is stored under "ALL". An empty model, "NONE"
            // and "ALL" itself are searched once.
            if (SUCCEEDED(hr) && !trimmed.empty() && trimmed != u"NONE" && trimmed != u"ALL")
                hr = cache_.Find(application_, u"ALL", found);
        }
        if (FAILED(hr)) return manager::kFailed;
        const qv::support::SignatureCheck* check = Check();
        for (const SolutionRef& r : found) {
            std::string text;
            // Asked inside the loop, so that a missing key is an error just when there is a
            // document to read.
            if (!check) return doc::kNoKey;
            hr = cache_.Read(r.solutionId, *check, text);
            // The index named this document, so its absence is a failure of the cache and not an
            // ordinary miss.
            if (hr == SolutionsCache::kNotCached) return manager::kFailed;
            if (FAILED(hr)) return hr;
            qv::ComPtr<ISolution> s;
            if (FAILED(hr = Load(text, s))) return hr;
            into->Add(s.get());
        }
        return S_OK;
    }

    // True when the session services asked this application's update to stop.
    static bool Stopped(HANDLE stop) { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

    // Serves two kinds of list: with download set, each solution is fetched and added to the list;
    // without it, each is announced as obsolete and removed from the cache. E_FAIL means that the
    // update was stopped. Failed downloads do not fail the list; they are remembered in
    // allDownloadsSucceeded_.
    HRESULT ProcessList(const std::u16string& printerModel, const SolutionSet& list, ISolutions* into, bool download) {
        const std::u16string name = kStopPrefix + application_;
        // Null when no such event exists, and then the list runs to its end.
        HANDLE stop = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
        qv::ComPtr<IMetricsManager> metrics;
        if (download && !list.empty()) metrics.CoCreateInstance(u"DIZORAZU.MetricsManager", CLSCTX_ALL);
        // A download list looks at the event before its first request. A removal list looks first
        // after its first item, so a stop already signalled still lets that one removal through.
        bool stopped = download && Stopped(stop);
        HRESULT last = S_OK;
        for (auto it = list.begin(); it != list.end() && !stopped; ++it) {
            if (download) {
                qv::ComPtr<ISolution> s;
                // Goes through the public method, so each item fires its own request events and is
                // stored in the cache as well.
                last = DownloadSolution(qv::Bstr(it->solutionId), s.put());
                if (FAILED(last)) {
                    allDownloadsSucceeded_ = false;
                    // These three codes come from the request and were already told through
                    // OnSolutionRequestError. What is logged are the other failures, such as a
                    // document that does not load. Without a metrics object the loop just goes on.
                    if (last != manager::kFailed && last != manager::kNotAvailable && last != manager::kServerError &&
                        metrics) {
                        // Room for "0x", eight hexadecimal digits and the end mark, 11 characters
                        // in all, as in "0x80004005".
                        char code[16];
                        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(last));
                        metrics->LogEvent(qv::Bstr(u"failed_cache_update"), qv::Bstr(it->collectionId),
                                          qv::Bstr(printerModel), qv::Bstr(language_), qv::Bstr(application_),
                                          qv::Bstr(qv::ToUtf16(code)), nullptr);
                    }
                } else if (s) {
                    into->Add(s.get());
                }
            } else {
                // Sent before the removal, and also for an unregistered application, for which
                // nothing is removed.
                Fire(DISPID__ISolutionsManagerEvents_OnSolutionObsoleted, it->solutionId);
                last = S_OK;
                if (registered_ && FAILED(cache_.Remove(it->solutionId))) last = manager::kNotCachedHere;
            }
            stopped = Stopped(stop);
        }
        if (stop) CloseHandle(stop);
        if (stopped) return E_FAIL;
        // What remains is S_OK or a success code from the last item, such as kNotCachedHere, which
        // ServerList looks at before saving the date.
        return FAILED(last) ? S_OK : last;
    }

    HRESULT ServerList(BSTR printerModel, ISolutions** out);

    std::u16string os_, language_, locale_, application_;
    // cacheInitialised_ just lets InitializeCache tell a second call from the first; no other
    // operation depends on it. allDownloadsSucceeded_ covers one ServerList call, which sets it to
    // true before the lists are processed.
    bool registered_ = false, cacheInitialised_ = false, allDownloadsSucceeded_ = true;
    SolutionsCache cache_;
    std::optional<qv::support::SignatureCheck> check_;
    EventPoint events_;
};

// Null when the list cannot be created; callers answer that with E_OUTOFMEMORY.
qv::ComPtr<ISolutions> NewSolutions() {
    qv::ComPtr<ISolutions> list;
    list.CoCreateInstance(CLSID_Solutions, CLSCTX_INPROC_SERVER);
    return list;
}

// Moves the reference to the caller and returns hr unchanged, so an object can travel with a
// result other than S_OK.
template <class I> HRESULT HandOut(qv::ComPtr<I>& from, I** out, HRESULT hr) {
    *out = from.detach();
    return hr;
}

// With no application set, the result is S_OK and a null string.
HRESULT CSolutionsManager::get_Application(BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return application_.empty() ? S_OK : qv::ReturnText(application_, out);
}

HRESULT CSolutionsManager::put_Application(BSTR name) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!name) return E_POINTER;
        if (!SysStringLen(name)) return E_INVALIDARG;
        // Cleared before the lookup, so that an exception on the way cannot leave the new name
        // with the old application's flags.
        registered_ = cacheInitialised_ = false;
        application_ = std::u16string(qv::View(name));
        registered_ = qv::support::RegisteredApplications::Find(application_).has_value();
        // An unregistered name is kept all the same: solutions can still be fetched for it, but
        // they are not cached.
        return registered_ ? S_OK : manager::kUnregistered;
    });
}

HRESULT CSolutionsManager::InitializeCache() {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        HRESULT hr = CheckApplication();
        if (FAILED(hr)) return hr;
        if (cacheInitialised_) return manager::kAlreadyInitialized;
        if (FAILED(cache_.Initialize())) return manager::kNoFolders;
        cacheInitialised_ = true;
        return S_OK;
    });
}

HRESULT CSolutionsManager::FinalizeCache() {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        HRESULT hr = CheckApplication();
        if (FAILED(hr)) return hr;
        // Cleared before the removal, so InitializeCache can run again even when the removal
        // failed.
        cacheInitialised_ = false;
        return FAILED(cache_.RemoveApplication(application_)) ? manager::kFailed : S_OK;
    });
}

HRESULT CSolutionsManager::get_CachedSolutions(BSTR printerModel, ISolutions** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        HRESULT hr = CheckApplication();
        if (FAILED(hr)) return hr;
        qv::ComPtr<ISolutions> list = NewSolutions();
        if (!list) return E_OUTOFMEMORY;
        const std::u16string model(qv::View(printerModel));
        // Keeps a null model, meaning all models, distinct from an empty string.
        if (FAILED(hr = CollectCached(printerModel ? &model : nullptr, list.get()))) return hr;
        return HandOut(list, out, S_OK);
    });
}

// Works without an application, since the cache is read by solution id. The result then tells how
// the solution relates to the current application.
HRESULT CSolutionsManager::GetSolution(BSTR id, ISolution** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!id || !out) return E_POINTER;
        *out = nullptr;
        if (!SysStringLen(id)) return E_INVALIDARG;
        const qv::support::SignatureCheck* check = Check();
        if (!check) return doc::kNoKey;
        std::string text;
        HRESULT hr = cache_.Read(std::u16string(qv::View(id)), *check, text);
        if (hr == SolutionsCache::kNotCached) return manager::kNotAvailable;
        if (FAILED(hr)) return hr;
        qv::ComPtr<ISolution> s;
        if (FAILED(hr = Load(text, s))) return hr;
        // For a set application a foreign target is reported before a missing registration, so
        // kOtherTarget can also come back for an unregistered one.
        if (application_.empty()) hr = manager::kUnregistered;
        else if (!IsForApplication(s.get())) hr = manager::kOtherTarget;
        else hr = registered_ ? S_OK : manager::kUnregistered;
        return HandOut(s, out, hr);
    });
}

// Fires the start event and then exactly one of the end and error events, unless the call fails on
// its arguments. The document is loaded after that and cached when the application is registered,
// is among its targets and the document names a model.
HRESULT CSolutionsManager::DownloadSolution(BSTR id, ISolution** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!id || !out) return E_POINTER;
        *out = nullptr;
        if (!SysStringLen(id)) return E_INVALIDARG;
        const std::u16string solutionId(qv::View(id));
        Fire(DISPID__ISolutionsManagerEvents_OnSolutionRequestStart, solutionId);
        SolutionReply reply;
        ErrorReply error;
        switch (SupportServer(ServerSettings::FromMachine()).GetSolution(solutionId, reply, error)) {
        case SupportServer::kReply:
            break;
        case SupportServer::kError:
            Fire(DISPID__ISolutionsManagerEvents_OnSolutionRequestError, error.code, error.message);
            // Code "8" alone becomes kNotAvailable; the other server errors are reported as
            // kServerError, with their details in the event.
            return error.code == u"8" ? manager::kNotAvailable : manager::kServerError;
        default:
            Fire(DISPID__ISolutionsManagerEvents_OnSolutionRequestError, std::u16string(kFailedCode),
                 std::u16string(kFailedText));
            return manager::kFailed;
        }
        // Says that the server has answered, not that the document is good: its signature is
        // checked in Load below, which can still fail.
        Fire(DISPID__ISolutionsManagerEvents_OnSolutionRequestEnd, solutionId);
        qv::ComPtr<ISolution> s;
        HRESULT hr = Load(reply.text, s);
        if (FAILED(hr)) return hr;
        if (application_.empty()) return HandOut(s, out, manager::kNotCachedHere);
        if (!IsForApplication(s.get())) return HandOut(s, out, manager::kOtherTarget);
        if (!registered_) return HandOut(s, out, manager::kNotCachedHere);
        qv::Bstr collection;
        qv::ComPtr<IMetaData> meta;
        qv::ComPtr<IValues> models;
        // The collection and the models are read from the document's own data below.
        CachedSolution entry{solutionId, {}, {}, os_, locale_};
        if (FAILED(hr = s->get_CollectionID(collection.put())) || FAILED(hr = s->get_MetaData(meta.put())) ||
            FAILED(hr = meta->get_Models(models.put())) || FAILED(hr = ValuesOf(models.get(), entry.models)))
            return hr;
        entry.collectionId = qv::View(collection.get());
        // Without a model there is no index to enter it in, so the cache is not called.
        if (entry.models.empty()) return HandOut(s, out, S_OK);
        // One store indexes the document under every model it names.
        hr = cache_.Store(application_, entry, reply.text);
        // A cache failure does not cost the caller the solution; the code tells that it was not
        // kept.
        return HandOut(s, out, FAILED(hr) ? manager::kNotCachedHere : S_OK);
    });
}

HRESULT CSolutionsManager::get_ServerSolutions(BSTR printerModel, ISolutions** out) {
    return qv::Guard(kErrors, [&] { return ServerList(printerModel, out); });
}

// Runs in a fixed order: ask for the catalogue, drop obsolete solutions, collect what is cached,
// then download updated and released ones. An application must be set but need not be registered;
// without registration the cache and the saved date are left alone.
HRESULT CSolutionsManager::ServerList(BSTR printerModel, ISolutions** out) {
    if (!out || !printerModel) return E_POINTER;
    *out = nullptr;
    const std::u16string given(qv::View(printerModel));
    // The request and the date file use this form, with "NONE" for an empty name. The text as
    // given goes to the lists and to CollectCached, which trims it itself.
    const std::u16string model = given.empty() ? u"NONE" : qv::support::TrimmedCopy(given);
    if (application_.empty()) return manager::kNoApplication;
    qv::ComPtr<ISolutions> list = NewSolutions();
    if (!list) return E_OUTOFMEMORY;

    Fire(DISPID__ISolutionsManagerEvents_OnCatalogueRequestStart);
    std::u16string fromDate;
    // The result is not needed: whatever goes wrong, fromDate is empty, and the request goes out
    // without a date.
    if (registered_) cache_.ReadLastUpdate(application_, model, fromDate);
    CatalogueReply catalogue;
    ErrorReply error;
    switch (SupportServer(ServerSettings::FromMachine())
                .GetCatalogue(os_, language_, model, application_, fromDate, catalogue, error)) {
    case SupportServer::kReply:
        break;
    case SupportServer::kError:
        Fire(DISPID__ISolutionsManagerEvents_OnCatalogueRequestError, error.code, error.message);
        return manager::kServerError;
    default:
        Fire(DISPID__ISolutionsManagerEvents_OnCatalogueRequestError, std::u16string(kFailedCode),
             std::u16string(kFailedText));
        return manager::kFailed;
    }
    Fire(DISPID__ISolutionsManagerEvents_OnCatalogueRequestEnd);
    allDownloadsSucceeded_ = true;

    // Before the cached solutions are collected, or the list would contain some that are about to
    // be removed.
    HRESULT hr = ProcessList(given, catalogue.obsolete, list.get(), false);
    if (FAILED(hr)) return manager::kFailed;
    // Before the downloads, which store what they fetch: collected afterwards, those solutions
    // would be read back and added a second time.
    if (registered_ && FAILED(hr = CollectCached(&given, list.get()))) return hr;
    if (FAILED(hr = ProcessList(given, catalogue.updated, list.get(), true))) return manager::kFailed;
    if (FAILED(hr = ProcessList(given, catalogue.released, list.get(), true))) return manager::kFailed;

    if (!registered_) return HandOut(list, out, manager::kUnregistered);
    // The old date stays. If S1 arrives and S2 fails, the caller gets S1 with this code, and the
    // next request uses the earlier date again, so that the server can list S2 once more.
    if (!allDownloadsSucceeded_) return HandOut(list, out, manager::kSomeDownloadsFailed);
    // A reply without a date leaves the saved one in place. A failure to save does not change the
    // result, as the solutions are already in the list.
    if (hr != manager::kNotCachedHere && catalogue.fromDate && !catalogue.fromDate->empty())
        cache_.SaveLastUpdate(application_, model, *catalogue.fromDate);
    return HandOut(list, out, hr);
}

// Needs no application and does not touch the cache. With none set, a document counts as fitting
// if it has no targets or names "NONE".
HRESULT CSolutionsManager::LoadSolutionFromFile(BSTR fileName, ISolution** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!fileName || !out) return E_POINTER;
        *out = nullptr;
        if (!SysStringLen(fileName)) return E_INVALIDARG;
        // Read in binary, so that the bytes reach the signature check unchanged.
        std::ifstream in(qv::ToUtf8(qv::View(fileName)), std::ios::binary);
        if (!in) return doc::kNotXml;
        std::ostringstream text;
        text << in.rdbuf();
        qv::ComPtr<ISolution> s;
        HRESULT hr = Load(text.str(), s);
        if (FAILED(hr)) return hr;
        // The target test is evaluated before HandOut detaches the pointer, because s is passed by
        // reference.
        return HandOut(s, out, IsForApplication(s.get()) ? S_OK : manager::kOtherTarget);
    });
}

HRESULT CSolutionsManager::SaveSolutionToFile(ISolution* solution, BSTR fileName) {
    if (!solution || !fileName) return E_POINTER;
    return SysStringLen(fileName) ? E_NOTIMPL : E_INVALIDARG;
}

}  // namespace

// The class is local to this file, so this is how others create it. A non-null outer makes the
// manager part of another COM object.
HRESULT CreateSolutionsManager(IUnknown* outer, REFIID riid, void** ppv) {
    return CSolutionsManager::CreateInstance(outer, riid, ppv);
}

}  // namespace solutions
