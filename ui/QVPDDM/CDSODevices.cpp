// "ZEZOD.DSODevices": the device list that pages bind to. Its children are
// the devices of the user archive's device documents, of callers'
// descriptions and of the printers folder; the device lists of the user's
// other processes hear of changes through the "Devices" block's windows.
// An apartment object: members and window messages run on its thread; the
// discovery worker only fills its own run record and posts.
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ActiveScript.h"
#include "CDeviceManager.h"
#include "Classes.h"
#include "DMSharedMemMgr.h"
#include "DSOProxies.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
#include "IArchives.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "UiLog.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/WorkerThread.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSODevices", &IID_IDSODevices, 1, {}};
// Posted by the discovery worker. It carries no data, since the result waits in the DiscoveryRun.
constexpr UINT kMsgDiscoveryDone = WM_USER + 1;   // 0x401
// Broadcast to the lists of other processes, and posted by Parse to the list's own window for
// enumerate="msg". Sender and receiver must agree on the number.
constexpr UINT kMsgDeviceListChanged = WM_USER + 2;  // 0x402
// Posted by the WM_COPYDATA handler to its own window, one message for each text it puts into
// updates_.
constexpr UINT kMsgDeviceUpdate = WM_USER + 3;    // 0x403
// The discovery object of the script utilities.
const CLSID kDiscoveryClass = {0x03A9F610, 0xE21F, 0x43B4, {0x88, 0x01, 0xB2, 0x33, 0x5F, 0x46, 0x76, 0x21}};
// A device document another process sends is one element; larger is refused.
constexpr DWORD kMaxDeviceDocumentBytes = 16u << 20;

// An attribute of a DOMFX object as text; false when the call fails.
bool AttributeText(IDOMFXObject* o, const char16_t* name, ULONG options, std::u16string& text) {
    // Cleared before anything can fail, so a caller that ignores the result, as Attribute does,
    // reads an empty text.
    text.clear();
    if (!o) return false;
    qv::Variant v;
    qv::Bstr n(name);
    if (FAILED(o->GetAttribute(n.get(), options, v.put()))) return false;
    // An empty or null variant succeeds with an empty text, so false means that there was no
    // object or the call failed. Delete relies on the difference: a failed read skips that filter,
    // while an empty value rejects the device.
    if (v.v.vt == VT_BSTR) text = std::u16string(qv::View(v.v.bstrVal));
    else if (v.v.vt != VT_EMPTY && v.v.vt != VT_NULL) text = dso::VariantToText(v.v);
    return true;
}
std::u16string Attribute(IDOMFXObject* o, const char16_t* name, ULONG options = 2) {
    std::u16string t;
    AttributeText(o, name, options, t);
    return t;
}

// The work of one printers-folder discovery run, shared by the list and its
// worker: the worker holds it, so the list may go while the worker runs.
struct DiscoveryRun {
    // Guards the result and window alike. The worker posts under it, so once the destructor has
    // set window to null under the same lock, no post to that handle can follow.
    std::mutex lock;
    HWND window = nullptr;  // null once the list is gone
    HRESULT result = E_PENDING;
    bool answered = false;  // the discovery gave a text (possibly empty)
    std::u16string devices;
};

// Runs on the worker thread in an apartment of its own and touches nothing of the list but run. A
// failure is stored like a result and posted too, so the list always gets to join the thread while
// its window exists.
void RunDiscovery(const std::shared_ptr<DiscoveryRun>& run) {
    QV_LOG(0x2010, "CDSODevices::PrinterFolderDiscoveryThread Enter");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HRESULT hr = E_FAIL;
    qv::Bstr devices;
    {
        // The enclosing braces end this pointer's life before CoUninitialize; a COM object must
        // not be released after its apartment is gone.
        qv::ComPtr<IDispatch> discovery;
        hr = CoCreateInstance(kDiscoveryClass, nullptr, CLSCTX_ALL, IID_IDispatch, discovery.put_void());
        if (FAILED(hr) || !discovery) {
            if (SUCCEEDED(hr)) hr = E_FAIL;
            QV_LOG(1, "CDSODevices::PrinterFolderDiscoveryThread - error: unable to create utils object!!!");
        } else {
            qv::Variant out;
            hr = qv::CallByName(discovery.get(), u"PrinterFolderDiscovery", qv::Args().Bool(false), DISPATCH_METHOD, out.put());
            if (SUCCEEDED(hr) && out.v.vt == VT_BSTR) devices = qv::Bstr(qv::View(out.v.bstrVal));
        }
    }
    {
        std::lock_guard<std::mutex> l(run->lock);
        run->result = hr;
        // An answer without text is still an answer: it leads to the removal of the
        // printers-folder devices, whereas a failed run leaves them alone. The two must not be
        // confused here.
        run->answered = SUCCEEDED(hr);
        run->devices = devices.str();
        if (run->window) PostMessageW(run->window, kMsgDiscoveryDone, 0, 0);
    }
    CoUninitialize();
    QV_LOG(0x2010, "CDSODevices::PrinterFolderDiscoveryThread Exit | hr=0x%X", static_cast<unsigned>(hr));
}

