/*
 * Holds one device record as eleven text fields plus a service list, and converts it to and from
 * XML. Text comes in through FromXML or FromNode, which both end in Read, and Read stores values
 * through the same put methods COM callers use. ToXML writes the fields back with the list before
 * OtherInfo. UpdateWhatIsSet and RemoveWhatIsSet let another record's non-empty properties choose
 * which fields to overwrite or clear, and BuildComplexXPath turns them into a match condition.
 * kProperties and Fields() are walked by the same index and must stay in step.
 */
#include "CDeviceContent.h"

#include "ContentXml.h"
#include "common/XmlText.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"

namespace devcontent {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.DeviceContent", &IID_IDeviceContent, 1, {}};
// One counter for all instances, fed by the constructor and destructor.
content::LiveCount gLive("CDeviceContent");

// Pointing at IContent's getters, not at this class's fields, lets the loops below read any object
// that offers IContent.
typedef HRESULT (IContent::*Getter)(BSTR*);

// The properties a query may set, in the order of the match condition, with
// the XML element each one is written to.
struct Property {
    Getter get;
    const char16_t* element;
    bool copied;  // taken over by UpdateWhatIsSet and cleared by RemoveWhatIsSet
};

// Row i describes the field at index i of Fields(). Two positions carry meaning: PortID is first,
// because BuildComplexXPath returns that getter's result, and OtherInfo is last, because ToXML
// writes it after the service list. Element names are case-sensitive in XML, so "hostname" must
// match the name used in Read.
const Property kProperties[] = {
    {&IContent::get_PortID, u"PortID", false},
    {&IContent::get_FriendlyName, u"FriendlyName", true},
    {&IContent::get_Model, u"Model", true},
    {&IContent::get_ConnectionType, u"ConnectionType", true},
    {&IContent::get_Address, u"Address", true},
    {&IContent::get_HostName, u"hostname", true},
    {&IContent::get_AddressType, u"AddressType", true},
    {&IContent::get_PortNumber, u"PortNumber", true},
    {&IContent::get_EWSHomepageURI, u"EWSHomepageURI", true},
    {&IContent::get_PlugAndPlayID, u"PlugAndPlayID", true},
    {&IContent::get_OtherInfo, u"OtherInfo", true},
};
}  // namespace

// The fields start as empty strings, not null ones, so a getter on a new record hands out an empty
// BSTR.
CDeviceContent::CDeviceContent()
    : portId_(u""), friendlyName_(u""), model_(u""), connectionType_(u""), address_(u""), hostName_(u""),
      addressType_(u""), portNumber_(u""), ewsUri_(u""), pnpId_(u""), otherInfo_(u"") {
    gLive.Constructed();
}

CDeviceContent::~CDeviceContent() { gLive.Destroyed(); }

// Any value that was stored counts as set, even an empty or null one. The flag stays as it was
// when the copy fails.
HRESULT CDeviceContent::PutSet(qv::Bstr& field, BSTR value) {
    HRESULT hr = content::CopyIn(field, value);
    if (SUCCEEDED(hr)) nothingSet_ = false;
    return hr;
}

// ---- IContent: the device half ------------------------------------------------

