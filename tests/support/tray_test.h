// What the tray classes' tests share: a DOMFX document loaded through the
// real module loader over a private folder, its module map naming the
// tray's classes, and icon files written there.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVPDOMFX.h"
#include "QVPXDH.h"
#include "QVPTray.h"
#include "ScriptHost.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "comtest.h"
#include "proc/proc.h"
#include "registry/registry.h"
#include "qvtest.h"
#include "text.h"

namespace tray::test {

using qv::test::U8;
using qv::test::W;

inline const std::u16string kTrayModules =
    u"<Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>"
    u"<Module id='Image' progid='ZEZOD.TTMImage'/>"
    u"<Module id='Menu' progid='ZEZOD.TTMMenu'/>"
    u"<Module id='MenuItem' progid='ZEZOD.TTMMenuItem'/>"
    u"<Module id='Broken' progid='ZEZOD.NoSuchTrayClass'/>"
    u"<Module id='TaskTrayModule' progid='ZEZOD.TTMModule'/>"
    u"<Module id='Script' progid='ZEZOD.DOMFXScript'/>"
    u"<Module id='TaskTrayIcon' progid='ZEZOD.TTMTaskTrayIcon'/>";

// A 16 x 16 icon file of one 32-bit image.
inline std::string IconFileBytes() {
    std::string b;
    auto u16 = [&](unsigned v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    const unsigned image = 40 + 16 * 16 * 4 + 16 * 4;
    u16(0), u16(1), u16(1);                                                   // icon directory, one entry
    b += '\x10', b += '\x10', b += '\0', b += '\0', u16(1), u16(32), u32(image), u32(22);
    u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(16 * 16 * 4), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < 16 * 16; ++i) u32(0xFF2080C0u);
    b.append(16 * 4, '\0');
    return b;
}

// The logon user's language under the Lang key, where "ZEZOD.Utilities" reads it.
inline void SetUserLanguage(const std::u16string& lang) {
    char16_t name[261] = {};
    DWORD n = 261;
    ASSERT_TRUE(GetUserNameW(name, &n));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\Lang", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    std::u16string user = qv::LowerAscii(std::u16string(name));
    RegSetValueExW(key, user.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(lang.c_str()), static_cast<DWORD>((lang.size() + 1) * 2));
    RegCloseKey(key);
}

// A catalogue file of strings in "de-de".
inline std::string CatalogFile(const std::string& catId, const std::string& strings) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<StringCatalog catID='" + catId + "'><Lang langID='de-de'>" + strings +
           "</Lang></StringCatalog>";
}

// The catalogue files zipped into an archive below dir and loaded, in
// "de-de", into the process's catalogue handler (reset first).
inline void LoadCatalogues(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
                           qv::ComPtr<IStringCatalogHandler>& handler) {
    for (const auto& [name, text] : files) ASSERT_TRUE(qv::test::WriteFile(dir + "/catalogues/" + name, text));
    std::string zip = dir + "/ui.zip";
    int code = -1;
    std::string out = qv::test::RunCommand("cd '" + dir + "/catalogues' && zip -qr '" + zip + "' .", &code);
    ASSERT_EQ(0, code) << out;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_StringCatalogHandler, handler));
    handler->Reset();
    ASSERT_EQ(S_OK, handler->put_CurrentLanguage(qv::Bstr(u"de-de")));
    for (const auto& file : files)
        ASSERT_EQ(S_OK, handler->LoadCatalog(qv::Bstr(u"qvpuzip://" + W(zip) + u"/" + W(file.first)), VARIANT_FALSE)) << file.first;
}

class TrayTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        dir_ = MakeDir("tray");
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/icons/tray.ico", IconFileBytes()));
    }
    void TearDown() override {
        Unload();
        ComTest::TearDown();
    }
    // The test's tray module library (menu 301, strings 101 and 102, image 201) put into the folder's lib/.
    void PutResourceModule() {
        const std::string built = qv::test::BuildDir() + "/tests/traymodulefixture/QvTrayModuleFixture.so";
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/lib/QvTrayModuleFixture.so", qv::test::ReadFile(built))) << built;
    }
    // The document over the folder, with the tray's modules and more.
    HRESULT Load(const std::u16string& xml, const std::u16string& moreModules = u"") {
        Unload();
        HRESULT hr = CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void());
        if (FAILED(hr)) return hr;
        qv::ComPtr<IDOMFXModuleLoader> loader;
        hr = CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void());
        if (FAILED(hr)) return hr;
        loader->put_RootPath(qv::Bstr(u"file:///" + W(dir_)));
        doc_->put_ModuleLoader(loader.get());
        doc_->put_ModuleMappings(qv::Bstr(u"<Modules>" + kTrayModules + moreModules + u"</Modules>"));
        return doc_->Load(qv::Bstr(xml));
    }
    void Unload() {
        qv::ComPtr<IDOMFXObject> top;
        if (doc_) doc_->get_DocumentObject(top.put());
        if (top) top->RemoveAll();
        doc_ = nullptr;
    }
    template <class I>
    qv::ComPtr<I> ById(const char16_t* id) {
        qv::ComPtr<IDOMFXObject> self, found;
        qv::ComPtr<I> out;
        if (doc_) doc_->QueryInterface(IID_IDOMFXObject, self.put_void());
        if (self) self->GetObjectById(qv::Bstr(id), nullptr, VARIANT_FALSE, found.put());
        if (found) found->QueryInterface(QV_IID_OF(I), out.put_void());
        return out;
    }
    // The document's own object as a tray icon.
    qv::ComPtr<ITTMTaskTrayIcon> Icon() {
        qv::ComPtr<IDOMFXObject> top;
        qv::ComPtr<ITTMTaskTrayIcon> icon;
        if (doc_) doc_->get_DocumentObject(top.put());
        if (top) top->QueryInterface(IID_ITTMTaskTrayIcon, icon.put_void());
        return icon;
    }
    // The script host of the document's loader.
    qv::ComPtr<IScriptHost> Host() {
        qv::ComPtr<IDOMFXObject> top;
        doc_->get_DocumentObject(top.put());
        qv::ComPtr<IDOMFXModuleLoader> loader;
        qv::ComPtr<IScriptHost> host;
        if (top) top->get_ModuleLoader(loader.put());
        if (loader) loader->get_ScriptHost(host.put());
        return host;
    }
    // A global expression of the document's script: "<failed>" when it does
    // not run, "<not text>" when its value is no text.
    std::string Evaluate(const std::u16string& script) {
        qv::Variant v;
        auto host = Host();
        if (!host || FAILED(host->EvaluateScript(qv::Bstr(script), qv::Bstr(u""), qv::Bstr(u""), v.put()))) return "<failed>";
        return v.v.vt == VT_BSTR ? qv::test::U8(v.v.bstrVal) : "<not text>";
    }
    std::string dir_;
    qv::ComPtr<IDOMFXDocument> doc_;
};

inline std::u16string Xml(IDOMFXObject* o, ULONG options = 1) {
    qv::Bstr s;
    EXPECT_EQ(S_OK, o->ToXML(options, s.put()));
    return s.str();
}

}  // namespace tray::test
