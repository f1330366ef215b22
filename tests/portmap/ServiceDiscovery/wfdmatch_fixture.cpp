// QvWfdMatchFixture: a matcher that answers by the model's first word.
//   "Plotara"      registered; a raw service exists
//   "NoRaw"        registered; no raw service
//   "Unsupported"  registered, but not for this address type (E_NOINTERFACE)
//   "Later"        not registered; a model match exists
//   "Broken"       not registered; the model query fails (E_UNEXPECTED)
//   anything else  no match
// The service id is "wfd-" and the model; the service address is
// "wss/<model>/<connection type as given>/<address>".
#include <string>
#include "com/module.h"
#include "wfdmatch_fixture.h"
#include "text.h"

namespace {

using qv::test::Str;
bool Starts(const std::u16string& s, const char16_t* p) { return s.rfind(p, 0) == 0; }

HRESULT Hand(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

class Matcher final : public qv::ComObject<Matcher, qv::DispatchImpl<Matcher, IWFDMatch>> {
public:
    QV_DECL_IWFDMatch

private:
    ~Matcher() override = default;
    static HRESULT Outs(BSTR model, BSTR address, BSTR conn, BSTR* id, BSTR* addr) {
        if (FAILED(Hand(u"wfd-" + Str(model), id))) return E_FAIL;
        return FAILED(Hand(u"wss/" + Str(model) + u"/" + Str(conn) + u"/" + Str(address), addr)) ? E_FAIL : S_OK;
    }
};

HRESULT Matcher::IsDeviceRegistered(BSTR model, BSTR address, BSTR conn, BSTR* id, BSTR* addr) {
    if (!model || !address || !conn) return E_FAIL;
    const std::u16string m = Str(model);
    if (Starts(m, u"Plotara") || Starts(m, u"NoRaw")) return Outs(model, address, conn, id, addr);
    if (Starts(m, u"Unsupported")) {
        Outs(model, address, conn, id, addr);
        return E_NOINTERFACE;
    }
    return S_FALSE;
}

HRESULT Matcher::HasDeviceModelMatch(BSTR model, BSTR address, BSTR conn, BSTR* id, BSTR* addr) {
    const std::u16string m = Str(model);
    if (Starts(m, u"Later")) return Outs(model, address, conn, id, addr);
    if (Starts(m, u"Broken")) return E_UNEXPECTED;
    return S_FALSE;
}

HRESULT Matcher::HasDeviceClassMatch(BSTR, BSTR, BSTR, BSTR*, BSTR*) { return S_FALSE; }
HRESULT Matcher::RegisterDefaultDevice(BSTR, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT Matcher::UpdateMatchInfo(BSTR) { return S_FALSE; }

HRESULT Matcher::GetRawDeviceInfo(BSTR id, BSTR, BSTR* rawId, BSTR* rawAddr) {
    if (!id) return E_FAIL;
    if (Starts(Str(id), u"wfd-NoRaw")) return S_FALSE;
    Hand(u"raw-" + Str(id), rawId);
    Hand(u"raw", rawAddr);
    return S_OK;
}

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_SvcFinderTestMatcher, .progId = u"RADIZ.WFDMatch.1", .viProgId = u"RADIZ.WFDMatch",
     .description = u"WFDMatchWrapper Class", .threading = qv::Threading::Apartment, .create = &Matcher::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvWfdMatchFixture", .classes = kClasses)
