#include "EventIndex.h"

#include "DataType.h"
#include "FlowSpecErrors.h"
#include "WFDocument.h"
#include "WorkflowContracts.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace flowspec {
namespace {

using qv::dom::SelectSingle;

[[noreturn]] void Invalid(const char* text) { throw CPException(text, kCannotServe); }

std::u16string TextOf(IXMLDOMNode* base, std::u16string_view xpath) {
    auto node = SelectSingle(base, xpath);
    return node ? qv::dom::Text(node.get()) : std::u16string();
}

// @name="value", or the quoting that keeps a value with a double quote whole.
std::u16string AttributeTest(const char16_t* name, const std::u16string& value) {
    const std::u16string literal =
        value.find(u'"') == std::u16string::npos ? u"\"" + value + u"\"" : qv::XPathLiteral(value);
    return std::u16string(u"@") + name + u"=" + literal;
}

}  // namespace

std::u16string EscapeText(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c == u'&') out += u"&amp;";
        else if (c == u'<') out += u"&lt;";
        else if (c == u'>') out += u"&gt;";
        else out += c;
    }
    return out;
}

std::u16string ElementXPath(IXMLDOMNode* element) {
    std::u16string path;
    for (qv::ComPtr<IXMLDOMNode> e(element); e && qv::dom::NodeType(e.get()) == NODE_ELEMENT;
         e = qv::dom::Parent(e.get())) {
        std::u16string level = u"/" + qv::dom::NodeName(e.get());
        std::u16string predicate;
        for (const char16_t* name : {u"id", u"componentType"}) {
            if (!SelectSingle(e.get(), std::u16string(u"@") + name)) continue;
            if (!predicate.empty()) predicate += u" and ";
            predicate += AttributeTest(name, qv::dom::GetAttribute(e.get(), name));
        }
        if (!predicate.empty()) level += u"[" + predicate + u"]";
        path = level + path;
    }
    return path;
}

bool EventIndex::Read(IXMLDOMDocument2* description) {
    WFDescription::CPXMLDocument copy = WFDescription::CPXMLDocument::LoadXML(qv::dom::Xml(description));
    WFDescription::CollectNamespaces(copy, u"/WorkflowSynthesizer/*");
    copy.SetSelectionNamespaces();
    IXMLDOMNode* root = copy.Root().Get();
    if (!SelectSingle(root, u"//EventCapabilities//*")) return false;

    notificationMethod_ = TextOf(root, u"//NotificationMechanisms/Notification/@method");
    if (notificationMethod_ != u"bsi:IBaseClient")
        Invalid("WFDescription - Invalid NotificationMechanisms in EventCapabilities");
    maximumDuration_ = TextOf(root, u"//MaximumDuration");
    if (maximumDuration_.empty()) Invalid("WFDescription - Invalid MaximumDuration in EventCapabilities");
    auto maximum = SelectSingle(root, u"//MaximumSubscriptions");
    if (!maximum) Invalid("WFDescription - Invalid MaximumSubscriptions in EventCapabilities");
    maximumSubscriptions_ = WFDescription::ToUnsignedInt(qv::dom::Text(maximum.get()));
    auto rate = SelectSingle(root, u"//Polling/PollingRate");
    auto jobRate = SelectSingle(root, u"//Polling/JobPollingRate");
    if (rate && jobRate) {
        pollingRate_ = WFDescription::ToUnsignedInt(qv::dom::Text(rate.get()));
        jobPollingRate_ = WFDescription::ToUnsignedInt(qv::dom::Text(jobRate.get()));
    } else {
        pollingRate_ = 600;
        jobPollingRate_ = 10;
    }
    try {
        auto selected = qv::dom::SelectNodes(root, u"//GetValue[@trigger='true']//*");
        if (selected && qv::dom::Length(selected.get()) > 0) BuildTriggerDocument(copy, selected.get());
    } catch (...) {
        Invalid("WFDescription - Could not read xdm events");
    }
    return true;
}

void EventIndex::BuildTriggerDocument(WFDescription::CPXMLDocument& copy, IXMLDOMNodeList* selected) {
    CPXMLNodePtr merged = WFDescription::MergeByNodeID(copy, CPXMLNodeListPtr(selected), u"WorkflowSynthesizer");
    if (!merged) return;
    HRESULT why = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&why);
    if (!doc) throw CPException("Failed to create document", why);
    qv::dom::AppendChild(doc.get(), merged.Get());
    WFDescription::CPXMLDocument triggers{CPXMLDocumentPtr(doc.get())};
    triggers.Namespaces() = copy.Namespaces();
    triggers.SetSelectionNamespaces();
    auto values = qv::dom::SelectNodes(doc.get(), u"//GetValue");
    for (long i = 0, n = qv::dom::Length(values.get()); i < n; ++i) {
        CPXMLNodePtr value(qv::dom::Item(values.get(), i).get());
        qv::dom::SetAttribute(value.Get(), u"xpath", ElementXPath(qv::dom::Parent(value.Get()).get()));
        triggerValues_.push_back(value);
    }
    auto device = SelectSingle(doc.get(), u"/xdm:Device");
    triggerDevice_ = CPXMLNodePtr(device.get());
    triggers_ = std::move(triggers);
}

