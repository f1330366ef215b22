// "ZEZOD.ZIVHandler": device data of one service by XDM XPath, through the
// service facades (by ProgID: their declarations are the service layer's),
// kept in the XML cache; for the XML dispatcher
// (ProcessXML) and for callers of GetData, synchronously or on a worker
// thread that reports back through the hidden window. Apartment-threaded.
#include <atomic>
#include <memory>

#include "DispatchShared.h"
#include "EventHandlerDispContainer.h"
#include "Handlers.h"
#include "IPUXDMAccessEx.h"
#include "QVPXDH.h"
#include "UiLog.h"
#include "ZivSvc.h"
#include "TicketInterfaces.h"
#include "com/connpoint.h"
#include "common/CSHA1.h"
#include "common/CallByName.h"
#include "common/Component.h"
#include "common/StaticDeviceData.h"
#include "common/WorkerThread.h"
#include "common/XmlText.h"
#include "proc/proc.h"
#include "ui/ui.h"
#include "xml/msxml.h"

namespace xdh {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.ZIVHandler", &IID_IASIHandler, 1, {}};
constexpr char16_t kWindowClass[] = u"ZIVHandlerWindow";
constexpr UINT kDataReady = WM_USER + 1;

// What one asynchronous request reads and fetches; shared with its thread,
// which never touches the handler itself.
struct Request {
    std::u16string serviceId, serviceUri, prefixes, xpath;
    std::u16string result;
    bool found = false;
    HWND window = nullptr;
};

const char16_t* Z(const std::u16string& s) { return s.c_str(); }

std::u16string Text(IXMLDOMNode* node) {
    qv::Bstr t;
    if (node) node->get_text(t.put());
    return t.str();
}

qv::ComPtr<IXMLDOMNode> Select(IXMLDOMNode* from, const char16_t* xpath) {
    qv::ComPtr<IXMLDOMNode> n;
    if (from && from->selectSingleNode(qv::Bstr(xpath), n.put()) != S_OK) n = nullptr;
    return n;
}

// The prefix map from the URI children of Namespaces, their values escaped.
std::u16string PrefixMap(IXMLDOMNode* namespaces) {
    std::u16string map = u"<Prefixes>";
    qv::ComPtr<IXMLDOMNodeList> uris;
    LONG count = 0;
    if (namespaces->selectNodes(qv::Bstr(u"URI"), uris.put()) == S_OK && uris) uris->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
        qv::ComPtr<IXMLDOMNode> uri;
        qv::ComPtr<IXMLDOMElement> e;
        if (uris->get_item(i, uri.put()) != S_OK || !uri || FAILED(uri->QueryInterface(IID_IXMLDOMElement, e.put_void()))) continue;
        qv::Variant prefix;
        e->getAttribute(qv::Bstr(u"prefix"), prefix.put());
        std::u16string p = prefix.v.vt == VT_BSTR && prefix.v.bstrVal ? std::u16string(qv::View(prefix.v.bstrVal)) : std::u16string();
        map += u"<PrefixMap><Prefix>" + qv::EscapeXml(p) + u"</Prefix><URL>" + qv::EscapeXml(Text(uri.get())) + u"</URL></PrefixMap>";
    }
    return map + u"</Prefixes>";
}

// The digest's even bytes in upper-case hexadecimal, and ".xml".
std::u16string CacheId(const std::u16string& uri, const std::u16string& query) {
    CSHA1 sha;
    sha.Update(std::u16string_view(uri + u"#" + query));
    sha.Final();
    const uint8_t* d = sha.GetHash();
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string id;
    for (int i = 0; i < 20; i += 2) {
        id += kHex[d[i] >> 4];
        id += kHex[d[i] & 0xF];
    }
    return id + u".xml";
}

