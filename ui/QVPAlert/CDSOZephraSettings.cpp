// "ZEZOD.DSOZephraSettings": the automated-support settings. Every process
// of the user that loads them reads them; only the tray process (the owner
// of the tray window "QVPU:ttmicon") changes them and publishes a save to
// the others through the shared data block named by the settings' id.
#include <unistd.h>


#include "ActiveScript.h"
#include "AlertClasses.h"
#include "AlertDataSource.h"
#include "CommonUse.h"
#include "DMSharedMemMgr.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
#include "QVPAlert.h"
#include "QVPDDM.h"
#include "com/connpoint.h"
#include "common/XMLDomHelpers.h"
#include "ui/ui.h"

namespace alert {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOZephraSettings", &IID_IDSOZephraSettings, 1, {}};
constexpr char kSource[] = "DSOZephraSettings";
constexpr char16_t kEvent[] = u"OnZephraSettingsChange";

// Whether this process is the tray: the one that owns the tray window. The
// platform lets only the user's own processes reach a window, so the owner
// is the user's tray; what a document says about itself decides nothing.
bool InTrayProcess() {
    // With no such window tray is null and the answer is false, so while no tray runs SetAttribute
    // and DoSave refuse in every process. The lookup is made afresh at each call, because the tray
    // may start or end during this object's life.
    HWND tray = FindWindowW(u"QVPU:ttmicon", nullptr);
    DWORD pid = 0;
    return tray && GetWindowThreadProcessId(tray, &pid) && pid == static_cast<DWORD>(getpid());
}

// One settings element, kept in step between processes. Parse fills type_, id_ and the fields and
// sets up the shared block under the id. SetAttribute changes a field and marks the parent
// fragment modified; DoSave stores that fragment, raises the event here and then writes the
// element into the block. In a receiving process the window message leads to OnDataUpdate, which
// rebuilds the fields and raises the same event there.
class CDSOZephraSettings final
    : public qv::ui::ScriptEventsImpl<
          qv::ui::EventClass<AlertDataSource, CDSOZephraSettings, IDSOZephraSettings, _IDSOZephraSettingsEvents>>,
      public ddm::CDMSharedMemMgr {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOZephraSettings", CLSID_DSOZephraSettings, kErrors};

    CDSOZephraSettings() : ScriptEventsImpl(u"DSOZephraSettings") {}

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        static const char kName[] = "CDSOZephraSettings::ParseXML";
        // The inner RunIn turns a failure of Parse into hr, so control comes back here and the
        // element's line is logged on failure too. Parse sets type_ and id_, which is why the line
        // can't be written earlier.
        return Run(kName, [&] {
            // The element's line comes after a failure's own.
            HRESULT hr = qv::ui::RunIn(qv::ui::kMapping, kName, [&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
            QV_LOG(0x4000, "CDSOZephraSettings::ParseXML | %S | %S", Txt(type_), Txt(id_));
            return hr;
        });
    }

    HRESULT SetAttribute(BSTR Attribute, VARIANT newVal) override {
        static const char kName[] = "CDSOZephraSettings::SetAttribute";
        return Run(kName, [&] {
            HRESULT hr = S_OK;
            if (!InTrayProcess()) {
                QV_LOG(1, "%s - *error* Changing ZephraSettings only allowed via the Task Tray process", kName);
                hr = E_ACCESSDENIED;
                LogError(kName, hr, kSource, __LINE__);
            } else if ((hr = AlertDataSource::SetAttribute(Attribute, newVal)) != S_OK) {
                // Anything but S_OK from the base ends here, S_FALSE included: the fragment is
                // then not marked modified and the caller gets the base's code.
                LogError(kName, hr, kSource, __LINE__);
            } else {
                // Only the mark is needed, so no fragment is asked for. Nothing is stored or
                // published until DoSave runs.
                hr = MarkFragment(kName, nullptr);
            }
            return hr;
        });
    }

    HRESULT DoSave() override {
        static const char kName[] = "CDSOZephraSettings::DoSave";
        return Run(kName, [&] {
            HRESULT hr = S_OK;
            qv::ComPtr<IDSOArchiveFragment> fragment;
            const bool tray = InTrayProcess();
            if (!tray) {
                // Storing is writing: a page process keeps to reading.
                QV_LOG(1, "%s - *error* Changing ZephraSettings only allowed via the Task Tray process", kName);
                hr = E_ACCESSDENIED;
                LogError(kName, hr, kSource, __LINE__);
            } else if ((hr = MarkFragment(kName, &fragment)) == S_OK && (hr = fragment->Save(VARIANT_TRUE)) != S_OK) {
                // Save may report a success code other than S_OK. That becomes E_FAIL, so callers
                // testing with FAILED notice it and the event and publication below are skipped. A
                // failing MarkFragment has logged itself and never reaches this branch.
                if (SUCCEEDED(hr)) hr = E_FAIL;
                LogError(kName, hr, kSource, __LINE__);
            }
            if (hr == S_OK) {
                // The event's result is only logged; a failing handler does not stop the
                // publication.
                HRESULT fired = Fire();
                QV_LOG(0x2000, "%s - Fire_OnZephraSettingsChange from %s, result %#08x", kName, qv::ToUtf8(id_.view()).c_str(),
                        static_cast<unsigned>(fired));
                // Publish decides the final result. A failure returned from here therefore does
                // not mean that nothing was stored: the fragment is already saved and the local
                // event raised.
                hr = Publish(kName);
            }
            return hr;
        });
    }


protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
        // The message counts as consumed only when OnDataUpdate took the data over; a rejected
        // publication goes on to the base like other messages.
        if (msg == ddm::kMsgDataChanged && OnDataUpdate()) {
            result = 0;
            return true;
        }
        return CDMSharedMemMgr::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
    }
    // The block carries no archive item of its own: the fragment stores it.
    HRESULT ItemStore(qv::ComPtr<IDOMFXProtocolHandler>&, qv::Bstr&) override { return E_FAIL; }

private:
    // The window goes in the destructor's body, while the members still exist, since a message
    // arriving through ProcessWindowMessage would use them.
    ~CDSOZephraSettings() override { DestroySharedWindow(); }

    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader, VARIANT& Param) {
        static const char kName[] = "CDSOZephraSettings::ParseXML";
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> element;
        // The element comes either as XML text, loaded into a document of its own, or as an object
        // already in a document. Both branches leave element null on failure, so the single check
        // below covers a malformed text, a missing root and an object that is no node.
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (doc) {
                doc->put_validateOnParse(VARIANT_FALSE);
                if (qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal)))
                    if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, element.put_void());
            }
        } else if (IUnknown* p = domfx::ObjectIn(XML)) {
            p->QueryInterface(IID_IXMLDOMNode, element.put_void());
        }
        if (!element) return E_FAIL;
        const auto attrs = TakeElement(element.get(), NamespaceContext, XMLModuleLoader);
        // Kept for more than the log: OnDataUpdate accepts a publication only if its root element
        // has this name.
        type_ = qv::Bstr(qv::dom::NodeName(element.get()));
        auto id = attrs.find(u"id");
        if (id != attrs.end()) id_ = qv::Bstr(id->second);
        else QV_LOG(1, "%s - id not found in XML", kName);
        AddToIdMap(Param);
        if (auto on = attrs.find(u"onzephrasettingschange"); on != attrs.end()) ConnectScriptEvent(u"OnZephraSettingsChange", on->second);
        // A failure is held back until the end, so the block is set up even when the fields could
        // not be read.
        HRESULT hr = ParseFields(element.get(), Param, XMLModuleLoader);
        if (!sharedReady_) {
            if (!id_.view().empty()) InitSharedMemMgr(id_.view(), u"", 1000);
            sharedReady_ = true;
        }
        return hr;
    }

    // The parent fragment marked modified (and handed out when asked for).
    HRESULT MarkFragment(const char* name, qv::ComPtr<IDSOArchiveFragment>* out) {
        // Without a parent the result is E_NOINTERFACE, as for a parent that is no archive
        // fragment. A success that yields no pointer is treated the same way, so put_Modified is
        // not called on null.
        qv::ComPtr<IDSOArchiveFragment> fragment;
        HRESULT hr = parent_ ? parent_->QueryInterface(IID_IDSOArchiveFragment, fragment.put_void()) : E_NOINTERFACE;
        if (SUCCEEDED(hr) && !fragment) hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = fragment->put_Modified(VARIANT_TRUE);
        if (FAILED(hr)) {
            LogError(name, hr, kSource, __LINE__);
            return hr;
        }
        if (out) *out = fragment;
        // Exactly S_OK, even if put_Modified gave another success code, because DoSave compares
        // with S_OK before it saves. The out pointer is written only on this path.
        return S_OK;
    }

    // The settings' element into the block, which tells the other processes.
    HRESULT Publish(const char* name) {
        qv::Bstr xml;
        HRESULT hr = AlertDataSource::ToXML(1, xml.put());
        if (FAILED(hr)) {
            LogError(name, hr, kSource, __LINE__);
            return hr;
        }
        // The size is in bytes, two for each UTF-16 unit: a text of 40 units is sent as 80 bytes.
        // If the block is not attached, SetData is skipped and sent is false.
        const bool sent = Attached() && SetData(xml.get(), SysStringLen(xml.get()) * 2, false);
        QV_LOG(0x2000, "%s - broadcast data from %s %s", name, qv::ToUtf8(id_.view()).c_str(), sent ? "successful" : "failed");
        // A publication the other processes never got is no success.
        return sent ? S_OK : E_FAIL;
    }

    // Shared by DoSave and OnDataUpdate, so scripts see the same event in the saving process and
    // in those that receive the data.
    HRESULT Fire() { return FireWithSelf(events_, handlers_, 1, kEvent); }

    // A publication: the block's bytes, when they are a settings element of
    // this type, replace the fields; anything else leaves them as they are.
    bool OnDataUpdate() {
        static const char kName[] = "CDSOZephraSettings::OnDataUpdate";
        QV_LOG(0x2000, "%s - receiving data from %S", kName, Txt(id_));
        bool handled = false;
        // RunIn's result is dropped; the outcome travels in handled, which becomes true only at
        // the end. Each early return, and a failure thrown on the way, thus reports the message as
        // not handled.
        qv::ui::RunIn(qv::ui::kMapping, kName, [&] {
            qv::ComPtr<IXMLDOMNode> element;
            {
                // A failed Lock returns before the Unlocker exists, so Unlock is not called for a
                // lock that was never taken.
                if (!Lock()) {
                    LogError(kName, E_FAIL, kSource, __LINE__);
                    return;
                }
                // Releases the lock on each way out of this block, early returns included. The
                // block closes before the fields change, so ParseFields and the script handlers
                // run without holding the lock.
                struct Unlocker {
                    CDSOZephraSettings* self;
                    ~Unlocker() { self->Unlock(false); }
                } unlock{this};
                const std::u16string text = DataText();
                // UTF-16 text takes an even number of bytes; a size of 81 would end in half a
                // character, so the data is refused before parsing.
                if (text.empty() || GetDataSize() % 2 != 0) {
                    LogError(kName, E_FAIL, kSource, __LINE__);
                    return;
                }
                qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
                if (!doc || !qv::dom::LoadXml(doc.get(), text)) {
                    LogError(kName, E_FAIL, kSource, __LINE__);
                    return;
                }
                if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, element.put_void());
                if (!element || qv::dom::NodeName(element.get()) != type_.view()) {
                    LogError(kName, E_FAIL, kSource, __LINE__);
                    return;
                }
            }
            // The checks on the block's data lie above; from here the old fields are given up. The
            // parsed nodes are held by element, so the block is no longer read.
            fields_.clear();
            DOMFXObjectImpl::RemoveAll();
            notify_ = false;
            qv::Variant none;
            // Only the fields are read again. TakeElement is not called, so id_ and type_ stay as
            // Parse set them. The empty variant stands in for the parameter and the module loader,
            // which a publication does not bring.
            HRESULT hr = ParseFields(element.get(), none.v, none.v);
            RefreshBindings();
            if (hr == S_OK) {
                HRESULT fired = Fire();
                QV_LOG(0x2000, "%s - Fire_OnZephraSettingsChange from %s, result %#08x", kName, qv::ToUtf8(id_.view()).c_str(),
                        static_cast<unsigned>(fired));
                handled = true;
            } else {
                LogError(kName, hr, kSource, __LINE__);
            }
        });
        return handled;
    }

    // Set by the first Parse that finds an element, with or without an id. The block is set up at
    // most once per object, and a later ParseXML does not attach it under another id.
    bool sharedReady_ = false;
};

}  // namespace

HRESULT CreateZephraSettingsClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDSOZephraSettings::CreateInstance(outer, riid, ppv);
}

}  // namespace alert