std::u16string EventIndex::GetCapabilities() const {
    std::u16string out = u"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<EventCapabilities>\n"
                         u"\t<NotificationMechanisms>\n\t\t<Notification method='" +
                         EscapeText(notificationMethod_) +
                         u"'>\n\t\t\t<Input/>\n\t\t</Notification>\n\t</NotificationMechanisms>\n"
                         u"\t<MaximumDuration>" +
                         EscapeText(maximumDuration_) + u"</MaximumDuration>\n\t<MaximumSubscriptions>" +
                         qv::ToUtf16(std::to_string(maximumSubscriptions_)) + u"</MaximumSubscriptions>\n";
    for (const auto& value : triggerValues_) {
        const std::u16string xpath = EscapeText(GetXPathAttribute(value));
        out += u"\t<ChangeDetectedValue>\n\t\t<XPath>" + xpath + u"</XPath>\n\t\t<triggerSpec>\n\t\t\t<XPath>" + xpath +
               u"</XPath>\n\t\t</triggerSpec>\n\t</ChangeDetectedValue>\n";
    }
    return out + u"</EventCapabilities>";
}

CPXMLNodePtr EventIndex::FindTrigger(std::u16string_view name) const {
    if (!triggerDevice_) return {};
    const std::u16string literal = qv::XPathLiteral(name);
    auto found = SelectSingle(triggerDevice_.Get(),
                              u"//GetValue[ObjectID/oid=" + literal + u" or TriggerID=" + literal + u"]");
    return CPXMLNodePtr(found.get());
}

std::vector<std::u16string> EventIndex::ResolveXPath(std::u16string_view xpath) const {
    std::vector<std::u16string> out;
    if (!triggerDevice_) return out;
    try {
        auto selected = qv::dom::SelectNodes(triggerDevice_.Get(), xpath);
        for (long i = 0, n = qv::dom::Length(selected.get()); i < n; ++i)
            out.push_back(GetXPathAttribute(CPXMLNodePtr(qv::dom::Item(selected.get(), i).get())));
    } catch (const CPException&) {
        out.clear();
    }
    return out;
}

std::u16string EventIndex::GetXPathAttribute(const CPXMLNodePtr& node) {
    if (!node) return {};
    return TextOf(node.Get(), u".//@xpath");
}

template <class F> void EventIndex::ForEachTrigger(const AccessorMap& accessors, F&& call) const {
    for (const auto& value : triggerValues_) {
        const std::u16string key = TextOf(value.Get(), u".//ObjectID/oid|.//TriggerID");
        // A suffix names the instance the key stands for, as it does when values are read.
        const std::u16string objectID = key + TextOf(value.Get(), u".//ObjectID/@suffix");
        auto module = accessors.find(TextOf(value.Get(), u".//@accessor"));
        qv::ComPtr<IDataAccess> access;
        if (module == accessors.end() || !module->second ||
            FAILED(module->second->QueryInterface(IID_IDataAccess, access.put_void())))
            continue;
        call(access.get(), qv::MakeBstr(objectID), qv::MakeBstr(key));
    }
}

void EventIndex::EnableTriggers(const AccessorMap& accessors, IUnknown* client) const {
    ForEachTrigger(accessors, [&](IDataAccess* a, BSTR id, BSTR key) { a->EnableTrigger(id, key, client); });
}

void EventIndex::DisableTriggers(const AccessorMap& accessors, IUnknown* client) const {
    ForEachTrigger(accessors, [&](IDataAccess* a, BSTR id, BSTR key) { a->DisableTrigger(id, key, client); });
}

std::u16string EventIndex::ConvertEventValue(const DataTypeMap& types, std::u16string_view data,
                                             const std::u16string& accessor, const std::u16string& type) {
    auto collection = types.find(accessor);
    if (collection == types.end() || !collection->second) return std::u16string(data);
    WFDescription::DataType* t = collection->second->GetDataType(type);
    if (!t) return std::u16string(data);
    const std::u16string text(data);
    std::vector<uint8_t> bytes = HexTextToBytes(text.c_str());
    std::u16string out;
    if (FAILED(t->SetRawValue(bytes.data(), bytes.size())) || FAILED(t->GetString(out))) return std::u16string(data);
    return out;
}

}  // namespace flowspec