// The synchronous read, used on the caller's thread and on the data thread.
HRESULT ReadDeviceData(const std::u16string& serviceId, const std::u16string& serviceUri, const std::u16string& prefixes,
                       std::u16string xpath, std::u16string& document) {
    if (TestSwitch(kLocalizationTestMode)) {
        QV_LOG(0x200, "Localization TEST HARNESS: retrieving static XDM");
        // The device's text names the file: only a plain name inside "plugins".
        const std::u16string model = qv::StaticDeviceModel(serviceUri);
        if (model.empty()) {
            QV_LOG(1, "ERROR: Localization TEST HARNESS: the model of %S is not a plain name", serviceUri.c_str());
            return E_INVALIDARG;
        }
        std::u16string url = u"QVPUFILE:///" + ModuleFolder() + u"plugins\\" + model + u".xdm", text;
        ReadDocumentText(url, text);
        if (text.empty()) {
            QV_LOG(1, "ERROR: Localization TEST HARNESS failed retrieving static XML %S", url.c_str());
            return E_NOINTERFACE;
        }
        document = text;
        QV_LOG(0x200, "Localization TEST HARNESS succeeded retrieving static XML %S", url.c_str());
        return S_OK;
    }
    qv::ComPtr<IInitializer> init;
    HRESULT hr = init.CoCreateInstance(VIPROGID_Initializer, CLSCTX_ALL);
    if (FAILED(hr)) {
        QV_LOG(1, "ZIVHandler::GetData - error: CreateInstance on ZIV.Initializer failed. ERROR");
        return hr;
    }
    QV_LOG(0x40, "ZIVHandler::GetData - Calling ZIV Initialize...");
    if (FAILED(hr = init->Initialize(GetCurrentProcessId()))) {
        QV_LOG(1, "ZIVHandler::GetData - error: ZIV's Initialize method failed. ERROR");
        return hr;
    }
    qv::ComPtr<IPUXDMAccessEx> access;
    if (FAILED(hr = access.CoCreateInstance(u"RADIZ.ASIPUXDMAccessEx", CLSCTX_ALL))) {
        QV_LOG(1, "ZIVHandler::GetData - error: CreateInstance on ZIV.IPUXDMAccessEx failed. ERROR");
        return hr;
    }
    qv::ComPtr<IPUListServices> list;
    if (FAILED(hr = list.CoCreateInstance(CLSID_PUListServices, CLSCTX_ALL))) {
        QV_LOG(1, "ZIVHandler::GetData - error: CreateInstance on ZIV.PUListServices failed. ERROR");
        return hr;
    }
    qv::ComPtr<IUnknown> service;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        service = nullptr;
        hr = list->GetService(qv::Bstr(serviceId), qv::Bstr(serviceUri), service.put());
        if (SUCCEEDED(hr) && service) break;
        QV_LOG(2, "<<<< ZIVHandler::GetData - error: get service failed!!! | attempt=%d | serviceid=%S | serviceuri=%S >>>>", attempt,
                Z(serviceId), Z(serviceUri));
    }
    if (FAILED(hr) || !service) return hr;
    if (xpath.empty()) xpath = u"//xdm:Device";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QV_LOG(0x840, "ZIVHandler::GetData - calling Drelm GetData() | Attempt = %d | URI = %S | XPath = %S", attempt, Z(serviceUri),
                Z(xpath));
        qv::Bstr exception, doc;
        try {
            hr = access->GetData(service.get(), qv::Bstr(xpath), qv::Bstr(prefixes), exception.put(), doc.put());
        } catch (...) {
            QV_LOG(0x901, "ZIVHandler::GetData - error: Drelm GetData() method threw exception!! | URI = %S | XPath=%S", Z(serviceUri),
                    Z(xpath));
            return E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            QV_LOG(0x840, "ZIVHandler::GetData - Drelm GetData() SUCCEEDED | URI = %S | XPath=%S", Z(serviceUri), Z(xpath));
            document = doc.str();
            return hr;
        }
        QV_LOG(0x901, "<<<< ZIVHandler::GetData - Drelm GetData() Failed!!! | Attempt = %d | URI = %S | XPath = %S | exceptioninfo=%S >>>>",
                attempt, Z(serviceUri), Z(xpath), exception.null() ? u"" : exception.get());
    }
    return hr;
}

