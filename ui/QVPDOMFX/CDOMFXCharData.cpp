// "ZEZOD.DOMFXCharData": the text of a DOM text node or CDATA section among
// the objects of a tree, so that elements keep their text in document order.
#include <algorithm>

#include "Classes.h"
#include "DOMFXObjectImpl.h"
#include "QVPDOMFX.h"
#include "common/Component.h"
#include "common/XMLDomHelpers.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXCharData", &IID_IDOMFXCharData, 1, {}};

// text_ holds the plain characters without any escaping; cdata_ matters only when ToXML writes
// them out. The editing methods go through Edit, so that a change and its notification stay
// together.
class CDOMFXCharData final : public DOMFXObjectImpl<CDOMFXCharData, IDOMFXCharData> {
public:
    static constexpr bool kAllowChildren = false, kAllowIdChange = false;
    static const qv::ErrorSource& Errors() { return kErrors; }
    CDOMFXCharData() : DOMFXObjectImpl(u"#CharData") {}

    HRESULT ParseXML(VARIANT XML, BSTR, VARIANT, VARIANT) override {
        return Run([&]() -> HRESULT {
            // Both fields are reset before the input is examined, so a refused input leaves the
            // object empty rather than with its former text.
            cdata_ = false;
            text_.clear();
            if (XML.vt == VT_BSTR) {
                // A string is taken literally as the text, not parsed as markup; NewText relies on
                // this to fill a new object.
                text_ = qv::View(XML.bstrVal);
                return S_OK;
            }
            qv::ComPtr<IXMLDOMNode> node;
            IUnknown* p = ObjectIn(XML);
            if (!p || FAILED(p->QueryInterface(IID_IXMLDOMNode, node.put_void())) || !node) return E_FAIL;
            DOMNodeType t = qv::dom::NodeType(node.get());
            if (t != NODE_TEXT && t != NODE_CDATA_SECTION) return E_INVALIDARG;
            cdata_ = t == NODE_CDATA_SECTION;
            text_ = qv::dom::Text(node.get());
            return S_OK;
        });
    }
    HRESULT ToXML(ULONG, BSTR* XMLResult) override {
        return Run([&] {
            // Markup characters have no meaning inside a CDATA section, so the text goes out
            // unescaped. In the other case "a<b" is written as "a&lt;b".
            if (cdata_) return qv::ReturnText(u"<![CDATA[" + text_ + u"]]>", XMLResult);
            std::u16string s;
            for (char16_t c : text_) {
                if (c == u'&') s += u"&amp;";
                else if (c == u'<') s += u"&lt;";
                else if (c == u'>') s += u"&gt;";
                else s += c;
            }
            return qv::ReturnText(s, XMLResult);
        });
    }
    HRESULT ToText(ULONG, BSTR* TextResult) override { return qv::ReturnText(text_, TextResult); }
    HRESULT Clone(VARIANT_BOOL, IDOMFXObject** pObject) override {
        if (!pObject) return E_INVALIDARG;
        *pObject = nullptr;
        return Run([&]() -> HRESULT {
            qv::ComPtr<IDOMFXObject> copy;
            HRESULT hr = NewText(text_, copy);
            *pObject = copy.detach();
            return hr;
        });
    }

    // Splits in two: a new object takes the text before Offset and this one keeps the rest. "Hello
    // world" at 5 gives "Hello" and " world". It needs a parent to hold the new object; Offset 0
    // is accepted and gives an empty head, while the text's length is refused.
    HRESULT SplitData(ULONG Offset) override {
        if (!parent_) return E_FAIL;
        if (Offset >= text_.size()) return E_INVALIDARG;
        return Run([&]() -> HRESULT {
            qv::ComPtr<IDOMFXObject> head;
            HRESULT hr = NewText(text_.substr(0, Offset), head);
            if (FAILED(hr)) return hr;
            // NewText can report success and still deliver no object, when the loaded one has no
            // IDOMFXObject to offer.
            if (!head) return E_NOINTERFACE;
            hr = parent_->Add(qv::Variant::Unknown(head.get()).v, qv::Variant::Unknown(Self()).v, VARIANT_FALSE, nullptr);
            if (FAILED(hr)) return hr;
            // The head is cut off only after the parent has accepted the new object, so a failure
            // up to there leaves the text whole.
            text_.erase(0, Offset);
            ChangeNotify(nullptr, nullptr, eAdd);
            return hr;
        });
    }
    HRESULT AppendData(BSTR Data) override {
        if (!Data) return E_INVALIDARG;
        return Edit([&] { text_ += qv::View(Data); });
    }
    HRESULT DeleteData(ULONG Offset, ULONG Count) override {
        // Nothing to delete counts as success and sends no notification. A Count reaching past the
        // end is cut short by erase.
        if (Offset >= text_.size()) return S_OK;
        return Edit([&] { text_.erase(Offset, Count); });
    }
    HRESULT InsertData(ULONG Offset, BSTR Data) override {
        if (!Data) return E_INVALIDARG;
        // An Offset past the end appends; unclamped, insert would throw.
        return Edit([&] { text_.insert(std::min<size_t>(Offset, text_.size()), qv::View(Data)); });
    }
    HRESULT ReplaceData(ULONG Offset, ULONG Count, BSTR Data) override {
        if (!Data) return E_INVALIDARG;
        // Erasing and inserting form one edit with a single notification. "abcdef" with Offset 2,
        // Count 3 and "X" becomes "abXf"; an Offset past the end appends.
        return Edit([&] {
            const size_t at = std::min<size_t>(Offset, text_.size());
            text_.erase(at, Count);
            text_.insert(at, qv::View(Data));
        });
    }
    HRESULT SubstringData(ULONG Offset, ULONG Count, BSTR* Data) override {
        // Unlike the editing methods, an Offset at or past the end is an error here, so an empty
        // text has no valid Offset.
        if (!Data || Offset >= text_.size()) return E_INVALIDARG;
        return qv::ReturnText(std::u16string_view(text_).substr(Offset, Count), Data);
    }

private:
    ~CDOMFXCharData() override = default;
    template <class F> HRESULT Edit(F&& change) {
        return Run([&] {
            // The change comes first so that whoever is notified finds the new text; if it throws,
            // no notification is sent.
            change();
            ChangeNotify(nullptr, nullptr, eUpdate);
            return S_OK;
        });
    }
    // A new "#text" object from the loader with the text: the creation's
    // result; the copy's parse result does not change it.
    HRESULT NewText(const std::u16string& text, qv::ComPtr<IDOMFXObject>& made) {
        HRESULT hr = EnsureModuleLoader();
        if (FAILED(hr)) return hr;
        qv::Variant name(u"#text"), none;
        qv::ComPtr<IUnknown> object;
        hr = loader_->LoadModule(name.v, nullptr, none.v, none.v, object.put());
        if (FAILED(hr)) return hr;
        made = DomfxOf(object.get());
        if (made) {
            qv::Variant x(text), loader;
            // The pointer is put into the variant by hand, so the reference the variant will give
            // up has to be added by hand as well.
            loader.v.vt = VT_DISPATCH;
            loader.v.pdispVal = loader_.get();
            loader_->AddRef();
            made->ParseXML(x.v, nullptr, loader.v, none.v);
        }
        return hr;
    }

    bool cdata_ = false;
    std::u16string text_;
};

}  // namespace

HRESULT CreateCharDataClass(IUnknown* outer, REFIID riid, void** ppv) { return CDOMFXCharData::CreateInstance(outer, riid, ppv); }

}  // namespace domfx