HRESULT CDeviceContent::get_PortID(BSTR* v) { return content::CopyOut(portId_, v); }
// Goes straight to CopyIn and not through PutSet, so storing a port ID does not affect what
// NothingSet answers.
HRESULT CDeviceContent::put_PortID(BSTR v) { return content::CopyIn(portId_, v); }
HRESULT CDeviceContent::get_FriendlyName(BSTR* v) { return content::CopyOut(friendlyName_, v); }
HRESULT CDeviceContent::put_FriendlyName(BSTR v) { return PutSet(friendlyName_, v); }
HRESULT CDeviceContent::get_Model(BSTR* v) { return content::CopyOut(model_, v); }
HRESULT CDeviceContent::put_Model(BSTR v) { return PutSet(model_, v); }
HRESULT CDeviceContent::get_ConnectionType(BSTR* v) { return content::CopyOut(connectionType_, v); }
HRESULT CDeviceContent::put_ConnectionType(BSTR v) { return PutSet(connectionType_, v); }
HRESULT CDeviceContent::get_Address(BSTR* v) { return content::CopyOut(address_, v); }
HRESULT CDeviceContent::put_Address(BSTR v) { return PutSet(address_, v); }
HRESULT CDeviceContent::get_AddressType(BSTR* v) { return content::CopyOut(addressType_, v); }
HRESULT CDeviceContent::put_AddressType(BSTR v) { return PutSet(addressType_, v); }
HRESULT CDeviceContent::get_PortNumber(BSTR* v) { return content::CopyOut(portNumber_, v); }
HRESULT CDeviceContent::put_PortNumber(BSTR v) { return PutSet(portNumber_, v); }
HRESULT CDeviceContent::get_EWSHomepageURI(BSTR* v) { return content::CopyOut(ewsUri_, v); }
HRESULT CDeviceContent::put_EWSHomepageURI(BSTR v) { return PutSet(ewsUri_, v); }
HRESULT CDeviceContent::get_PlugAndPlayID(BSTR* v) { return content::CopyOut(pnpId_, v); }
HRESULT CDeviceContent::put_PlugAndPlayID(BSTR v) { return PutSet(pnpId_, v); }
HRESULT CDeviceContent::get_OtherInfo(BSTR* v) { return content::CopyOut(otherInfo_, v); }
HRESULT CDeviceContent::put_OtherInfo(BSTR v) { return PutSet(otherInfo_, v); }
HRESULT CDeviceContent::get_HostName(BSTR* v) { return content::CopyOut(hostName_, v); }
HRESULT CDeviceContent::put_HostName(BSTR v) { return PutSet(hostName_, v); }

// A record that never got a list answers E_FAIL, not S_OK with null. ApplyWhatIsSet passes that on
// as a failure, while BuildComplexXPath takes it to mean there is no service part.
HRESULT CDeviceContent::get_ServiceList(IUnknown** v) {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (!serviceList_) return E_FAIL;
    return serviceList_.CopyTo(v);
}

// Keeps a reference to the caller's list, not a copy of its contents, so later changes made
// through the caller's pointer show in this record too. Null is refused, so a list can be replaced
// here but not taken away.
HRESULT CDeviceContent::put_ServiceList(IUnknown* v) {
    if (!v) return E_POINTER;
    if (!serviceList_) QV_LOG(3, "CDeviceContent::put_ServiceList: NULL serviceList");
    serviceList_ = v;
    // ToXML writes a list only when this flag is set.
    serviceListSet_ = true;
    nothingSet_ = false;
    return S_OK;
}