// Work comes in by calls from pages and by four window messages: a finished discovery, a changed
// list elsewhere, a device document from another process, and the list's own note to apply that
// document. All of them end in EnumDevices, Create, Delete or a device's Update. News goes out in
// two forms: Broadcast when the set of devices differs, and WM_COPYDATA with an element when one
// device differs. applying_ marks updates made by the list itself, so they are not shared a second
// time.
class CDSODevices final
    : public qv::ui::ScriptEventsImpl<qv::ui::EventClass<dso::IOLEDBSimpleProviderImpl, CDSODevices, IDSODevices, _IDSODevicesEvents>>,
      public CDMSharedMemMgr {
    using Template = dso::IOLEDBSimpleProviderImpl<CDSODevices, IDSODevices, IProvideClassInfo2, qv::ConnectionPointContainerImpl<CDSODevices>>;

public:
    static constexpr qv::ui::ClassNames kNames{u"DSODevices", CLSID_DSODevices, kErrors};

    CDSODevices() : ScriptEventsImpl(u"Devices") {}

    // Joins the "Devices" block; its failure fails the creation.
    HRESULT FinalConstruct() {
        QV_LOG(0x2014, "CDSODevices::FinalConstruct()");
        type_ = qv::Bstr(u"Devices");
        return InitSharedMemMgr(u"Devices", u"", 0);
    }

    // ---- IDSODevices ----
    HRESULT get_LoadXDM(VARIANT_BOOL* pVal) override { return qv::ReturnValue(loadXDM_, pVal); }
    // Affects only devices added afterwards: AddedDevice reads the flag, and nothing goes back
    // over the devices already present.
    HRESULT put_LoadXDM(VARIANT_BOOL newVal) override {
        loadXDM_ = newVal;
        return S_OK;
    }
    HRESULT CreateDevice(BSTR DeviceElement, BSTR* DeviceId) override;
    HRESULT DeleteDevice(BSTR DeviceId, BSTR Name, BSTR Model, BSTR ServiceID, BSTR ServiceURI, VARIANT_BOOL Notify,
                         ULONG* NumDeleted) override;
    HRESULT DoPrinterFolderDiscovery() override;
    HRESULT EnumDevices(VARIANT_BOOL ValidateOnly, VARIANT_BOOL* Modified) override;
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        if (!IsDeviceSet(qv::View(qualifier))) return Template::msDataSourceObject(qualifier, ppUnk);
        return Run([&] { return devicesProxy_.DataSourceObject(
            qualifier, static_cast<IDSODevices*>(this), [this](BSTR q, IUnknown** out) { return DevicesMember(q, out); }, ppUnk); });
    }
    HRESULT ChangeNotify(IDOMFXObject* pChangedObject, BSTR Attribute, ULONG Action) override {
        // A device names its changed field (it also reported itself changed,
        // as every child does): only the record set's cells hear of it.
        if (Action == eUpdate && pChangedObject && pChangedObject != Self() && !qv::View(Attribute).empty() && IsDevice(pChangedObject))
            return Run([&] { return DeviceFieldChanged(pChangedObject, Attribute); });
        HRESULT hr = Template::ChangeNotify(pChangedObject, Attribute, Action);
        // An add or a removal changes what "Device" resolves to, so the proxy is re-aimed once the
        // template has taken the change in. An update leaves the set of devices as it is.
        if (Action != eUpdate) FollowDevices();
        return hr;
    }

    // ---- IDOMFXObject ----
    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return TracedParse("CDSODevices", [&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    }
    HRESULT RemoveAll() override {
        QV_LOG(0x2010, "CDSODevices::RemoveAll Enter");
        // A list that has a parent or a document keeps its window, and with it its messages, until
        // the destructor.
        if (!parent_ && !document_ && Attached()) DestroySharedWindow();
        HRESULT hr = Template::RemoveAll();
        QV_LOG(0x2010, "CDSODevices::RemoveAll Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }

    // The device's first XDM child refreshes its device data; S_FALSE when it has none.
    static HRESULT InvokeDeviceXDMRefresh(IDOMFXObject* device);

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
        if (mapId == 0 && (msg == WM_COPYDATA || msg == kMsgDiscoveryDone || msg == kMsgDeviceListChanged || msg == kMsgDeviceUpdate)) {
            // A handler may release the list while it fires.
            qv::ComPtr<IDSODevices> keep(static_cast<IDSODevices*>(this));
            // Set before the handler runs and returned whatever comes of it, so the sender of a
            // WM_COPYDATA gets 1 even for a document that was refused.
            result = 1;
            Run([&] {
                switch (msg) {
                    case WM_COPYDATA: OnDeviceUpdateMessage(reinterpret_cast<const COPYDATASTRUCT*>(lParam)); break;
                    case kMsgDiscoveryDone: OnPFDiscoveryUpdate(); break;
                    case kMsgDeviceListChanged:
                        QV_LOG(0x2010, "CDSODevices::OnDeviceListUpdate()");
                        EnumDevices(VARIANT_FALSE, nullptr);
                        break;
                    default: OnDeviceUpdate(); break;
                }
                return S_OK;
            });
            return true;
        }
        return CDMSharedMemMgr::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
    }

private:
    ~CDSODevices() override {
        QV_LOG(0x2014, "CDSODevices::FinalRelease()");
        // The worker holds its run; it is told that nobody listens and waited for.
        if (run_) {
            std::lock_guard<std::mutex> l(run_->lock);
            run_->window = nullptr;
        }
        // Waits for a discovery still under way. The lock above is already released at this point:
        // the worker needs it to store its result and could not finish otherwise.
        discovery_.Join();
        if (Attached()) DestroySharedWindow();
    }

    HRESULT Parse(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param);
    // The children of type "Device" in collection order.
    std::vector<qv::ComPtr<IDOMFXObject>> Devices(LONG depth, bool* found = nullptr);
    void Fire(DISPID dispid, const char16_t* name, IDispatch* device);
    void Broadcast() { BroadCastMsg(kMsgDeviceListChanged, 0, 0, false); }
    // The record set of the devices ("Device", and its members below): a page
    // binds to it before there is a device, so it is handed out as a proxy
    // that follows what the list answers now, empty while there is none.
    static bool IsDeviceSet(std::u16string_view qualifier) {
        // Leading dots are skipped, and the part up to the next dot must be exactly "Device". So
        // "Device", ".Device" and "Device.name" match, while "Devices", "device" and "..." do not.
        size_t start = qualifier.find_first_not_of(u'.');
        if (start == std::u16string_view::npos) return false;
        std::u16string_view first = qualifier.substr(start);
        return first.substr(0, first.find(u'.')) == u"Device";
    }
    HRESULT DevicesMember(BSTR qualifier, IUnknown** out) {
        HRESULT hr = Template::msDataSourceObject(qualifier, out);
        // Having no device yet is a normal state for a page that binds early, so the template's
        // failure is turned into S_OK and does not reach the proxy as an error.
        return FAILED(hr) ? S_OK : hr;
    }
    static bool IsDevice(IDOMFXObject* o) {
        qv::ComPtr<IDeviceManager> m;
        return SUCCEEDED(o->QueryInterface(IID_IDeviceManager, m.put_void())) && m;
    }
    HRESULT DeviceFieldChanged(IDOMFXObject* device, BSTR field) {
        // The record set exists only after something has created it. Without one the page side is
        // skipped, but the change is still shared with the other processes.
        auto it = recordsets_.find(u"Device");
        qv::ComPtr<IDSOXMLElementCollection> c;
        if (it != recordsets_.end() && it->second && SUCCEEDED(it->second->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) && c)
            c->ChangeNotify(device, field, eUpdate);
        if (!applying_) ShareFieldChange(device, qv::View(field));
        return S_OK;
    }
    // A field the device changed itself (its Update, a page) goes to the
    // other processes' lists as a document of that field; what the list
    // applies or sends itself is not sent again, so no echo undoes a later change.
    void ShareFieldChange(IDOMFXObject* device, std::u16string_view field);
    // m's Update of text, with the list's own sharing held back.
    HRESULT Apply(IDeviceManager* m, const std::u16string& text) {
        // The earlier value is put back afterwards and not simply false, so that an Apply inside
        // another one does not end the outer hold too soon.
        const bool was = applying_;
        applying_ = true;
        const HRESULT hr = m->Update(qv::Bstr(text));
        applying_ = was;
        return hr;
    }
    // The record set exists once there is a device: with two, the page's proxy follows it, not the first device.
    void FollowDevices() {
        Run([&] {
            if (!list_.items().empty()) CreateLogicalRecordSet(u"Device", u"");
            devicesProxy_.Reaim([this](BSTR q, IUnknown** out) { return DevicesMember(q, out); });
            return S_OK;
        });
    }
    HRESULT Delete(const std::u16string& id, const std::u16string& name, const std::u16string& model, const std::u16string& serviceId,
                   const std::u16string& serviceUri, bool notify, ULONG* count);
    HRESULT Create(const std::u16string& text, BSTR* DeviceId);
    void AddedDevice(IDOMFXObject* device);
    // The new device's document written (again, when its first write failed); the write's result.
    static HRESULT StoreDevice(IDOMFXObject* device) {
        qv::ComPtr<IDeviceManager> m;
        if (FAILED(device->QueryInterface(IID_IDeviceManager, m.put_void())) || !m) return E_NOINTERFACE;
        return m->Save();
    }
    // The field "unreadable" is "true" while the user archive cannot be listed
    // (a missing one, QV_E_INVALID_ARCHIVE_FILE, holds no device yet): pages
    // say so instead of showing an empty list.
    void MarkUnreadable(bool unreadable) {
        if (unreadable) static_cast<IDOMFXObject*>(this)->SetAttribute(qv::Bstr(u"unreadable"), qv::Variant(u"true").v);
        else fields_.erase(u"unreadable");
    }
    void OnDeviceUpdateMessage(const COPYDATASTRUCT* data);
    void OnDeviceUpdate();
    void OnPFDiscoveryUpdate();
    // The ids of the discovery's answer; false when it cannot be read.
    static bool AnsweredIds(const std::u16string& answer, std::set<std::u16string>& ids);

    VARIANT_BOOL loadXDM_ = VARIANT_FALSE;
    ProxyTable devicesProxy_;
    std::deque<std::u16string> updates_;  // device documents of other processes, for 0x403
    // True while Apply runs; DeviceFieldChanged then keeps the change within this process.
    bool applying_ = false;
    // Set once the worker has started and given up in OnPFDiscoveryUpdate. The worker holds a
    // share of its own, so neither side has to outlive the other.
    std::shared_ptr<DiscoveryRun> run_;
    // Joinable from the start of a run until OnPFDiscoveryUpdate joins it, which is what keeps a
    // second run from starting in between.
    qv::WorkerThread discovery_;
    std::u16string discoveryResult_;
};

HRESULT CDSODevices::InvokeDeviceXDMRefresh(IDOMFXObject* device) {
    QV_LOG(0x2010, "CDSODevices::InvokeDeviceXDMRefresh Enter");
    HRESULT hr = S_FALSE;
    qv::ComPtr<IDOMFXObjectCollection> c;
    ULONG n = 0;
    if (device && SUCCEEDED(device->GetObjectsByType(c.put(), qv::Bstr(u"XDM"), qv::Bstr(u""), 1)) && c && SUCCEEDED(c->get_Count(&n)) &&
        n > 0) {
        qv::Variant first;
        first.v.vt = VT_I4;
        first.v.lVal = 0;
        qv::ComPtr<IDOMFXObject> xdm;
        qv::ComPtr<IXMLDOMNode> unused;
        if (SUCCEEDED(c->Item(first.v, nullptr, xdm.put())) && xdm) {
            qv::ComPtr<IXDMManager> m;
            if (SUCCEEDED(xdm->QueryInterface(IID_IXDMManager, m.put_void())) && m) hr = m->Refresh();
        }
    }
    QV_LOG(0x2010, "CDSODevices::InvokeDeviceXDMRefresh Exit");
    return hr;
}

HRESULT CDSODevices::Parse(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param) {
    qv::ComPtr<IXMLDOMDocument2> doc;
    qv::ComPtr<IXMLDOMNode> element = dso::ParsedElement(XML, doc, "CDSODevices");
    std::unordered_map<std::u16string, std::u16string> attributes;
    if (!dso::ReadElementAttributes(element.get(), "CDSODevices", attributes)) return E_FAIL;
    put_Namespace(NamespaceContext);
    TakeModuleLoader(XMLModuleLoader);
    type_ = qv::Bstr(qv::dom::NodeName(element.get()));
    auto id = attributes.find(u"id");
    id_ = id == attributes.end() ? qv::Bstr() : qv::Bstr(id->second);
    if (!id_.null() && !id_.view().empty()) {
        if (IUnknown* p = domfx::ObjectIn(Param)) {
            qv::ComPtr<IDOMFXObjectMap> map;
            if (SUCCEEDED(p->QueryInterface(IID_IDOMFXObjectMap, map.put_void())) && map)
                map->Add(id_.get(), qv::Variant::Dispatch(static_cast<IDSODevices*>(this)).v);
        }
    }
    static const char16_t* const kHandlers[][2] = {
        {u"onadddevice", u"OnAddDevice"}, {u"onremovedevice", u"OnRemoveDevice"}, {u"onupdatedevice", u"OnUpdateDevice"}};
    // Handlers are connected before the enumeration below, so a page's onadddevice also hears of
    // the devices found then.
    ConnectHandlers(attributes, kHandlers);
    qv::Variant none;
    ParseFields(element.get(), Param, none.v);
    auto enumerate = fields_.find(u"enumerate");
    // With "true" the devices are listed before the parse returns. With "msg" the request is
    // posted to the list's own window, so they appear when the thread next handles messages.
    // Another value starts no enumeration.
    if (enumerate != fields_.end() && !enumerate->second.object) {
        if (enumerate->second.text == u"true") EnumDevices(VARIANT_FALSE, nullptr);
        else if (enumerate->second.text == u"msg" && Window()) PostMessageW(Window(), kMsgDeviceListChanged, 0, 0);
    }
    return S_OK;
}

// Returns a snapshot with a reference to each device, because callers remove devices from the list
// while they walk it. found is true as soon as the collection was obtained, so it tells a failed
// lookup from a list that has no devices.
std::vector<qv::ComPtr<IDOMFXObject>> CDSODevices::Devices(LONG depth, bool* found) {
    std::vector<qv::ComPtr<IDOMFXObject>> out;
    qv::ComPtr<IDOMFXObjectCollection> c;
    HRESULT hr = GetObjectsByType(c.put(), qv::Bstr(u"Device"), qv::Bstr(u""), depth);
    ULONG n = 0;
    if (found) *found = SUCCEEDED(hr) && c;
    if (FAILED(hr) || !c || FAILED(c->get_Count(&n))) return out;
    for (ULONG i = 0; i < n; ++i) {
        qv::ComPtr<IDOMFXObject> d;
        if (SUCCEEDED(c->Item(qv::Variant::I4(static_cast<LONG>(i)).v, nullptr, d.put())) && d) out.push_back(d);
    }
    return out;
}

// The handler's result is dropped, so an event reports an add, a change or a removal but cannot
// refuse it. This holds for OnBeforeRemoveDevice too.
void CDSODevices::Fire(DISPID dispid, const char16_t* name, IDispatch* device) {
    qv::Args arg;
    arg.Dispatch(device);
    qv::Variant result;
    handlers_.FireEvent(dispid, arg.Params(), result.put(), name, events_.Sinks());
}

// Brings the children into line with the archive in two steps: first it removes devices that
// report themselves gone, then, unless ValidateOnly is VARIANT_TRUE, it adds a child for each
// stored document that has none. Modified tells whether either step changed something. The return
// value is S_OK even when a step failed.
HRESULT CDSODevices::EnumDevices(VARIANT_BOOL ValidateOnly, VARIANT_BOOL* Modified) {
    QV_LOG(0x2010, "CDSODevices::EnumDevices Enter");
    bool modified = false;
    Run([&] {
        bool found = false;
        std::vector<qv::ComPtr<IDOMFXObject>> devices = Devices(1, &found);
        if (!found || devices.empty()) QV_LOG(1, "CDSODevices::DeleteDevice - error: GetObjectsByType failed!!!");
        for (const auto& d : devices) {
            qv::ComPtr<IDeviceManager> m;
            // Delete(VARIANT_TRUE) is used as a question here. S_FALSE picks the device for
            // removal; another answer, a failure included, keeps it.
            if (FAILED(d->QueryInterface(IID_IDeviceManager, m.put_void())) || !m || m->Delete(VARIANT_TRUE) != S_FALSE) continue;
            const std::u16string id = domfx::IdOf(d.get());
            QV_LOG(0x2000, "CDSODevices::EnumDevices - attempting to delete device | deviceid=%S", id.c_str());
            Delete(id, u"", u"", u"", u"", false, nullptr);
            modified = true;
        }
        if (ValidateOnly != VARIANT_TRUE && loader_) {
            qv::Bstr list;
            const HRESULT listed = loader_->GetItemList(qv::Bstr(u"^devices\\\\\\{.*\\}.xml$"), list.put());
            MarkUnreadable(FAILED(listed) && listed != QV_E_INVALID_ARCHIVE_FILE);
            const std::u16string items = list.str();
            // A lookup by id without the document's id map walks the whole
            // tree, once per stored device. The ids the scan asks for name
            // devices, the list's own children: they are collected once, and
            // again when a handler told of an add changed the list.
            const bool mapped = GetOwnerIdMap() != nullptr;
            std::set<std::u16string> children;
            size_t expected = 0;
            auto collect = [&] {
                children.clear();
                for (const auto& child : list_.items()) children.insert(domfx::IdOf(child.get()));
                expected = list_.items().size();
            };
            if (!mapped) collect();
            size_t at = 0;
            // Takes the id from between the last backslash and the last dot of each name:
            // "devices\{A1}.xml,devices\{B2}.xml" gives {A1} and then {B2}. The last name has no
            // comma after it, so comma becomes the end of the text, and the step past it ends the
            // loop. Empty names are skipped.
            while (at < items.size()) {
                size_t comma = items.find(u',', at);
                if (comma == std::u16string::npos) comma = items.size();
                std::u16string name = items.substr(at, comma - at);
                at = comma + 1;
                if (name.empty()) continue;
                size_t slash = name.rfind(u'\\');
                std::u16string id = slash == std::u16string::npos ? name : name.substr(slash + 1);
                size_t dot = id.rfind(u'.');
                if (dot != std::u16string::npos) id.erase(dot);
                // Only an id that may name a file becomes a device.
                if (!IsValidDeviceId(id)) continue;
                if (!mapped && list_.items().size() != expected) collect();
                if (!mapped && children.count(id)) continue;
                qv::ComPtr<IDOMFXObject> existing;
                if (mapped) GetObjectById(qv::Bstr(id), qv::Bstr(u""), VARIANT_FALSE, existing.put());
                if (existing) continue;
                const std::u16string text = u"<Device id='" + id + u"'/>";
                QV_LOG(0x2000, "CDSODevices::EnumDevices - detected new device | device=%S", text.c_str());
                qv::Variant item(text), none;
                qv::ComPtr<IDOMFXObject> added;
                if (SUCCEEDED(Add(item.v, none.v, VARIANT_FALSE, added.put()))) {
                    modified = true;
                    // The object just added (the list's last) is the one of that id.
                    qv::ComPtr<IDOMFXObject> device;
                    if (!added && !list_.items().empty()) added = list_.items().back();
                    if (added && domfx::IdOf(added.get()) == id) device = added;
                    else GetObjectById(qv::Bstr(id), qv::Bstr(u""), VARIANT_FALSE, device.put());
                    // The count is taken again so that the list's own add does not force a new
                    // collect. If three children become four, expected is 4. Should a handler
                    // called by AddedDevice add a fifth, the counts differ and the next name
                    // collects the ids anew.
                    if (!mapped && device) children.insert(id), expected = list_.items().size();
                    if (device) AddedDevice(device.get());
                } else {
                    // The document stays as it is: a device that cannot be built now loses nothing.
                    QV_LOG(1, "CDSODevices::EnumDevices - error: add new device failed!!! | device=%S", text.c_str());
                }
            }
        }
        if (modified) {
            QV_LOG(0x2000, "CDSODevices::EnumDevices - updating device recordset and notifying listeners");
            // An existing record set is reloaded in place, because pages may be bound to it; one
            // is created only when none exists.
            auto it = recordsets_.find(u"Device");
            qv::ComPtr<IDSOXMLElementCollection> c;
            if (it == recordsets_.end()) CreateLogicalRecordSet(u"Device", u"");
            else if (it->second && SUCCEEDED(it->second->QueryInterface(IID_IDSOXMLElementCollection, c.put_void())) && c)
                c->Load(VARIANT_TRUE);
            FollowDevices();
            // The parent learns of the change through its attribute, and no broadcast is sent from
            // this method. The broadcast makes other lists enumerate, so sending it here would let
            // two processes keep waking each other.
            if (parent_) parent_->SetAttribute(qv::Bstr(u"modified"), qv::Variant::Bool(true).v);
        }
        return S_OK;
    });
    if (Modified) *Modified = modified ? VARIANT_TRUE : VARIANT_FALSE;
    QV_LOG(0x2010, "CDSODevices::EnumDevices Exit");
    return S_OK;
}

// Called by EnumDevices and Create once the device is in the list. The event goes out first, so a
// handler sees the device before the XDM refresh has run.
void CDSODevices::AddedDevice(IDOMFXObject* device) {
    qv::ComPtr<IDispatch> d;
    if (SUCCEEDED(device->QueryInterface(IID_IDispatch, d.put_void())) && d)
        Fire(DISPID__IDSODevicesEvents_OnAddDevice, u"OnAddDevice", d.get());
    if (loadXDM_ == VARIANT_TRUE) InvokeDeviceXDMRefresh(device);
}

HRESULT CDSODevices::DeleteDevice(BSTR DeviceId, BSTR Name, BSTR Model, BSTR ServiceID, BSTR ServiceURI, VARIANT_BOOL Notify,
                                  ULONG* NumDeleted) {
    const std::u16string id(qv::View(DeviceId)), name(qv::View(Name)), model(qv::View(Model)), sid(qv::View(ServiceID)),
        suri(qv::View(ServiceURI));
    QV_LOG(0x2010, "CDSODevices::DeleteDevice Enter | deviceid=%S | name=%S | model=%S | serviceid=%S | serviceuri=%S", id.c_str(),
            name.c_str(), model.c_str(), sid.c_str(), suri.c_str());
    HRESULT hr = S_FALSE;
    ULONG count = 0;
    Run([&] {
        hr = Delete(id, name, model, sid, suri, Notify == VARIANT_TRUE, &count);
        return S_OK;
    });
    if (NumDeleted) *NumDeleted = count;
    QV_LOG(0x2010, "CDSODevices::DeleteDevice Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

// Removes each device that at least one filter matches and none rejects. Empty filters are
// ignored, as are those whose attribute cannot be read. With name "A" and model "M2", a device
// named A of model M1 stays: the name selects it, the model rejects it. An id of "*" matches a
// device with a non-empty id. If all filters are empty, nothing is selected and the result is
// S_FALSE; S_OK means at least one device went.
HRESULT CDSODevices::Delete(const std::u16string& id, const std::u16string& name, const std::u16string& model,
                            const std::u16string& serviceId, const std::u16string& serviceUri, bool notify, ULONG* count) {
    HRESULT hr = S_FALSE;
    ULONG deleted = 0;
    bool found = false;
    std::vector<qv::ComPtr<IDOMFXObject>> devices = Devices(0, &found);
    if (!found) QV_LOG(1, "CDSODevices::DeleteDevice - error: GetObjectsByType failed!!!");
    const std::pair<const std::u16string*, const char16_t*> filters[] = {
        {&id, u"id"}, {&name, u"name"}, {&model, u"model"}, {&serviceId, u"serviceid"}, {&serviceUri, u"serviceuri"}};
    for (const auto& d : devices) {
        bool selected = false, rejected = false;
        for (const auto& [want, attribute] : filters) {
            if (want->empty()) continue;
            std::u16string value;
            if (!AttributeText(d.get(), attribute, 2, value)) continue;
            // Comparing pointers is enough, since attribute is a copy of the pointer stored in
            // filters. The "*" therefore has its special meaning for the id alone; as a name it is
            // compared literally.
            if ((attribute == filters[0].second && *want == u"*" && !value.empty()) || qv::EqualsNoCaseAscii(*want, value)) selected = true;
            else rejected = true;
        }
        if (!selected || rejected) continue;
        qv::ComPtr<IDeviceManager> m;
        if (FAILED(d->QueryInterface(IID_IDeviceManager, m.put_void())) || !m) {
            QV_LOG(1, "CDSODevices::DeleteDevice - error: invalid device");
            continue;
        }
        // Fetched, like m, while the device is still in the list, because OnRemoveDevice and the
        // device's own Delete come after it has been taken out.
        qv::ComPtr<IDispatch> disp;
        d->QueryInterface(IID_IDispatch, disp.put_void());
        if (disp) Fire(DISPID__IDSODevicesEvents_OnBeforeRemoveDevice, u"OnBeforeRemoveDevice", disp.get());
        else QV_LOG(0x2002, "CDSODevices::DeleteDevice - warning: unable to get IDispatch interface from device to fire event");
        QV_LOG(0x2000, "CDSODevices::DeleteDevice - attempting to remove device from devices node");
        HRESULT removed = Remove(qv::Variant::Unknown(d.get()).v, nullptr);
        if (SUCCEEDED(removed)) {
            if (disp) Fire(DISPID__IDSODevicesEvents_OnRemoveDevice, u"OnRemoveDevice", disp.get());
            QV_LOG(0x2000, "CDSODevices::DeleteDevice - invoking device delete method");
            // Reached only when Remove succeeded, so a device that stays in the list keeps its
            // document too. The argument is VARIANT_FALSE, unlike the VARIANT_TRUE with which
            // EnumDevices merely asks.
            m->Delete(VARIANT_FALSE);
            ++deleted;
            hr = S_OK;
        } else {
            QV_LOG(1, "CDSODevices::DeleteDevice - error: device Remove() failed!!!");
        }
    }
    // One message covers all devices of the call. The list's own callers pass false and decide
    // themselves whether to tell the others, so a run of deletions does not send one message per
    // device.
    if (notify && deleted > 0) Broadcast();
    if (count) *count = deleted;
    return hr;
}

HRESULT CDSODevices::CreateDevice(BSTR DeviceElement, BSTR* DeviceId) {
    const std::u16string text(qv::View(DeviceElement));
    QV_LOG(0x2010, "CDSODevices::CreateDevice Enter | deviceelement=%S", text.c_str());
    HRESULT hr = E_FAIL;
    Run([&] {
        hr = Create(text, DeviceId);
        return S_OK;
    });
    QV_LOG(0x2010, "CDSODevices::CreateDevice Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

// Takes a single Device element or a document that holds some. Each element is compared with the
// devices present: a match is updated in place, a printers-folder placeholder is deleted and made
// anew, and an element without a match becomes a new device. On success the id is written into the
// element. The return value is that of the last element processed; elements passed over with
// continue do not count.
HRESULT CDSODevices::Create(const std::u16string& text, BSTR* DeviceId) {
    if (text.empty() || !loader_) {
        QV_LOG(1, "CDSODevices::CreateDevice - error: moduleloader is null!!!");
        return E_FAIL;
    }
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    qv::ComPtr<IXMLDOMElement> root;
    if (!doc || !qv::dom::LoadXml(doc.get(), text) || !(root = qv::dom::DocumentElement(doc.get()))) {
        QV_LOG(1, "CDSODevices::CreateDevice - error: unable to create xml dom or xml data is invalid!!! | data=%S", text.c_str());
        return E_FAIL;
    }
    qv::ComPtr<IXMLDOMNode> rootNode;
    root->QueryInterface(IID_IXMLDOMNode, rootNode.put_void());
    // Decides what is searched and what comes back. A root other than Device is searched at every
    // depth and returned whole, with the ids filled in; for a Device root only the id is returned.
    bool returnDocument = qv::dom::NodeName(rootNode.get()) != u"Device", listChanged = false;
    qv::ComPtr<IXMLDOMNodeList> selected = qv::dom::SelectNodes(doc.get(), returnDocument ? u"//Device" : u"Device");
    const long n = selected ? qv::dom::Length(selected.get()) : 0;
    HRESULT hr = E_FAIL;
    std::u16string current;
    // With no Device element the call only checks the devices present and tells the other lists if
    // some went. It still returns E_FAIL.
    if (n == 0) {
        VARIANT_BOOL changed = VARIANT_FALSE;
        EnumDevices(VARIANT_TRUE, &changed);
        listChanged = changed == VARIANT_TRUE;
        if (listChanged) Broadcast();
        return hr;
    }
    for (long i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> e = qv::dom::Item(selected.get(), i);
        if (!e) continue;
        const std::u16string model = qv::dom::GetAttribute(e.get(), u"model"), name = qv::dom::GetAttribute(e.get(), u"name"),
                             portid = qv::dom::GetAttribute(e.get(), u"portid"),
                             folder = qv::dom::GetAttribute(e.get(), u"printersfolder");
        const std::u16string xml = qv::dom::Xml(e.get());
        current.clear();
        QV_LOG(0x2000, "CDSODevices::CreateDevice - current device=%S", xml.c_str());
        // An element needs a port, or else a name together with printersfolder="true", because the
        // comparison below finds a device by one or the other. Without either it is passed over.
        if (portid.empty() && (name.empty() || folder != u"true")) {
            QV_LOG(1, "CDSODevices::CreateDevice - error: unsupported device or required data is missing!!! | data=%S", xml.c_str());
            continue;
        }
        bool found = false;
        std::vector<qv::ComPtr<IDOMFXObject>> devices = Devices(0, &found);
        // A failed lookup must not pass for an empty list, or a device that is already present
        // would be added a second time.
        if (!found) continue;
        // S_OK means that the element still has to be created, S_FALSE that a device present has
        // taken it, and a failure that a matching device refused it. Only S_OK leads to LoadModule
        // below.
        HRESULT result = S_OK;
        for (const auto& d : devices) {
            const std::u16string eFolder = Attribute(d.get(), u"printersfolder");
            const std::u16string ePort = Attribute(d.get(), u"portid");
            const bool bothFolder = eFolder == u"true" && folder == u"true";
            if (!((Attribute(d.get(), u"name") == name && bothFolder) || ePort == portid)) continue;
            QV_LOG(0x2000, "CDSODevices::CreateDevice - updating device info settings | model=%S | name=%S", model.c_str(), name.c_str());
            // A placeholder is known by a port that is just its model and address joined, such as
            // "M110" for model "M1" and address "10". result stays S_OK after the deletion, so the
            // element is created as a new device.
            if (bothFolder && ePort == Attribute(d.get(), u"model") + Attribute(d.get(), u"address")) {
                // A printers-folder placeholder gives way to the device described now.
                Delete(domfx::IdOf(d.get()), u"", u"", u"", u"", false, nullptr);
                listChanged = true;
                continue;
            }
            qv::ComPtr<IDeviceManager> m;
            HRESULT updated = E_NOINTERFACE;
            // Apply holds back the sharing of single fields, because the whole element is
            // broadcast once below.
            if (SUCCEEDED(d->QueryInterface(IID_IDeviceManager, m.put_void())) && m) updated = Apply(m.get(), xml);
            if (SUCCEEDED(updated)) {
                current = domfx::IdOf(d.get());
                qv::ComPtr<IDispatch> disp;
                // Only S_OK counts as a change. With another success code the device still answers
                // for the element, but no event is fired and nothing is sent.
                if (updated == S_OK && SUCCEEDED(d->QueryInterface(IID_IDispatch, disp.put_void())) && disp) {
                    Fire(DISPID__IDSODevicesEvents_OnUpdateDevice, u"OnUpdateDevice", disp.get());
                    // The size is in bytes and leaves out the terminating null; the receiver works
                    // out the length of the text from it.
                    COPYDATASTRUCT cds{0, static_cast<DWORD>(xml.size() * sizeof(char16_t)), const_cast<char16_t*>(xml.data())};
                    BroadCastMsg(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), true);
                }
                result = S_FALSE;
            } else {
                // The device and its stored document stay as they are: a failed
                // update writes nothing. It still answers for the element.
                QV_LOG(1, "CDSODevices::CreateDevice - error: device update failed!!! | hr=0x%X | data=%S", static_cast<unsigned>(updated),
                        xml.c_str());
                current = domfx::IdOf(d.get());
                result = updated == E_ABORT ? S_FALSE : updated;
            }
        }
        if (result != S_FALSE && SUCCEEDED(result)) {
            qv::Variant none;
            qv::ComPtr<IUnknown> made;
            result = loader_->LoadModule(qv::Variant(xml).v, qv::Bstr(u""), qv::Variant::Dispatch(static_cast<IDSODevices*>(this)).v,
                                         none.v, made.put());
            qv::ComPtr<IDOMFXObject> device = made ? domfx::DomfxOf(made.get()) : qv::ComPtr<IDOMFXObject>();
            // A device whose document could not be written would be gone at the next start.
            const HRESULT stored = result == S_OK && device ? StoreDevice(device.get()) : S_OK;
            if (result == S_OK && device && SUCCEEDED(stored)) {
                current = domfx::IdOf(device.get());
                AddedDevice(device.get());
                listChanged = true;
            } else {
                // A device that was made but could not be stored is undone, first by its own
                // Delete and then by its removal, so the list shows none that would be missing at
                // the next start.
                if (SUCCEEDED(result) && device) {
                    qv::ComPtr<IDeviceManager> m;
                    if (SUCCEEDED(device->QueryInterface(IID_IDeviceManager, m.put_void())) && m) m->Delete(VARIANT_FALSE);
                    Remove(qv::Variant::Unknown(device.get()).v, nullptr);
                }
                // A success code that ends up in this branch must not be reported as success. The
                // failed write's code is used if there is one, and E_FAIL otherwise.
                if (SUCCEEDED(result)) result = FAILED(stored) ? stored : E_FAIL;
                QV_LOG(1, "CDSODevices::CreateDevice - error: device creation failed!!! | hr=0x%X | data=%S", static_cast<unsigned>(result),
                        xml.c_str());
            }
        }
        if (SUCCEEDED(result)) qv::dom::SetAttribute(e.get(), u"id", current);
        hr = result;
    }
    // A value already in DeviceId is freed before it is replaced, so the caller must pass null or
    // a BSTR it owns, never an uninitialised pointer. A document is returned even when hr is a
    // failure, so the caller can see which elements got an id. A single id is returned only on
    // success; otherwise the caller's value stays.
    if (DeviceId) {
        if (returnDocument) {
            if (*DeviceId) SysFreeString(*DeviceId);
            *DeviceId = qv::MakeBstr(qv::dom::Xml(rootNode.get())).detach();
        } else if (SUCCEEDED(hr)) {
            if (*DeviceId) SysFreeString(*DeviceId);
            *DeviceId = current.empty() ? nullptr : qv::MakeBstr(current).detach();
        }
    }
    if (listChanged) Broadcast();
    return hr;
}

void CDSODevices::ShareFieldChange(IDOMFXObject* device, std::u16string_view field) {
    // Fields beginning with "_" are the device's caches; model and port find the device.
    if (field.empty() || field.front() == u'_' || qv::EqualsNoCaseAscii(field, u"model") || qv::EqualsNoCaseAscii(field, u"portid")) return;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    qv::ComPtr<IXMLDOMElement> root;
    qv::ComPtr<IXMLDOMNode> e;
    if (!doc || !qv::dom::LoadXml(doc.get(), u"<Device/>") || !(root = qv::dom::DocumentElement(doc.get())) ||
        FAILED(root->QueryInterface(IID_IXMLDOMNode, e.put_void())))
        return;
    const std::u16string name(field);
    // These values let the receiver find the device; those that are empty are left out. For a name
    // changed to "Desk" on port "P1" of model "M1", the element carries model, portid and name,
    // plus printersfolder if the device has it.
    for (const char16_t* key : {u"model", u"portid", u"printersfolder"}) {
        const std::u16string value = Attribute(device, key, 0);
        if (!value.empty()) qv::dom::SetAttribute(e.get(), key, value);
    }
    // Set even when the value is empty, unlike the attributes above, so that clearing a field
    // reaches the other processes as well.
    qv::dom::SetAttribute(e.get(), name, Attribute(device, name.c_str(), 0));
    const std::u16string xml = qv::dom::Xml(e.get());
    QV_LOG(0x2000, "CDSODevices::ShareFieldChange - device element=%S", xml.c_str());
    COPYDATASTRUCT cds{0, static_cast<DWORD>(xml.size() * sizeof(char16_t)), const_cast<char16_t*>(xml.data())};
    BroadCastMsg(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), true);
}

void CDSODevices::OnDeviceUpdateMessage(const COPYDATASTRUCT* data) {
    QV_LOG(0x2010, "CDSODevices::OnDeviceUpdateMessage - Enter");
    // The platform delivers WM_COPYDATA only from the user's own processes; the
    // text is kept here and the posted 0x403 carries no pointer.
    if (data && data->cbData && data->lpData && data->cbData <= kMaxDeviceDocumentBytes && data->cbData % sizeof(char16_t) == 0) {
        updates_.emplace_back(static_cast<const char16_t*>(data->lpData), data->cbData / sizeof(char16_t));
        // Texts and posted messages have to stay paired, because each 0x403 takes one text from
        // the front. If the post fails, the text just added is dropped at once.
        if (!Window() || !PostMessageW(Window(), kMsgDeviceUpdate, 0, 0)) updates_.pop_back();
    }
    QV_LOG(0x2010, "CDSODevices::OnDeviceUpdateMessage - Exit");
}

void CDSODevices::OnDeviceUpdate() {
    QV_LOG(0x2010, "CDSODevices::OnDeviceUpdate - Enter");
    if (!updates_.empty()) {
        // Taken out of the queue before it is parsed and before a handler can run. A message
        // handled in between finds the next text at the front, and a document that cannot be read
        // is not met again.
        const std::u16string text = std::move(updates_.front());
        updates_.pop_front();
        QV_LOG(0x2000, "CDSODevices::OnDeviceUpdate - device element=%S", text.c_str());
        qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
        qv::ComPtr<IXMLDOMElement> root;
        if (!text.empty() && doc && qv::dom::LoadXml(doc.get(), text) && (root = qv::dom::DocumentElement(doc.get()))) {
            qv::ComPtr<IXMLDOMNode> node;
            root->QueryInterface(IID_IXMLDOMNode, node.put_void());
            const std::u16string model = qv::dom::GetAttribute(node.get(), u"model"), port = qv::dom::GetAttribute(node.get(), u"portid");
            for (const auto& d : Devices(0)) {
                if (Attribute(d.get(), u"model") != model || Attribute(d.get(), u"portid") != port) continue;
                qv::ComPtr<IDeviceManager> m;
                // Only an Update that returns S_OK leads to the refresh and the event. Apply keeps
                // the received change from being sent back out to the process it came from.
                if (SUCCEEDED(d->QueryInterface(IID_IDeviceManager, m.put_void())) && m && Apply(m.get(), text) == S_OK) {
                    InvokeDeviceXDMRefresh(d.get());
                    qv::ComPtr<IDispatch> disp;
                    if (SUCCEEDED(d->QueryInterface(IID_IDispatch, disp.put_void())) && disp)
                        Fire(DISPID__IDSODevicesEvents_OnUpdateDevice, u"OnUpdateDevice", disp.get());
                }
                // Only the first device with this model and port is tried, even when its Update
                // fails.
                break;
            }
        }
    }
    QV_LOG(0x2010, "CDSODevices::OnDeviceUpdate - Exit");
}

HRESULT CDSODevices::DoPrinterFolderDiscovery() {
    QV_LOG(0x2010, "CDSODevices::DoPrinterFolderDiscovery Enter");
    HRESULT hr = Run([&]() -> HRESULT {
        // One run at a time. While the thread is not yet joined, even if it has finished and its
        // message is still waiting, a further request returns S_OK and starts nothing.
        if (discovery_.Joinable()) return S_OK;
        auto run = std::make_shared<DiscoveryRun>();
        // Read on the list's own thread before the worker starts, so the worker never has to reach
        // into the list for it.
        run->window = Window();
        try {
            discovery_.Start([run](qv::WorkerThread::Control&) { RunDiscovery(run); });
        } catch (const std::system_error&) {
            QV_LOG(1, "CDSODevices::DoPrinterFolderDiscovery() - error: unable to create PrinterFolderDiscoveryThread thread!!!");
            return E_FAIL;
        }
        // The worker may have posted its message by now, but that message is handled on this
        // thread, so OnPFDiscoveryUpdate cannot look at run_ before it is set.
        run_ = std::move(run);
        QV_LOG(0x2000, "CDSODevices::DoPrinterFolderDiscovery - created discovery thread");
        return S_OK;
    });
    QV_LOG(0x2010, "CDSODevices::DoPrinterFolderDiscovery Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

bool CDSODevices::AnsweredIds(const std::u16string& answer, std::set<std::u16string>& ids) {
    if (answer.empty()) return true;
    // CreateDevice hands back nothing, a bare id or a whole document, and a "<" in the text tells
    // the last two apart.
    if (answer.find(u'<') == std::u16string::npos) {
        ids.insert(answer);
        return true;
    }
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
    // False must stop the caller. An unreadable answer taken for an empty set of ids would have
    // the printers-folder devices deleted.
    if (!doc || !qv::dom::LoadXml(doc.get(), answer)) return false;
    // Compared through the DOM: a device's id never becomes part of an XPath.
    qv::ComPtr<IXMLDOMNodeList> list = qv::dom::SelectNodes(doc.get(), u"//Device");
    for (long i = 0, n = list ? qv::dom::Length(list.get()) : 0; i < n; ++i)
        if (qv::ComPtr<IXMLDOMNode> e = qv::dom::Item(list.get(), i)) ids.insert(qv::dom::GetAttribute(e.get(), u"id"));
    return true;
}

void CDSODevices::OnPFDiscoveryUpdate() {
    QV_LOG(0x2010, "CDSODevices::OnPFDiscoveryUpdate Enter");
    // The worker posts as its last step: it is done or about to be.
    discovery_.Join();
    // Giving up run_ right after the join leaves the list ready for the next
    // DoPrinterFolderDiscovery.
    std::shared_ptr<DiscoveryRun> run = std::move(run_);
    bool answered = false;
    HRESULT code = E_FAIL;
    if (run) {
        std::lock_guard<std::mutex> l(run->lock);
        answered = run->answered;
        code = run->result;
        discoveryResult_ = run->devices;
    }
    if (!answered) {
        // Without an answer nothing is known about the printers folder: nothing changes.
        QV_LOG(1, "CDSODevices::OnPFDiscoveryUpdate - error: printers folder discovery failed, devices kept | hr=0x%X",
                static_cast<unsigned>(code));
    } else {
        qv::Bstr answer;
        // CreateDevice puts an id on elements that updated a device as well as on new ones, and
        // the loop below keeps the devices with these ids. Without any devices in the result the
        // call is skipped and the set stays empty, so no printers-folder device is kept.
        if (!discoveryResult_.empty()) CreateDevice(qv::Bstr(discoveryResult_), answer.put());
        std::set<std::u16string> ids;
        if (AnsweredIds(answer.str(), ids)) {
            bool deleted = false;
            for (const auto& d : Devices(1)) {
                qv::ComPtr<IDeviceManager> m;
                std::u16string folder;
                // Only devices marked printersfolder="true" may be removed here. Those from the
                // archive or from callers without that mark stay, since the discovery says nothing
                // about them.
                if (FAILED(d->QueryInterface(IID_IDeviceManager, m.put_void())) || !m || !AttributeText(d.get(), u"printersfolder", 0, folder) ||
                    !qv::EqualsNoCaseAscii(folder, u"true"))
                    continue;
                const std::u16string id = domfx::IdOf(d.get());
                if (ids.count(id)) continue;
                QV_LOG(0x2000,
                        "CDSODevices::OnPFDiscoveryUpdate - attempting to delete printers folder device no longer reported by Drelm | deviceid=%S",
                        id.c_str());
                // S_OK means that something really went. Only then is the one broadcast after the
                // loop sent.
                if (Delete(id, u"", u"", u"", u"", false, nullptr) == S_OK) deleted = true;
            }
            if (deleted) Broadcast();
        }
    }
    QV_LOG(0x2010, "CDSODevices::OnPFDiscoveryUpdate Exit");
}

}  // namespace

HRESULT CreateDevicesClass(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    qv::ComPtr<IDSODevices> made;
    // Asking for IID_IDSODevices is what makes the cast below right, since the class implements
    // that interface itself; the caller's riid is asked for only at the end.
    HRESULT hr = CDSODevices::CreateInstance(nullptr, IID_IDSODevices, made.put_void());
    if (FAILED(hr)) return hr;
    // Joining the block can fail and so cannot be left to the constructor. On a failure made gives
    // up its reference on return, and the output pointer stays null.
    hr = qv::Guard(kErrors, [&] { return static_cast<CDSODevices*>(made.get())->FinalConstruct(); });
    if (FAILED(hr)) return hr;
    return made->QueryInterface(riid, ppv);
}

}  // namespace ddm