class CASIHandler;
LRESULT HandlerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class CASIHandler final : public qv::ComObject<CASIHandler, qv::DispatchImpl<CASIHandler, IASIHandler>,
                                               qv::ConnectionPointContainerImpl<CASIHandler>, IXMLDispatchHandler> {
public:
    CASIHandler() : events_(this, IID__IASIHandlerEvents) { AddConnectionPoint(&events_); }
    QV_DECL_IASIHandler
    HRESULT ProcessXML(BSTR handlerid, IUnknown* directive, IXMLData* data, BSTR* asyncId) override;

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);

private:
    ~CASIHandler() override;
    HRESULT StartRequest(BSTR serviceID, BSTR serviceURI, BSTR prefixXML, BSTR xPath);

    CEventHandlerDispContainer proxy_;
    qv::ConnectionPoint<IDispatch> events_;
    HWND window_ = nullptr;
    qv::WorkerThread thread_;
    std::shared_ptr<Request> pending_;
};

LRESULT HandlerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* handler = reinterpret_cast<CASIHandler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!handler || msg != kDataReady) return DefWindowProcW(hwnd, msg, wParam, lParam);
    qv::ComPtr<IASIHandler> keep(handler);  // a sink may drop the handler while its event runs
    return handler->OnMessage(msg, wParam, lParam);
}

CASIHandler::~CASIHandler() {
    // A running read keeps its own request; its report finds no window.
    if (thread_.Joinable()) {
        thread_.Detach();
        QV_LOG(0x2000, "Discovery::FinalRelease - terminated existing Discovery thread.");
    }
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

HRESULT CASIHandler::GetData(BSTR serviceID, BSTR serviceURI, BSTR prefixXML, BSTR xPath, VARIANT_BOOL async, BSTR* xdmRetrieved) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (async) return StartRequest(serviceID, serviceURI, prefixXML, xPath);
        if (!xdmRetrieved) return E_POINTER;
        *xdmRetrieved = nullptr;
        std::u16string doc;
        HRESULT hr = ReadDeviceData(std::u16string(qv::View(serviceID)), std::u16string(qv::View(serviceURI)),
                                    std::u16string(qv::View(prefixXML)), std::u16string(qv::View(xPath)), doc);
        if (hr == S_OK) *xdmRetrieved = qv::MakeBstr(doc).detach();
        return hr;
    });
}

