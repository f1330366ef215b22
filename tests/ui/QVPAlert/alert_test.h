// What the alert client's data-source tests share: calls by name as a page
// makes them, the bound row as the binding reads it, and a DOMFX document
// loaded over a secured archive in a private folder.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "IArchives.h"
#include "QVPDOMFX.h"
#include "SimpleProvider.h"
#include "bound_row.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "secured_archive.h"
#include "text.h"
#include "variant_args.h"

namespace alert::test {

using qv::test::W;

inline const char16_t kToken[] = u"{5C3B9E21-7D4F-4B86-A1E0-93F2C7D8B614}";

// The module map of a tray page over a device's local alert queue.
inline const std::u16string kQueueModules =
    u"<Modules>"
    u"<Module id='Tray' progid='QvDOMFX.FixtureDataSource'/>"
    u"<Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
    u"<Module id='Fragment' progid='ZEZOD.DSOArchiveFragment'/>"
    u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>"
    u"<Module id='LocalAlertQueue' progid='ZEZOD.DSOLocalAlertQueue'/>"
    u"<Module id='Alert' progid='ZEZOD.DSOXMLElement'/>"
    u"</Modules>";

inline std::shared_ptr<qv::Variant> Call(IUnknown* o, const char16_t* name, WORD flags, std::vector<VARIANT> args = {},
                                         HRESULT* hr = nullptr) {
    qv::ComPtr<IDispatch> d;
    o->QueryInterface(IID_IDispatch, d.put_void());
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT r = d ? d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id) : E_NOINTERFACE;
    auto result = std::make_shared<qv::Variant>();
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    const bool isPut = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS p{reversed.data(), isPut ? &put : nullptr, static_cast<UINT>(reversed.size()), isPut ? 1u : 0u};
    if (SUCCEEDED(r)) r = d->Invoke(id, IID_NULL, 0, flags, &p, result->put(), nullptr, nullptr);
    for (auto& a : args) VariantClear(&a);
    if (hr) *hr = r;
    else EXPECT_EQ(S_OK, r) << qv::test::U8(name);
    return result;
}
inline VARIANT Text(const char16_t* s) { return qv::test::TextArg(s); }
inline VARIANT Long(LONG l) { return qv::test::LongArg(l); }
inline std::string TextOf(const qv::Variant& v) { return v.v.vt == VT_BSTR ? qv::test::U8(v.v.bstrVal) : "<not text>"; }

using qv::test::Row;

// A loader on the secured archive, its token given apart from the path.
inline qv::ComPtr<IDOMFXModuleLoader> Loader(const std::string& archive) {
    return qv::test::SecuredLoader(archive, kToken);
}

// A tray document over the archive: the device entry, its fragment and
// what the fragment holds, made by the module map.
inline HRESULT LoadTray(qv::ComPtr<IDOMFXDocument>& doc, const std::string& archive, const std::u16string& xml,
                        const std::u16string& modules) {
    doc = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void());
    if (FAILED(hr) || !doc) return FAILED(hr) ? hr : E_FAIL;
    doc->put_ModuleLoader(Loader(archive).get());
    doc->put_ModuleMappings(qv::Bstr(u"<Modules>"
                                     u"<Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>"
                                     u"<Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
                                     u"<Module id='Fragment' progid='ZEZOD.DSOArchiveFragment'/>" +
                                     modules + u"</Modules>"));
    return doc->Load(qv::Bstr(xml));
}
// A page document over the archive whose objects the module map makes, with
// its id references resolved.
inline HRESULT LoadResolvedPage(qv::ComPtr<IDOMFXDocument>& doc, const std::string& archive, const std::u16string& modules,
                                const std::u16string& xml) {
    doc = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc.put_void());
    if (FAILED(hr) || !doc) return FAILED(hr) ? hr : E_FAIL;
    doc->put_Properties(eResolveIdRefs);
    doc->put_ModuleLoader(Loader(archive).get());
    doc->put_ModuleMappings(qv::Bstr(modules));
    return doc->Load(qv::Bstr(xml));
}
inline qv::ComPtr<IDOMFXObject> ObjectById(IDOMFXDocument* doc, const char16_t* id) {
    qv::ComPtr<IDOMFXObject> self, found;
    if (doc) doc->QueryInterface(IID_IDOMFXObject, self.put_void());
    if (self) self->GetObjectById(qv::Bstr(id), nullptr, VARIANT_FALSE, found.put());
    return found;
}
inline void Unload(qv::ComPtr<IDOMFXDocument>& doc) {
    qv::ComPtr<IDOMFXObject> top;
    if (doc) doc->get_DocumentObject(top.put());
    if (top) top->RemoveAll();
    doc = nullptr;
}

class ArchiveTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        dir_ = MakeDir("store");
    }
    void TearDown() override {
        doc_ = nullptr;
        ComTest::TearDown();
    }
    std::string Archive(const std::string& name, const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
        return qv::test::SecuredArchive(dir_ + "/" + name, kToken, entries);
    }
    static std::u16string Item(const std::string& archive, const char16_t* id, HRESULT* hr = nullptr) {
        return qv::test::SecuredItem(archive, kToken, id, hr);
    }
    HRESULT Load(const std::string& archive, const std::u16string& xml, const std::u16string& modules) {
        return LoadTray(doc_, archive, xml, modules);
    }
    // A page over a device's local alert queue (kQueueModules).
    HRESULT LoadLocalQueuePage(const std::string& archive, const std::u16string& xml) {
        return LoadResolvedPage(doc_, archive, kQueueModules, xml);
    }
    qv::ComPtr<IDOMFXObject> ById(const char16_t* id) { return ObjectById(doc_.get(), id); }
    std::string dir_;
    qv::ComPtr<IDOMFXDocument> doc_;
};

// The script host of a loaded page, where the handlers its elements name run.
inline qv::ComPtr<IScriptHost> PageScriptHost(IDOMFXDocument* doc) {
    qv::ComPtr<IDOMFXObject> self;
    qv::ComPtr<IDOMFXModuleLoader> loader;
    qv::ComPtr<IScriptHost> host;
    if (doc) doc->QueryInterface(IID_IDOMFXObject, self.put_void());
    if (self) self->get_ModuleLoader(loader.put());
    if (loader) loader->get_ScriptHost(host.put());
    return host;
}
// A global expression of the page's script as text ("(?)" when it fails).
inline std::string PageScriptValue(IDOMFXDocument* doc, const std::u16string& expr) {
    auto host = PageScriptHost(doc);
    qv::Variant r;
    if (!host || FAILED(host->EvaluateScript(qv::Bstr(u"String(" + expr + u")"), qv::Bstr(u""), qv::Bstr(u""), r.put())) ||
        r.v.vt != VT_BSTR)
        return "(?)";
    return qv::test::U8(r.v.bstrVal);
}

}  // namespace alert::test