// The service properties of IContent have no field in a device record; services are reached
// through the ServiceList object instead.
HRESULT CDeviceContent::get_ServiceID(BSTR*) { return E_NOTIMPL; }
HRESULT CDeviceContent::put_ServiceID(BSTR) { return E_NOTIMPL; }
HRESULT CDeviceContent::get_ServiceAddress(BSTR*) { return E_NOTIMPL; }
HRESULT CDeviceContent::put_ServiceAddress(BSTR) { return E_NOTIMPL; }
HRESULT CDeviceContent::get_Transport(BSTR*) { return E_NOTIMPL; }
HRESULT CDeviceContent::put_Transport(BSTR) { return E_NOTIMPL; }
HRESULT CDeviceContent::get_Raw(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDeviceContent::put_Raw(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDeviceContent::get_InterfaceSupported(BSTR*) { return E_NOTIMPL; }
HRESULT CDeviceContent::put_InterfaceSupported(BSTR) { return E_NOTIMPL; }
HRESULT CDeviceContent::get_ServiceType(BSTR*) { return E_NOTIMPL; }
HRESULT CDeviceContent::put_ServiceType(BSTR) { return E_NOTIMPL; }

// ---- IDeviceContent ----------------------------------------------------------------

HRESULT CDeviceContent::OnlyPortIDSet(VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = content::Empty(portId_) ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

// Tells whether a put has been made, not whether the fields are empty: putting an empty Model
// already turns the answer to false.
HRESULT CDeviceContent::NothingSet(VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = nothingSet_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The pointers lead into this object and are valid only while it lives. A new row in kProperties
// needs its field here at the same position and a larger array size.
std::array<qv::Bstr*, 11> CDeviceContent::Fields() {
    return {&portId_, &friendlyName_, &model_, &connectionType_, &address_, &hostName_,
            &addressType_, &portNumber_, &ewsUri_, &pnpId_, &otherInfo_};
}

// The other record's non-empty values pick the fields. With Model "A" and Address "x" here, and
// Model "B" and an empty Address there, an update gives "B" and "x", and a removal gives "" and
// "x". Removal does not compare values: "A" is cleared although the other record says "B".
HRESULT CDeviceContent::ApplyWhatIsSet(IDeviceContent* other, bool clear) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        qv::ComPtr<IContent> src;
        if (!other) return E_POINTER;
        HRESULT hr = other->QueryInterface(IID_IContent, src.put_void());
        if (FAILED(hr)) return hr;
        const auto fields = Fields();
        for (size_t i = 0; i < std::size(kProperties); ++i) {
            // PortID is the one row not copied, so a record keeps its own through both operations.
            if (!kProperties[i].copied) continue;
            qv::Bstr v;
            const Getter get = kProperties[i].get;
            // A getter that fails is treated like an empty value: the field here is left alone and
            // the loop goes on.
            if (FAILED((src.get()->*get)(v.put())) || content::Empty(v)) continue;
            if (clear) {
                // Cleared fields become empty strings, as in the constructor. The string is made
                // before the field is touched, so running out of memory leaves that field's old
                // value.
                v = qv::Bstr(u"");
                if (v.null()) return E_OUTOFMEMORY;
            }
            *fields[i] = std::move(v);
        }
        qv::ComPtr<IUnknown> otherList;
        // The text fields have already changed by now, and a failure from here on does not undo
        // them.
        if (FAILED(src->get_ServiceList(otherList.put()))) return E_FAIL;
        qv::ComPtr<IServiceList> theirs = otherList.As<IServiceList>();
        if (!theirs) return E_FAIL;
        if (!serviceList_) {
            // Without a list of its own there is no service to clear.
            if (clear) return S_OK;
            QV_LOG(5, "CDeviceContent::UpdateWhatIsSet(), see that no serviceList has been put yet, going to create one and add it to 'this' device!");
            CPComPtr<IServiceList> made;
            if (FAILED(qv::CreateByProgId(u"RADIZ.ServiceList.1", made))) return E_FAIL;
            // Going through put_ServiceList also sets serviceListSet_, without which ToXML would
            // leave the new list out. The stored reference keeps the list alive after made goes
            // out of scope.
            put_ServiceList(made.Get());
        }
        qv::ComPtr<IServiceList> mine = serviceList_.As<IServiceList>();
        if (!mine) return E_FAIL;
        return FAILED(clear ? mine->RemoveWhatIsSet(theirs.get()) : mine->UpdateWhatIsSet(theirs.get())) ? E_FAIL : S_OK;
    });
}

HRESULT CDeviceContent::UpdateWhatIsSet(IDeviceContent* other) { return ApplyWhatIsSet(other, false); }

HRESULT CDeviceContent::RemoveWhatIsSet(IDeviceContent* other) { return ApplyWhatIsSet(other, true); }

// A source with PortID and Model set gives two predicates in a row, [PortID = ...][Model = ...],
// and XPath requires both to hold. Empty properties add no predicate and so match anything. This
// record's own text fields play no part; only its service list is used, to build the service
// condition.
HRESULT CDeviceContent::BuildComplexXPath(IDeviceContent* other, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string text;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        qv::ComPtr<IContent> src;
        if (!other) return E_POINTER;
        HRESULT r = other->QueryInterface(IID_IContent, src.put_void());
        if (FAILED(r)) return r;
        HRESULT portResult = S_OK;
        for (size_t i = 0; i < std::size(kProperties); ++i) {
            qv::Bstr v;
            const Getter get = kProperties[i].get;
            HRESULT g = (src.get()->*get)(v.put());
            // The port ID getter's result becomes the method's return value. A failure of any
            // other getter only leaves its predicate out.
            if (i == 0) portResult = g;
            if (FAILED(g) || content::Empty(v)) continue;
            text += u"[";
            text += kProperties[i].element;
            text += u" = ";
            text += qv::XPathLiteral(v.view());
            text += u"]";
        }
        qv::ComPtr<IUnknown> otherList;
        if (FAILED(src->get_ServiceList(otherList.put()))) {
            QV_LOG(5, "DeviceContent::BuildComplexXPath(), get_Service() failed!");
            return portResult;
        }
        qv::ComPtr<IServiceList> theirs = otherList.As<IServiceList>();
        // Without a list of its own, the other record's services are matched as they stand.
        qv::ComPtr<IServiceList> mine = serviceList_ ? serviceList_.As<IServiceList>() : theirs;
        if (theirs && mine) {
            qv::Bstr part;
            // If the service part cannot be built it is left out, and the condition then rests on
            // the device properties alone.
            if (SUCCEEDED(mine->BuildComplexXPath(theirs.get(), part.put()))) text += part.view();
        }
        return portResult;
    });
    // A failure still hands out an allocated empty string next to the error code, so the caller
    // has a string to free in that case too. No partly built condition gets out.
    if (FAILED(hr)) text.clear();
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*out) return E_OUTOFMEMORY;
    return hr;
}

