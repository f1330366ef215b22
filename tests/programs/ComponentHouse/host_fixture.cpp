// QvHostFixture: the event manager, synthesizer and printers-folder watcher
// stand-ins (each notes its calls in $QV_ROOT/shared.log) and an accessor
// that answers the element paths the host asks of its component list.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "base/strconv.h"
#include "com/module.h"
#include "host_fixture.h"
#include "Events.h"
#include "TicketInterfaces.h"
#include "WFService.h"
#include "text.h"

namespace {

// Appends one line and closes the file at once, so a test in another process can read it straight
// away, and a later kill of this process loses nothing. Without QV_ROOT, or if the file can't be
// opened, the call is silently dropped.
void Note(const char* what) {
    const char* root = getenv("QV_ROOT");
    if (!root) return;
    if (FILE* f = fopen((std::string(root) + "/shared.log").c_str(), "a")) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

// Copies by explicit length; whoever receives the BSTR frees it with SysFreeString.
BSTR Bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// The tests count the lines noted here: "em-init" must appear once however many clients register,
// and "em-stop" must come before the synthesizer's "syn-stop".
class EventManager final : public qv::ComObject<EventManager, qv::DispatchImpl<EventManager, IEventManagerEx>, IGlobalSingle> {
public:
    HRESULT InitializeGS(BSTR, ULONG) override { Note("em-init"); return S_OK; }
    HRESULT Stop(BSTR) override { Note("em-stop"); return S_OK; }
    HRESULT Subscribe(IUnknown*, BSTR, BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT Unsubscribe(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetEventCapabilities(IUnknown*, BSTR, BSTR*, BSTR*) override { return E_NOTIMPL; }
    // The process this stand-in lives in.
    HRESULT GetData(BSTR, BSTR, BSTR* exc, BSTR* ticket) override {
        // Cleared before the ticket check, so the caller can free it even when the call fails. The
        // process id goes out as decimal text, which the tests turn back into a number.
        if (exc) *exc = nullptr;
        if (!ticket) return E_POINTER;
        *ticket = Bstr(qv::ToUtf16(std::to_string(getpid())));
        return S_OK;
    }
    HRESULT RenewSubscription(BSTR, BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }

private:
    ~EventManager() override = default;
};

class Synthesizer final : public qv::ComObject<Synthesizer, IGlobalSingle> {
public:
    HRESULT InitializeGS(BSTR, ULONG) override { Note("syn-init"); return S_OK; }
    HRESULT Stop(BSTR) override { Note("syn-stop"); return S_OK; }

private:
    ~Synthesizer() override = default;
};

class PrintersFolder final : public qv::ComObject<PrintersFolder, qv::DispatchImpl<PrintersFolder, IPrintersFolder>> {
public:
    HRESULT Init() override { Note("pf-init"); return S_OK; }
    // Leaves no line in the log, unlike the Stop methods of the other two.
    HRESULT Shutdown() override { return S_OK; }

private:
    ~PrintersFolder() override = default;
};

// Answers "./ComponentList", "./ComponentList/Component[i]" (markup) and
// "./Name" (text of a child of the root) over documents without attributes.
class Accessor final : public qv::ComObject<Accessor, qv::DispatchImpl<Accessor, IFixtureAccessor>> {
public:
    // Keeps the text as it is, without checking that it is well formed; only an empty document is
    // refused.
    HRESULT LoadXML(BSTR xml) override {
        doc_ = qv::test::Str(xml);
        // Inner takes the first '>' as the end of the root's start tag, so a leading XML
        // declaration has to go or its own '>' would be taken instead.
        if (doc_.rfind(u"<?xml", 0) == 0) doc_ = doc_.substr(doc_.find(u"?>") + 2);
        return doc_.empty() ? E_FAIL : S_OK;
    }
    // Takes a path of one or two steps. "./ComponentList/Component[2]" finds the first
    // ComponentList in the root's content, then the second Component inside it. A missing element
    // gives S_FALSE with a null result. With options 8 the element comes back with its own tags,
    // otherwise only what stands between them.
    HRESULT XMLGet(BSTR xpath, ULONG options, BSTR* result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        std::u16string p = xpath ? xpath : u"";
        std::u16string body = Inner(doc_);  // the root's content
        if (p.rfind(u"./", 0) != 0) return E_INVALIDARG;
        p = p.substr(2);
        std::u16string node;
        size_t slash = p.find(u'/');
        // With no slash the position is npos, and substr then takes the whole remaining path.
        std::u16string first = p.substr(0, slash);
        if (!Child(body, first, 1, &node)) return S_FALSE;
        if (slash != std::u16string::npos) {
            std::u16string rest = p.substr(slash + 1);
            size_t br = rest.find(u'[');
            // atoi stops at the bracket, so "2]" gives 2, and no bracket means the first match. An
            // index of 0 matches nothing, since Child counts from 1.
            int index = br == std::u16string::npos ? 1 : std::atoi(qv::ToUtf8(rest.substr(br + 1)).c_str());
            std::u16string inner = Inner(node);
            if (!Child(inner, rest.substr(0, br), index, &node)) return S_FALSE;
        }
        *result = Bstr(options == 8 ? node : Inner(node));
        return S_OK;
    }

private:
    // Cuts from the first '>' to the last "</": "<A>x</A>" gives "x". An element without an end
    // tag gives an empty string.
    static std::u16string Inner(const std::u16string& element) {
        size_t open = element.find(u'>'), close = element.rfind(u"</");
        if (open == std::u16string::npos || close == std::u16string::npos || close < open) return u"";
        return element.substr(open + 1, close - open - 1);
    }
    // The index-th child element named name of content (1-based).
    static bool Child(const std::u16string& content, const std::u16string& name, int index, std::u16string* out) {
        // Plain text search for the exact start tag, so a tag with attributes is not found. An
        // element ends at the first matching end tag, so it must not contain another of its own
        // name. For index 2 in "<N>a</N><N>b</N>", the first match ends at 8 and the search
        // resumes there.
        size_t pos = 0;
        for (int seen = 0;;) {
            size_t at = content.find(u"<" + name + u">", pos);
            if (at == std::u16string::npos) return false;
            std::u16string end = u"</" + name + u">";
            size_t stop = content.find(end, at);
            if (stop == std::u16string::npos) return false;
            if (++seen == index) {
                *out = content.substr(at, stop + end.size() - at);
                return true;
            }
            pos = stop + end.size();
        }
    }
    ~Accessor() override = default;
    std::u16string doc_;
};

// The accessor alone goes without kSingleton: it holds a loaded document, and if callers shared
// one object, one LoadXML would replace another's text.
const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_FixtureEventManager, .progId = PROGID_EventMgr, .viProgId = VIPROGID_EventMgr,
     .description = u"ConsEventMgr Class", .threading = qv::Threading::FreeLowerCase,
     .create = &EventManager::CreateInstance, .flags = qv::kSingleton},
    {.clsid = &CLSID_FixtureSynthesizer, .progId = PROGID_WFSynthesizer, .viProgId = VIPROGID_WFSynthesizer,
     .description = u"WFSynthesizer Class", .threading = qv::Threading::Free, .create = &Synthesizer::CreateInstance,
     .flags = qv::kSingleton},
    {.clsid = &CLSID_FixturePrintersFolder, .progId = PROGID_CEmpty, .viProgId = VIPROGID_CEmpty,
     .description = u"Empty Class", .threading = qv::Threading::Free, .create = &PrintersFolder::CreateInstance,
     .flags = qv::kSingleton},
    {.clsid = &CLSID_FixtureAccessor, .progId = PROGID_XMLSimpleAccessor, .viProgId = VIPROGID_XMLSimpleAccessor,
     .description = u"XMLSimpleAccessor Class", .threading = qv::Threading::Free, .create = &Accessor::CreateInstance},
};

std::u16string Shared() {
    // A GUID in braces is 38 characters plus the terminator, so 40 is enough.
    OLECHAR buf[40];
    StringFromGUID2(APPID_ComponentHost, buf, 40);
    return buf;
}

// The three shared objects live in the host: their classes name its AppID.
const std::u16string kScript =
    u"HKCR\n{\n  NoRemove CLSID\n  {\n"
    u"    '%CLSID:RADIZ.EventManagerEx%' { val AppID = s '" + Shared() + u"' }\n"
    u"    '%CLSID:RADIZ.WFSynthesizer%' { val AppID = s '" + Shared() + u"' }\n"
    u"    '%CLSID:RADIZ.PrintersFolder%' { val AppID = s '" + Shared() + u"' }\n"
    u"  }\n}\n";

}  // namespace

// The script is passed as a pointer into kScript, which therefore has to stay a static object
// defined above this line.
QV_MODULE(.name = u"QvHostFixture", .classes = kClasses, .script = kScript.c_str())
