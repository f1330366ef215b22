// Test fixture: dispatch handlers registered like any component. The handler
// follows the "action" of its directive's DirectiveData; the filters mark
// the data with their own element.
#include <string>

#include "TicketInterfaces.h"
#include "com/module.h"
#include "common/CPComPtr.h"
#include "xml/msxml.h"
#include "text.h"

// Implements three COM classes from one template whose integer parameter picks the behaviour: 0
// acts on the directive, 1 and 2 only add a marker element. A call enters at ProcessXML and leaves
// its result in one of two places: the caller's data object, rewritten through Append, or a cache
// document whose id goes out through asyncId. The class table at the end ties each CLSID and
// ProgID to one template instance, and the module definition exports that table.
QV_DEFINE_GUID(CLSID_QVTestHandler, "{3192E0D1-0711-4147-881A-EF832E4BB044}");
QV_DEFINE_GUID(CLSID_QVTestFilterA, "{EEE563DA-67D2-4694-B0F0-3936B2F0CE2A}");
QV_DEFINE_GUID(CLSID_QVTestFilterB, "{03092EDD-1A07-4D17-94A7-D54EDB67ACE8}");

namespace {

using qv::test::Str;

// Puts markup at the end of the data document's root element.
HRESULT Append(IXMLData* data, const std::u16string& markup) {
    BSTR xml = nullptr;
    HRESULT hr = data->get_xml(&xml);
    if (FAILED(hr)) return hr;
    std::u16string text = Str(xml);
    SysFreeString(xml);
    // The last closing tag is taken as the root's, so "<r><a/></r>" with "<b/>" becomes
    // "<r><a/><b/></r>". A root written as "<r/>" has no closing tag and gives E_UNEXPECTED, with
    // the data unchanged.
    size_t at = text.rfind(u"</");
    if (at == std::u16string::npos) return E_UNEXPECTED;
    text.insert(at, markup);
    BSTR out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    hr = data->put_xml(out);
    SysFreeString(out);
    return hr;
}

// Returns an empty string for a null node or one that is not an element, so callers need not check
// the lookup first.
std::u16string Attr(IXMLDOMNode* node, const char16_t* name) {
    qv::ComPtr<IXMLDOMElement> e;
    if (!node || FAILED(node->QueryInterface(QV_IID_OF(IXMLDOMElement), e.put_void()))) return u"";
    VARIANT v;
    VariantInit(&v);
    BSTR n = SysAllocString(name);
    e->getAttribute(n, &v);
    SysFreeString(n);
    std::u16string s = Str(v);
    VariantClear(&v);
    return s;
}

template <int Kind> class CTestHandler final : public qv::ComObject<CTestHandler<Kind>, IXMLDispatchHandler> {
public:
    HRESULT ProcessXML(BSTR handlerid, IUnknown* directive, IXMLData* data, BSTR* asyncId) override {
        if (!data || !asyncId) return E_POINTER;
        *asyncId = nullptr;
        // The filters return before the directive is looked at, so they also work with a null one.
        if (Kind == 1) return Append(data, u"<filterA/>");
        if (Kind == 2) return Append(data, u"<filterB/>");
        qv::ComPtr<IXMLDOMNode> d;
        if (!directive || FAILED(directive->QueryInterface(QV_IID_OF(IXMLDOMNode), d.put_void()))) return E_INVALIDARG;
        qv::ComPtr<IXMLDOMNode> dd;
        // Matching on local-name() finds the child whatever its namespace or prefix. Without such
        // a child, dd stays null, both attributes read as empty and the default step is appended.
        BSTR q = SysAllocString(u"*[local-name()='DirectiveData']");
        d->selectSingleNode(q, dd.put());
        SysFreeString(q);
        std::u16string action = Attr(dd.get(), u"action"), text = Attr(dd.get(), u"text");
        if (action == u"fail") return static_cast<HRESULT>(0x80004005);
        if (action == u"cache") {
            qv::ComPtr<IXMLCacheMgr> cache;
            HRESULT hr = qv::CreateByProgId(VIPROGID_XMLCacheMgr, cache);
            if (FAILED(hr)) return hr;
            std::u16string doc = u"<replaced>" + text + u"</replaced>";
            BSTR id = SysAllocString(u"handler-result"), x = SysAllocStringLen(doc.data(), static_cast<UINT>(doc.size()));
            hr = cache->CacheDocumentXMLWithId(id, x, 0, 0);
            SysFreeString(x);
            // On success the caller takes ownership of the id string; on failure it is freed here
            // and asyncId stays null. The data object is not touched on this path.
            if (SUCCEEDED(hr)) *asyncId = id;
            else SysFreeString(id);
            return hr;
        }
        // "append" and the default: record the step and the id the dispatcher passed.
        return Append(data, u"<step id='" + Str(handlerid) + u"'>" + text + u"</step>");
    }

private:
    ~CTestHandler() override = default;
};

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_QVTestHandler, .progId = u"QVTest.Handler.1", .viProgId = u"QVTest.Handler",
     .description = u"Test handler", .threading = qv::Threading::Free, .create = &CTestHandler<0>::CreateInstance},
    {.clsid = &CLSID_QVTestFilterA, .progId = u"QVTest.FilterA.1", .viProgId = u"QVTest.FilterA",
     .description = u"Test filter A", .threading = qv::Threading::Free, .create = &CTestHandler<1>::CreateInstance},
    {.clsid = &CLSID_QVTestFilterB, .progId = u"QVTest.FilterB.1", .viProgId = u"QVTest.FilterB",
     .description = u"Test filter B", .threading = qv::Threading::Free, .create = &CTestHandler<2>::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"qvtestDispatchHandler", .classes = kClasses)