// ---- IContentXML -------------------------------------------------------------------

HRESULT CDeviceContent::ToXML(BSTR* xml) {
    if (!xml) return E_POINTER;
    *xml = nullptr;
    QV_LOG(5, "Entering DeviceContent::ToXML()");
    // Holds the outcome for the service list, apart from hr, which covers building the text. If
    // the list does not offer IContentXML, the text is still handed out without it, and that error
    // code is returned.
    HRESULT result = S_OK;
    std::u16string text;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        const auto fields = Fields();
        text = u"<Device>";
        // Every field but the last, OtherInfo, which follows the service list.
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
            text += u"<";
            text += kProperties[i].element;
            text += u">";
            // Values are escaped, element names are not: the names are fixed text from
            // kProperties. A Model of "A&B" is written as <Model>A&amp;B</Model>.
            text += content::EscapeText(fields[i]->view());
            text += u"</";
            text += kProperties[i].element;
            text += u">";
        }
        if (serviceListSet_) {
            qv::ComPtr<IContentXML> listXml;
            result = serviceList_ ? serviceList_->QueryInterface(IID_IContentXML, listXml.put_void()) : E_NOINTERFACE;
            if (SUCCEEDED(result)) {
                qv::Bstr part;
                // The list's answer is already markup, so it is added without escaping. If its
                // ToXML fails, the record is written without the list and the result is still
                // S_OK.
                if (SUCCEEDED(listXml->ToXML(part.put()))) text += part.view();
                result = S_OK;
            }
        }
        text += u"<OtherInfo>";
        text += content::EscapeText(otherInfo_.view());
        text += u"</OtherInfo></Device>";
        return S_OK;
    });
    if (FAILED(hr)) return E_FAIL;
    *xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*xml) return E_FAIL;
    QV_LOG(5, "Exiting DeviceContent::ToXML(), result: %S", text.c_str());
    return result;
}

// A null argument reads as empty text, which SnippetReader refuses, so it ends in E_FAIL. The
// nodes belong to the reader's document, so reader has to stay alive until Read returns.
HRESULT CDeviceContent::FromXML(BSTR xml) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string text(content::View(xml));
        QV_LOG(4, "CDeviceContent::FromXML(), cpXML: %S!", text.c_str());
        content::SnippetReader reader(text);
        return reader.loaded() ? Read(reader.root()) : E_FAIL;
    });
}

