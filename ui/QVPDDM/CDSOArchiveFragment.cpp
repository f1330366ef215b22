// "ZEZOD.DSOArchiveFragment": the fields of one XML fragment stored as an
// item of an archive; with sync="true" the text lives in the shared data
// block named by the fragment's id, so every process of the user sees a save.
#include <unordered_map>

#include "ActiveScript.h"
#include "Classes.h"
#include "DMSharedMemMgr.h"
#include "DSOProxies.h"
#include "EventSource.h"
#include "OLEDBSimpleProviderImpl.h"
#include "QVPDDM.h"
#include "UserArchive.h"
#include "XmlInterfaces.h"
#include "com/connpoint.h"
#include "common/XMLDomHelpers.h"

namespace ddm {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOArchiveFragment", &IID_IDSOArchiveFragment, 1, {}};
constexpr char16_t kMergeStylesheet[] = u"transforms\\Fragment-MergeForUpdate.xsl";

// Returns 5 when bit 0x400 of the effective log level is set and 1 otherwise. Save and the first
// write-back pass it to SetItem and PrepareMerge passes it to GetItem, so a change here reaches
// both writes and a read.
ULONG ArchiveWriteOptions() { return (LogEffectiveLevel() & 0x400) ? 5 : 1; }

// Thrown by Check and by the merge steps, and caught in Merge, which logs both members and goes on
// with the unmerged element. step is printed as the line number in that log message.
struct MergeFailure {
    HRESULT hr;
    int step;
};
// Accepts S_OK alone. A success code such as S_FALSE, which loadXML returns for text it could not
// parse, becomes E_FAIL, so callers need not look at the VARIANT_BOOL that comes with the call.
void Check(HRESULT hr, int step) {
    if (hr != S_OK) throw MergeFailure{FAILED(hr) ? hr : E_FAIL, step};
}

// Ties together the fields held by the provider base, the stored item reached through loader_
// under itemName_, and the shared block of CDMSharedMemMgr. Parse has to run first: it sets the
// item name, the loader and, with sync, the block. After that Load, Save and Delete go through the
// block while Attached() is true and straight to the loader otherwise. A change in the block
// arrives as kMsgDataChanged and ends in OnDataUpdate, which rebuilds the fields and re-aims the
// proxies that pages hold.
class CDSOArchiveFragment final
    : public qv::ui::EventClass<dso::IOLEDBSimpleProviderImpl, CDSOArchiveFragment, IDSOArchiveFragment, _IDSOArchiveFragmentEvents>,
      public CDMSharedMemMgr {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOArchiveFragment", CLSID_DSOArchiveFragment, kErrors};

    CDSOArchiveFragment() : EventClassImpl(u"DSOArchiveFragment") {
        QV_LOG(0x2014, "CDSOArchiveFragment::FinalConstruct()");
        // Stays true except during FullXml, ToText and a ToXML with eRecurseFragments; each clears
        // it before calling the base and sets it again afterwards.
        childrenWithheld_ = true;
    }

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        QV_LOG(0x2010, "CDSOArchiveFragment::ParseXML Enter");
        HRESULT hr = E_FAIL;
        try {
            // A std::exception from here is logged and leaves hr at its starting E_FAIL, so it
            // does not cross the COM boundary.
            hr = Parse(XML, NamespaceContext, XMLModuleLoader, Param);
        } catch (const std::exception& e) {
            QV_LOG(1, "CDSoArchiveFragment::ParseXML - exception: %s", e.what());
        }
        QV_LOG(0x2010, "CDSOArchiveFragment::ParseXML Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }

    HRESULT get_Modified(VARIANT_BOOL* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = (Attached() ? CDMSharedMemMgr::Modified.get() : localModified_) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_Modified(VARIANT_BOOL v) override {
        if (Attached()) CDMSharedMemMgr::Modified = true;
        else localModified_ = v == VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Load(VARIANT_BOOL Reload) override {
        QV_LOG(0x2010, "CDSOArchiveFragment::Load Enter");
        HRESULT hr = Run([&]() -> HRESULT {
            std::u16string text;
            HRESULT r;
            if (Attached() && !GetItemPath().empty()) {
                r = Refresh(Reload == VARIANT_TRUE) ? S_OK : E_FAIL;
                if (r == S_OK) text = DataText();
            } else {
                qv::Bstr data;
                r = loader_ ? loader_->GetItem(qv::Bstr(itemName_), 1, data.put()) : E_FAIL;
                text = data.str();
            }
            // A failed read keeps the fields, because OnDataUpdate is what clears them. It gets a
            // pointer and not null, so it parses exactly the text read here and does not go back
            // to the block.
            if (SUCCEEDED(r)) OnDataUpdate(&text);
            return r;
        });
        QV_LOG(0x2010, "CDSOArchiveFragment::Load Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT Save(VARIANT_BOOL Commit) override {
        QV_LOG(0x2010, "CDSOArchiveFragment::Save Enter");
        HRESULT hr = Run([&]() -> HRESULT {
            std::u16string text;
            if (!FullXml(text)) return E_FAIL;  // a failed serialisation writes nothing
            // The size is in bytes, so the count of UTF-16 units is doubled: a text of 300 units
            // is passed as 600.
            if (Attached()) return SetData(text.data(), static_cast<uint32_t>(text.size() * 2), Commit == VARIANT_TRUE) ? S_OK : E_FAIL;
            if (!localModified_ && Commit != VARIANT_TRUE) return E_FAIL;
            HRESULT r = loader_ ? loader_->SetItem(qv::Bstr(itemName_), qv::Bstr(text), ArchiveWriteOptions()) : E_FAIL;
            // Only a successful write clears the mark. After a failure it is set, even for a
            // forced save of an unmodified fragment, so a later Save without Commit tries again.
            localModified_ = FAILED(r);
            return r;
        });
        QV_LOG(0x2010, "CDSOArchiveFragment::Save Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT Delete() override {
        QV_LOG(0x2010, "CDSOArchiveFragment::Delete Enter");
        HRESULT hr = Run([&]() -> HRESULT {
            if (!Attached()) return loader_ ? loader_->SetItem(qv::Bstr(itemName_), nullptr, 0) : E_FAIL;
            // The block's commit never writes empty data: the removal is asked for here.
            if (!SetData(nullptr, 0, false)) return E_FAIL;
            HRESULT r = loader_ ? loader_->SetItem(qv::Bstr(itemName_), nullptr, 0) : E_FAIL;
            // The block's mark is cleared only after the loader has reported success and only
            // under the lock. If just the lock cannot be taken, the mark stays and Delete still
            // returns the loader's result.
            if (SUCCEEDED(r) && Lock()) {
                ClearModified();
                Unlock(false);
            }
            return r;
        });
        QV_LOG(0x2010, "CDSOArchiveFragment::Delete Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    // The data member the template resolves for a qualifier.
    auto Member() {
        // The call names the base class because a plain virtual call would reach the override
        // below, which hands this same lambda to proxies_ again.
        return [this](BSTR q, IUnknown** out) { return IOLEDBSimpleProviderImpl::msDataSourceObject(q, out); };
    }
    HRESULT msDataSourceObject(BSTR qualifier, IUnknown** ppUnk) override {
        return proxies_.DataSourceObject(qualifier, static_cast<IDSOArchiveFragment*>(this), Member(), ppUnk);
    }
    HRESULT ToXML(ULONG Options, BSTR* XMLResult) override {
        if (Options & eRecurseFragments) childrenWithheld_ = false;
        HRESULT hr = IOLEDBSimpleProviderImpl::ToXML(Options, XMLResult);
        childrenWithheld_ = true;
        return hr;
    }
    HRESULT ToText(ULONG Options, BSTR* TextResult) override {
        childrenWithheld_ = false;
        HRESULT hr = IOLEDBSimpleProviderImpl::ToText(Options, TextResult);
        childrenWithheld_ = true;
        return hr;
    }
    HRESULT RemoveAll() override {
        QV_LOG(0x2010, "CDSOArchiveFragment::RemoveAll Enter");
        // Only a fragment with neither document nor parent settles its storage here: an attached
        // one destroys its shared window, an unattached one with changes is saved. The save must
        // come before the base's RemoveAll, since FullXml serialises what that call is there to
        // remove.
        if (!document_ && !parent_) {
            if (Attached()) DestroySharedWindow();
            else if (localModified_) Save(VARIANT_TRUE);
        }
        HRESULT hr = IOLEDBSimpleProviderImpl::RemoveAll();
        QV_LOG(0x2010, "CDSOArchiveFragment::RemoveAll Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
        if (msg == kMsgDataChanged) {
            // A posted message never brings a pointer: the text is read from the block.
            OnDataUpdate(nullptr);
            result = 0;
            return true;
        }
        return CDMSharedMemMgr::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
    }
    // The item through this object's own loader (its token never in a path).
    HRESULT ItemStore(qv::ComPtr<IDOMFXProtocolHandler>& store, qv::Bstr& id) override {
        if (!loader_) return E_FAIL;
        store = qv::ComPtr<IDOMFXProtocolHandler>(static_cast<IDOMFXProtocolHandler*>(loader_.get()));
        id = qv::Bstr(itemName_);
        return S_OK;
    }

private:
    ~CDSOArchiveFragment() override {
        QV_LOG(0x2014, "CDSOArchiveFragment::FinalRelease()");
        // The window delivers its messages to this object, so it is destroyed here whether or not
        // RemoveAll came first.
        DestroySharedWindow();
    }
    // Works in a fixed order: element, attributes, loader, item name, stored text, merge, fields,
    // registration, write-back. The stored text is looked for in the block or the fragment's own
    // loader and, if that gives nothing, in the document's loader. Each step needs the ones before
    // it; the item name, for instance, needs attrs_ and id_, and the block is named by the id.
    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader, VARIANT& Param) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> element;
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (!doc) QV_LOG(1, "CDSOArchiveFragment::ParseXML - error: unable to create xml dom object!!!");
            else if (!qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal)))
                QV_LOG(1, "CDSOArchiveFragment::ParseXML - error: dom load xml failed!!!");
            else if (auto root = qv::dom::DocumentElement(doc.get()))
                root->QueryInterface(IID_IXMLDOMNode, element.put_void());
        } else if (IUnknown* p = domfx::ObjectIn(XML)) {
            p->QueryInterface(IID_IXMLDOMNode, element.put_void());
        }
        if (!dso::ReadElementAttributes(element.get(), "CDSOArchiveFragment", attrs_)) return E_FAIL;
        put_Namespace(NamespaceContext);
        TakeModuleLoader(XMLModuleLoader);
        type_ = qv::Bstr(qv::dom::NodeName(element.get()));
        id_ = qv::Bstr(Attr(u"id"));
        ComposeItemName();
        if (id_.view().empty()) id_ = qv::Bstr(itemName_);

        std::u16string stored;
        bool found = false;
        if (qv::EqualsNoCaseAscii(Attr(u"sync"), u"true")) {
            qv::Bstr full;
            if (loader_) loader_->get_FullPath(full.put());
            // The block's name is id_, which is why the fallback to itemName_ is settled above.
            // The path is the loader's full path, a backslash and the item name.
            InitSharedMemMgr(id_.view(), full.str() + u"\\" + itemName_, 0);
            Refresh(false);
            stored = DataText();
        } else {
            CDMSharedMemMgr::ItemPath = itemName_;
            qv::Bstr data;
            if (loader_) loader_->GetItem(qv::Bstr(itemName_), 1, data.put());
            stored = data.str();
        }
        // Records only what the fragment's own store held. It is set before the document's loader
        // is tried, so a text found there is used for the fields and still written to this
        // fragment's store below.
        found = !stored.empty();
        if (!found && document_) {
            qv::ComPtr<IDOMFXModuleLoader> other;
            document_->get_ModuleLoader(other.put());
            qv::Bstr data;
            if (other) other->GetItem(qv::Bstr(itemName_), 1, data.put());
            stored = data.str();
        }
        if (!stored.empty()) element = Merge(element, doc, stored);
        if (!element) return E_FAIL;
        HRESULT hr = ParseFields(element.get(), Param, XMLModuleLoader);
        if (FAILED(hr)) return hr;
        // Registration follows ParseFields, so a fragment whose fields failed is not entered. The
        // map is optional: a Param without one just leaves the fragment unregistered.
        if (!id_.view().empty())
            if (IUnknown* p = domfx::ObjectIn(Param)) {
                qv::ComPtr<IDOMFXObjectMap> map;
                p->QueryInterface(IID_IDOMFXObjectMap, map.put_void());
                if (map) map->Add(id_.get(), qv::Variant::Unknown(static_cast<IDSOArchiveFragment*>(this)).v);
            }
        // hr keeps the result of ParseFields, so a write-back that fails does not fail the parse.
        if (!found) {
            std::u16string text;
            if (FullXml(text)) {
                if (Attached()) SetData(text.data(), static_cast<uint32_t>(text.size() * 2), true);
                else if (loader_) loader_->SetItem(qv::Bstr(itemName_), qv::Bstr(text), ArchiveWriteOptions());
            }
        }
        return hr;
    }

    std::u16string Attr(const std::u16string& name) const {
        auto it = attrs_.find(name);
        return it == attrs_.end() ? std::u16string() : it->second;
    }
    // A resource attribute replaces prefix and id altogether; rsrcpostfix and subpath are added in
    // either case. Without a parent, rsrcprefix "p_", id "a1", rsrcpostfix ".xml" and subpath
    // "users" give "users\p_a1.xml"; with resource "main" as well the result is "users\main.xml".
    void ComposeItemName() {
        std::u16string name = Attr(u"rsrcprefix");
        const std::u16string resource = Attr(u"resource");
        if (!resource.empty()) {
            name = resource;
        } else if (!parent_) {
            name += id_.str();
        } else {
            // With a parent, the id comes from the nearest ancestor that has one and not from this
            // element. If no ancestor has an id, nothing is added.
            qv::ComPtr<IDOMFXObject> p(parent_);
            while (p) {
                std::u16string pid = domfx::IdOf(p.get());
                if (!pid.empty()) {
                    name += pid;
                    break;
                }
                qv::ComPtr<IDOMFXObject> up;
                p->get_Parent(up.put());
                p = up;
            }
        }
        name += Attr(u"rsrcpostfix");
        const std::u16string sub = Attr(u"subpath");
        if (!sub.empty()) name = sub + u"\\" + name;
        itemName_ = name;
    }

    // The fragment with children, as Save and the first write-back store it.
    bool FullXml(std::u16string& text) {
        childrenWithheld_ = false;
        qv::Bstr xml;
        HRESULT hr = IOLEDBSimpleProviderImpl::ToXML(eRecurse, xml.put());
        childrenWithheld_ = true;
        text = xml.str();
        // An empty text counts as a failure even when the call succeeded, so neither Save nor the
        // write-back replaces a stored item with nothing.
        return SUCCEEDED(hr) && !text.empty();
    }

    // The stored text brought up to the element through the merge stylesheet.
    qv::ComPtr<IXMLDOMNode> Merge(qv::ComPtr<IXMLDOMNode> element, qv::ComPtr<IXMLDOMDocument2>& doc, const std::u16string& stored) {
        if (!doc) doc = qv::dom::CreateDocument();
        auto load = [&](const std::u16string& text) -> qv::ComPtr<IXMLDOMNode> {
            qv::ComPtr<IXMLDOMNode> n;
            if (doc && qv::dom::LoadXml(doc.get(), text))
                if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, n.put_void());
            if (!n) QV_LOG(1, "CDSOArchiveFragment::ParseXML - error: dom load xml failed on archive fragment!!!");
            return n;
        };
        // An element without children has nothing to merge, so the stored text is taken as it
        // stands and the stylesheet is not loaded.
        if (!qv::dom::HasChildNodes(element.get())) return load(stored);
        // A MergeFailure or std::exception thrown from here on is logged and the unmerged element
        // is returned, so a missing stylesheet does not cost the page its fragment. If the stored
        // text came from the fragment's own store, Parse writes nothing back either, and the item
        // survives for the next try.
        try {
            PrepareMerge();
            qv::Bstr base;
            Check(element->get_xml(base.put()), 255);
            std::u16string input = u"<?xml version='1.0' encoding='UTF-8'?><UpgradeAlerts><Base>" + base.str() + u"</Base><Current>" + stored +
                                   u"</Current></UpgradeAlerts>";
            qv::ComPtr<IXMLDOMDocument2> in = qv::dom::CreateDocument();
            if (!in) throw MergeFailure{E_FAIL, 263};
            VARIANT_BOOL ok = VARIANT_FALSE;
            Check(in->loadXML(qv::Bstr(input), &ok), 267);
            qv::ComPtr<IXSLProcessor> proc;
            Check(template_->createProcessor(proc.put()), 278);
            Check(proc->put_input(qv::Variant::Unknown(in.get()).v), 281);
            VARIANT_BOOL done = VARIANT_FALSE;
            Check(proc->transform(&done), 284);
            qv::Variant out;
            Check(proc->get_output(out.put()), 287);
            if (out.v.vt != VT_BSTR) {
                QV_LOG(1, "CDSOArchiveFragment::ParseXML - error: non-BSTR output from xml processor");
                return element;
            }
            return load(std::u16string(qv::View(out.v.bstrVal)));
        } catch (const MergeFailure& f) {
            QV_LOG(1, "%s - *Error* (%#8x) in %s at line %d", "CDSOArchiveFragment::ParseXML", static_cast<unsigned>(f.hr),
                    ".\\DSOArchiveFragment", f.step);
        } catch (const std::exception& e) {
            QV_LOG(1, "%s - *Exception* '%s', mapping to %#08x", "CDSOArchiveFragment::ParseXML", e.what(), 0x80004005u);
        }
        return element;
    }
    void PrepareMerge() {
        if (template_) return;
        qv::ComPtr<IXMLDOMDocument2> sheet = qv::dom::CreateDocument();
        if (!sheet) throw MergeFailure{E_FAIL, 217};
        Check(sheet->put_async(VARIANT_FALSE), 220);
        // Handler, root path and token for the stylesheet's archive are set on a clone, because
        // loader_ still has to serve the fragment's own item.
        qv::ComPtr<IDOMFXModuleLoader> clone;
        Check(loader_ ? loader_->Clone(clone.put()) : E_FAIL, 231);
        clone->put_ProtocolHandler(nullptr);
        clone->put_RootPath(qv::Bstr(Attr(u"archive")));
        clone->put_AccessToken(qv::Bstr(MergeArchiveToken()), VARIANT_FALSE);
        qv::Bstr text;
        Check(clone->GetItem(qv::Bstr(kMergeStylesheet), ArchiveWriteOptions(), text.put()), 231);
        VARIANT_BOOL ok = VARIANT_FALSE;
        Check(sheet->loadXML(text.get(), &ok), 235);
        qv::ComPtr<IXSLTemplate> t;
        Check(CoCreateInstance(CLSID_XSLTemplate40, nullptr, CLSCTX_ALL, IID_IXSLTemplate, t.put_void()), 238);
        template_ = t;
        sheetDoc_ = sheet;
        Check(template_->putref_stylesheet(sheet.get()), 241);
    }

    // Reloads the fields from text (or, without one, from the block).
    void OnDataUpdate(const std::u16string* text) {
        QV_LOG(0x2010, "CCDSOArchiveFragment::OnDataUpdate Enter");
        if (!text && !GetDataPtr()) {
            QV_LOG(2, "CCDSOArchiveFragment::OnDataUpdate - warning: no data specified - emptying data.");
            // The qualified call matters: this class's own RemoveAll could save the fragment or
            // destroy its shared window, which a reload must not do.
            DOMFXObjectImpl::RemoveAll();
            FinalizeUpdate();
            QV_LOG(0x2010, "CCDSOArchiveFragment::OnDataUpdate Exit");
            return;
        }
        qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
        qv::ComPtr<IXMLDOMNode> element;
        if (!doc) {
            QV_LOG(1, "CCDSOArchiveFragment::OnDataUpdate - error: unable to create xml dom object!!!");
        } else {
            QV_LOG(0x2000, "CDSOArchiveFragment::OnDataUpdate - Reloading Data.");
            const std::u16string data = text ? *text : DataText();
            if (qv::dom::LoadXml(doc.get(), data)) {
                if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, element.put_void());
            } else {
                QV_LOG(1, "CCDSOArchiveFragment::OnDataUpdate - error: invalid xml!!!");
            }
        }
        if (element) {
            fields_.clear();
            DOMFXObjectImpl::RemoveAll();
            notify_ = false;
            qv::Variant none;
            ParseFields(element.get(), none.v, none.v);
        } else {
            DOMFXObjectImpl::RemoveAll();
        }
        FinalizeUpdate();
        QV_LOG(0x2010, "CCDSOArchiveFragment::OnDataUpdate Exit");
    }
    void FinalizeUpdate() {
        QV_LOG(0x2010, "CCDSOArchiveFragment::FinalizeUpdate Enter");
        // The proxies are re-aimed before the bindings are reloaded, so pages that read again
        // through a proxy reach the rebuilt data.
        proxies_.Reaim(Member());
        ReloadBindings("CCDSOArchiveFragment", "FinalizeUpdate");
        QV_LOG(0x2010, "CCDSOArchiveFragment::FinalizeUpdate Exit");
    }

    std::unordered_map<std::u16string, std::u16string> attrs_;
    std::u16string itemName_;
    bool localModified_ = false;
    ProxyTable proxies_;
    qv::ComPtr<IXSLTemplate> template_;
    qv::ComPtr<IXMLDOMDocument2> sheetDoc_;
};

}  // namespace

HRESULT CreateArchiveFragmentClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDSOArchiveFragment::CreateInstance(outer, riid, ppv);
}

}  // namespace ddm
