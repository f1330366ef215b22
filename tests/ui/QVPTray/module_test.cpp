// Tray modules read from a real tray document: each with a script
// namespace of its own in which "module" is that module, activation
// events to script handlers and sinks, and a module whose scripts throw.
#include "ScriptHost.h"
#include "tray_test.h"

namespace tray::test {
namespace {

// Loads small tray documents through the fixture and checks them from two sides: through the
// modules' COM interfaces and through expressions run in the script host. Handlers report by
// appending to a script variable named log, which a test reads back as text to see which handlers
// ran and in what order. A document has to be loaded before anything is evaluated, since the host
// and the modules' namespaces are reached through it.
class ModuleTest : public TrayTest {
protected:
    HRESULT LoadTray(const std::u16string& body) {
        return Load(u"<Tray>" + body + u"</Tray>");
    }
    // Runs script in namespace ns, the global one when ns is empty. Only strings and booleans come
    // back as text; a number or an object gives "<not text>", so scripts wrap or join their
    // results into a string.
    std::string Evaluate(const std::u16string& script, const std::u16string& ns = u"") {
        qv::Variant v;
        auto host = Host();
        if (!host || FAILED(host->EvaluateScript(qv::Bstr(script), qv::Bstr(u""), qv::Bstr(ns), v.put()))) return "<failed>";
        if (v.v.vt == VT_BSTR) return U8(v.v.bstrVal);
        if (v.v.vt == VT_BOOL) return v.v.boolVal ? "true" : "false";
        return "<not text>";
    }
};

// All three scripts declare the same name and who(), so a shared namespace would show up as a
// wrong answer. The handlers append to log without declaring it, so a test must set it before
// activating.
const char16_t kModules[] =
    u"<TaskTrayModule id='alpha' priority='5' onactivate=\"log += 'on:' + module.Id + ';';\""
    u" ondeactivate=\"log += 'off:' + module.Id + ';';\">"
    u"<Script>var name = 'A'; function who() { return module.Id + '/' + name; }</Script>"
    u"<Image id='alphaImage' src='icons/tray.ico'/>"
    u"</TaskTrayModule>"
    u"<TaskTrayModule id='beta' onactivate=\"log += 'on:' + module.Id + ';'; throw new Error('beta broke');\">"
    u"<Script>var name = 'B'; function who() { return module.Id + '/' + name; }</Script>"
    u"</TaskTrayModule>"
    u"<TaskTrayModule id='gamma' onactivate=\"log += 'on:' + module.Id + ';';\">"
    u"<Script>var name = 'C'; function who() { return module.Id + '/' + name; }</Script>"
    u"</TaskTrayModule>";

TEST_F(ModuleTest, EachModuleHasItsOwnNamespaceAndItsEventsReachItsHandlers) {
    ASSERT_EQ(S_OK, LoadTray(kModules));
    auto alpha = ById<ITTMModule>(u"alpha"), beta = ById<ITTMModule>(u"beta"), gamma = ById<ITTMModule>(u"gamma");
    ASSERT_TRUE(alpha && beta && gamma);

    // The same names in three namespaces, "module" the module of each.
    EXPECT_EQ("alpha/A", Evaluate(u"alpha.who()"));
    EXPECT_EQ("beta/B", Evaluate(u"beta.who()"));
    EXPECT_EQ("gamma/C", Evaluate(u"gamma.who()"));
    // The modules' var name must not leak into the global namespace.
    EXPECT_EQ("true", Evaluate(u"String(typeof name == 'undefined')"));
    EXPECT_EQ("alpha", Evaluate(u"module.Id", u"alpha"));

    // Starts at a value no module has, so a getter that leaves it unwritten is noticed. Gamma
    // gives no priority and reads 0.
    ULONG priority = 9;
    ASSERT_EQ(S_OK, alpha->get_Priority(&priority));
    EXPECT_EQ(5u, priority);
    ASSERT_EQ(S_OK, gamma->get_Priority(&priority));
    EXPECT_EQ(0u, priority);

    // One module's handler throws: it is the script host's error, the
    // module answers S_OK and the others go on.
    Evaluate(u"log = ''; 'x'");
    EXPECT_EQ(S_OK, alpha->Activate());
    EXPECT_EQ(S_OK, beta->Activate());
    EXPECT_EQ(S_OK, gamma->Activate());
    EXPECT_EQ(S_OK, alpha->Deactivate());
    // Beta is listed because its handler appends before it throws.
    EXPECT_EQ("on:alpha;on:beta;on:gamma;off:alpha;", Evaluate(u"log"));
    EXPECT_EQ("gamma/C", Evaluate(u"gamma.who()"));

    // The id comes only from the element; the attributes are not the DOMFX ones.
    auto o = alpha.As<IDOMFXObject>();
    EXPECT_EQ(E_UNEXPECTED, o->put_Id(qv::Bstr(u"other")));
    qv::Bstr id;
    o->get_Id(id.put());
    EXPECT_EQ(u"alpha", id.str());
    qv::Variant v;
    EXPECT_EQ(E_NOTIMPL, o->GetAttribute(qv::Bstr(u"id"), 0, v.put()));
    EXPECT_EQ(E_NOTIMPL, o->SetAttribute(qv::Bstr(u"id"), v.v));
    // Only id and a priority that was given are written out; event attributes, scripts and the
    // image are not.
    EXPECT_EQ(u"<TaskTrayModule id='alpha' priority='5'/>", Xml(o.get(), 0));
    EXPECT_EQ(u"<TaskTrayModule id='gamma'/>", Xml(gamma.As<IDOMFXObject>().get(), 0));
}

TEST_F(ModuleTest, AModuleWhoseScriptThrowsWhileLoadingLeavesTheOthersWorking) {
    ASSERT_EQ(S_OK, LoadTray(u"<TaskTrayModule id='broken'><Script>var name = 'X'; throw new Error('load broke');</Script></TaskTrayModule>"
                             u"<TaskTrayModule id='fine' onactivate=\"log = 'fine';\"><Script>var name = 'F';</Script></TaskTrayModule>"));
    // The load as a whole succeeds, yet the module whose script threw cannot be found by id.
    EXPECT_FALSE(ById<ITTMModule>(u"broken"));
    auto fine = ById<ITTMModule>(u"fine");
    ASSERT_TRUE(fine);
    EXPECT_EQ(S_OK, fine->Activate());
    EXPECT_EQ("fine", Evaluate(u"log"));
    EXPECT_EQ("F", Evaluate(u"fine.name"));
}

TEST_F(ModuleTest, AModuleNeedsAnIdAndAReparseLeavesOnlyTheNewNamespace) {
    qv::ComPtr<ITTMModule> module;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"ZEZOD.TTMModule", module));
    auto o = module.As<IDOMFXObject>();
    VARIANT none;
    VariantInit(&none);
    // No id, an empty id, another element name and unclosed text, all parsed into the same object,
    // whose id must stay empty after each failure.
    for (const char16_t* xml : {u"<TaskTrayModule/>", u"<TaskTrayModule id=''/>", u"<Module id='m'/>", u"<TaskTrayModule"}) {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(xml);
        EXPECT_EQ(E_FAIL, o->ParseXML(x, nullptr, none, none)) << U8(xml);
        VariantClear(&x);
        qv::Bstr id;
        o->get_Id(id.put());
        EXPECT_EQ(u"", id.str());
    }