HRESULT CASIHandler::StartRequest(BSTR serviceID, BSTR serviceURI, BSTR prefixXML, BSTR xPath) {
    if (!window_) {
        static bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = HandlerWindowProc;
            wc.lpszClassName = kWindowClass;
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        window_ = CreateWindowExW(0, kWindowClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (!window_) return E_FAIL;
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // A request while one runs would be dropped without an answer: it is
    // refused, so the caller knows no event will come for it.
    if (pending_) {
        QV_LOG(2, "CASIHandler::GetData() - warning: a request is still running!!!");
        return E_PENDING;
    }
    auto request = std::make_shared<Request>();
    request->serviceId = qv::View(serviceID);
    request->serviceUri = qv::View(serviceURI);
    request->prefixes = qv::View(prefixXML);
    request->xpath = qv::View(xPath);
    request->window = window_;
    try {
        thread_.Start([request](qv::WorkerThread::Control&) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            request->found = ReadDeviceData(request->serviceId, request->serviceUri, request->prefixes, request->xpath,
                                            request->result) == S_OK;
            PostMessageW(request->window, kDataReady, 0, 0);
            CoUninitialize();
        });
    } catch (const std::system_error&) {
        QV_LOG(1, "CASIHandler::GetData() - error: unable to create GetDataThread thread!!!");
        return E_FAIL;
    }
    pending_ = std::move(request);
    return S_OK;
}

LRESULT CASIHandler::OnMessage(UINT, WPARAM, LPARAM) {
    if (!pending_) return 0;
    thread_.Join();
    std::shared_ptr<Request> done = std::move(pending_);
    // Nothing found: a null text.
    qv::Args arg;
    if (done->found) arg.Text(done->result);
    else arg.Null();
    qv::Variant result;
    proxy_.FireEvent(DISPID__IASIHandlerEvents_OnGetDataComplete, arg.Params(), result.put(), u"OnGetDataComplete", events_.Sinks());
    return 0;
}

HRESULT CASIHandler::attachEvent(BSTR event, IDispatch* handler) { return proxy_.AttachEvent(std::u16string(qv::View(event)), handler); }
HRESULT CASIHandler::detachEvent(BSTR event, IDispatch* handler) { return proxy_.DetachEvent(std::u16string(qv::View(event)), handler); }

HRESULT CASIHandler::ProcessXML(BSTR, IUnknown* directive, IXMLData* data, BSTR*) {
    QV_LOG(5, "ProcessXML Enter");
    if (!directive) {
        QV_LOG(1, "ERROR:ProcessXML currentDirectiveXMLElement ERROR");
        return E_FAIL;
    }
    qv::ComPtr<IXMLDOMElement> element;
    if (FAILED(directive->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) {
        QV_LOG(1, "ERROR:ProcessXML mDirectiveData NULL ERROR");
        return E_FAIL;
    }
    return qv::Guard(kErrors, [&]() -> HRESULT {
        auto id = Select(element.get(), u"//ServiceID"), uri = Select(element.get(), u"//ServiceURI");
        auto query = Select(element.get(), u"//Query"), optimize = Select(element.get(), u"//Options/Option[@name='optimize']");
        auto namespaces = Select(element.get(), u"//Namespaces");
        std::u16string prefixes = namespaces ? PrefixMap(namespaces.get()) : std::u16string();
        bool lookup = optimize && Text(optimize.get()) == u"true";
        if (!id || !uri) {
            QV_LOG(1, "ProcessXML: ERROR No serviceID and serviceURI specified!!");
            return E_FAIL;
        }
        if (!query) return E_POINTER;
        std::u16string serviceUri = Text(uri.get()), queryText = Text(query.get()), cacheId;
        // The ticket services' cache itself, which the service facade's forwards to unchanged.
        qv::ComPtr<IXMLCacheMgr> cache;
        if (FAILED(cache.CoCreateInstance(VIPROGID_XMLCacheMgr, CLSCTX_ALL))) {
            QV_LOG(2, "WARNING: Could not CreateInstance of XMLCachMgr!!! cacheMgr is NULL");
            cache = nullptr;
        } else {
            cacheId = CacheId(serviceUri, queryText);
            if (lookup) {
                QV_LOG(0x40, "Optimized: Looking in cache for file with id=%S", cacheId.c_str());
                qv::Bstr cached;
                if (SUCCEEDED(cache->GetCachedDocumentXML(qv::Bstr(cacheId), 0, cached.put())) && !cached.null()) {
                    QV_LOG(3, "NOTICE: Requested localizable XDM file found in cache!!! Not calling GetData!");
                    return data->put_xml(cached.get());
                }
                QV_LOG(3, "NOTICE: GetCachedDocumentXML returned E_FAIL...Requested localizable XDM file NOT found in cache!");
            }
        }
        std::u16string document;
        HRESULT hr = ReadDeviceData(Text(id.get()), serviceUri, prefixes, queryText, document);
        if (FAILED(hr)) {
            QV_LOG(1, "ProcessXML: ERROR GetData returned E_FAIL!!");
            return hr;
        }
        if (cache && FAILED(cache->CacheDocumentXMLWithId(qv::Bstr(cacheId), qv::Bstr(document), 0, 0x10)))
            QV_LOG(1, "(ProcesXML) ERROR: Unable to CacheDocumentXMLWithId cacheID=%S", cacheId.c_str());
        hr = data->put_xml(qv::Bstr(document));
        QV_LOG(5, "ProcessXML to GetData SUCCEEDED");
        QV_LOG(5, "ProcessXML Exit");
        return hr;
    });
}

}  // namespace

HRESULT CreateASIHandler(IUnknown* outer, REFIID riid, void** ppv) { return CASIHandler::CreateInstance(outer, riid, ppv); }

}  // namespace xdh