HRESULT CDeviceContent::FromNode(xmlNodePtr element) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        // The level is tested first so that the element is turned back into text only when the
        // line will be logged.
        if (LogAdmits(4)) QV_LOG(4, "CDeviceContent::FromXML(), cpXML: %S!", content::NodeXml(element).c_str());
        return Read(element);
    });
}

// Goes through the rows in order and stops at the first failure. Values stored before that point
// remain, so a failed read can leave the record partly filled.
HRESULT CDeviceContent::Read(xmlNodePtr element) {
    struct Row {
        const char* name;
        HRESULT (CDeviceContent::*put)(BSTR);
        const char* failed;
    };
    // The null put marks ServiceList, which holds nested elements and needs an object of its own
    // instead of a text value. The rows follow the order in which ToXML writes the elements.
    static const Row kRows[] = {
        {"PortID", &CDeviceContent::put_PortID, "CDeviceContent::FromXML(), put_DeviceID failed!"},
        {"FriendlyName", &CDeviceContent::put_FriendlyName, "CDeviceContent::FromXML(), put_FriendlyName failed!"},
        {"Model", &CDeviceContent::put_Model, "CDeviceContent::FromXML(), put_Model failed!"},
        {"ConnectionType", &CDeviceContent::put_ConnectionType, "CDeviceContent::FromXML(), put_ConnectionType failed!"},
        {"Address", &CDeviceContent::put_Address, "CDeviceContent::FromXML(), put_Address failed!"},
        {"hostname", &CDeviceContent::put_HostName, "CDeviceContent::FromXML(), put_HostName failed!"},
        {"AddressType", &CDeviceContent::put_AddressType, "CDeviceContent::FromXML(), put_AddressType failed!"},
        {"PortNumber", &CDeviceContent::put_PortNumber, "CDeviceContent::FromXML(), put_PortNumber failed!"},
        {"EWSHomepageURI", &CDeviceContent::put_EWSHomepageURI, "CDeviceContent::FromXML(), put_EWSHomepageURI failed!"},
        {"PlugAndPlayID", &CDeviceContent::put_PlugAndPlayID, "CDeviceContent::FromXML(), put_PlugAndPlayID failed!"},
        {"ServiceList", nullptr, "CDeviceContent::FromXML(), put_ServiceList failed!"},
        {"OtherInfo", &CDeviceContent::put_OtherInfo, "CDeviceContent::FromXML(), put_OtherInfo failed!"},
    };
    HRESULT hr = S_OK;
    for (const Row& row : kRows) {
        if (!row.put) {
            const std::vector<xmlNodePtr> lists = content::Children(element, row.name);
            if (lists.empty()) continue;  // no ServiceList element: no list is put
            CPComPtr<IContentXML> list;
            hr = qv::CreateByProgId(u"RADIZ.ServiceList.1", list);
            if (FAILED(hr)) return hr;
            if (lists.size() == 1) {
                hr = content::ReadElement(list.Get(), lists[0]);
            } else {
                // Several lists are read as one text, which does not parse.
                std::u16string joined;
                for (size_t i = 0; i < lists.size(); ++i) joined += (i ? u"," : u"") + content::NodeXml(lists[i]);
                qv::Bstr listXml(joined);
                if (listXml.null()) return E_OUTOFMEMORY;
                hr = list->FromXML(listXml);
            }
            if (FAILED(hr)) return hr;
            // The list is attached only after it has read its content, so a failure while reading
            // leaves the list held before in place.
            hr = put_ServiceList(list.Get());
            if (FAILED(hr)) {
                QV_LOG(4, "%s", row.failed);
                return hr;
            }
            continue;
        }
        hr = content::PutChildText(element, row.name, this, row.put);
        if (FAILED(hr)) {
            QV_LOG(4, "%s", row.failed);
            return hr;
        }
    }
    return hr;
}

}  // namespace devcontent