    // Two parses of one object: the first namespace goes with the first binding.
    ASSERT_EQ(S_OK, LoadTray(u"<TaskTrayModule id='first'/>"));
    auto first = ById<ITTMModule>(u"first");
    ASSERT_TRUE(first);
    qv::ComPtr<IDOMFXModuleLoader> loader;
    first.As<IDOMFXObject>()->get_ModuleLoader(loader.put());
    VARIANT l;
    VariantInit(&l);
    l.vt = VT_UNKNOWN;
    // Borrowed from loader without AddRef, so l must not be cleared; x owns its string and is.
    l.punkVal = loader.get();
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    // Element and attribute names differ in case from the other documents and are still accepted:
    // the priority below reads 7.
    x.bstrVal = SysAllocString(u"<taskTrayModule ID='second' Priority='7'/>");
    ASSERT_EQ(S_OK, first.As<IDOMFXObject>()->ParseXML(x, nullptr, l, none));
    VariantClear(&x);
    auto host = Host();
    // Preset to true, so the check passes only if the call writes false.
    VARIANT_BOOL valid = VARIANT_TRUE;
    ASSERT_EQ(S_OK, host->IsNamespaceContext(qv::Bstr(u"first"), &valid));
    EXPECT_EQ(VARIANT_FALSE, valid);
    ULONG priority = 0;
    first->get_Priority(&priority);
    EXPECT_EQ(7u, priority);
}

}  // namespace
}  // namespace tray::test
