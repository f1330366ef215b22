// The local alert queue's merge of delivered documents with its transforms,
// the settings applied again, and the hand-over to the master queue.
#include "LocalAlertQueue.h"
#include "common/CallByName.h"

namespace alert {
namespace laq {

namespace {

constexpr char16_t kMergeSheet[] = u"transforms\\LAQ-MergeAlerts.xsl";
constexpr char16_t kSettingsSheet[] = u"transforms\\LAQ-ApplyAlertSettings.xsl";
constexpr char16_t kDamCatalogue[] = u"transforms\\CTLG-Alerts-DAM.xml";
constexpr char16_t kMamCatalogue[] = u"transforms\\CTLG-Alerts-MAM.xml";
constexpr char16_t kSelectors[] =
    u"/xdm:Device/xdm:Status/xdm:StatusCollection/alerts:DeviceAlerts/alerts:Alert/alerts:AlertPayload/dd:Selector";
constexpr LONG kRecurseUser = 0x101;

HRESULT SetNamespaces(IXMLDOMDocument2* doc) {
    qv::Variant value(SelectionNamespaces());
    return doc->setProperty(qv::Bstr(u"SelectionNamespaces"), value.v);
}
HRESULT XmlOf(IXMLDOMNode* node, std::u16string& xml) {
    qv::Bstr text;
    HRESULT hr = node->get_xml(text.put());
    xml = text.str();
    return hr;
}
void Dump(std::u16string_view id, const char* tag, const std::u16string& text) {
    if (!DebugDumpsWanted()) return;
    qv::Bstr b(text);
    WriteDebugDump(id, tag, ".txt", b.get());
}

}  // namespace

qv::ComPtr<IXMLDOMDocument2> NewAlertDocument(HRESULT& hr) {
    qv::ComPtr<IXMLDOMDocument2> doc;
    hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, doc.put_void());
    if (hr == S_OK && !doc) hr = E_POINTER;
    return doc;
}

HRESULT LoadAlertText(IXMLDOMDocument* doc, std::u16string_view text) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(qv::Bstr(text), &ok);
    if (hr == S_OK && ok != VARIANT_TRUE) hr = S_FALSE;
    if (hr != S_OK) LogParseError(doc);
    return hr;
}

std::u16string CDSOLocalAlertQueue::SettingsId() const {
    std::u16string id = id_.str();
    for (size_t at = 0; (at = id.find(u"LAQ;", at)) != std::u16string::npos; at += 14) id.replace(at, 4, u"AlertSettings;");
    return id;
}

// The device's alert settings among the fragment's children.
HRESULT CDSOLocalAlertQueue::Settings(const char* name, qv::ComPtr<IDOMFXObject>& settings) {
    HRESULT hr = parent_ ? parent_->GetObjectById(qv::Bstr(SettingsId()), qv::Bstr(u""), VARIANT_TRUE, settings.put()) : E_UNEXPECTED;
    if (hr == S_OK && !settings) hr = S_FALSE;
    StepFailed(name, hr, __LINE__);
    return hr;
}

HRESULT CDSOLocalAlertQueue::FragmentXml(std::u16string& xml) {
    if (!parent_) return E_UNEXPECTED;
    qv::Bstr text;
    HRESULT hr = parent_->ToXML(kRecurseUser, text.put());
    xml = text.str();
    return hr;
}

HRESULT CDSOLocalAlertQueue::ReadItem(const char* name, const char16_t* item, std::u16string& text) {
    if (!loader_) return E_UNEXPECTED;
    qv::Bstr data;
    HRESULT hr = loader_->GetItem(qv::Bstr(item), 5, data.put());
    if (hr == S_OK) text = data.str();
    else QV_LOG(1, "%s - unable to read %s", name, qv::ToUtf8(item).c_str());
    return hr;
}

// The item read every time; compiled again only when its text changed.
HRESULT CDSOLocalAlertQueue::Stylesheet(const char* name, const char16_t* item, qv::ComPtr<IXSLTemplate>& sheet) {
    std::u16string text;
    HRESULT hr = ReadItem(name, item, text);
    if (hr != S_OK) return hr;
    if (IXSLTemplate* kept = sheets_.Find(item, text)) {
        sheet = qv::ComPtr<IXSLTemplate>(kept);
        return S_OK;
    }
    qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument(&hr);
    if (!doc) return FAILED(hr) ? hr : E_FAIL;
    if ((hr = LoadAlertText(doc.get(), text)) != S_OK) return hr;
    qv::ComPtr<IXSLTemplate> made;
    hr = CoCreateInstance(CLSID_XSLTemplate40, nullptr, CLSCTX_ALL, IID_IXSLTemplate, made.put_void());
    if (hr == S_OK && !made) hr = E_POINTER;
    if (hr != S_OK || (hr = made->putref_stylesheet(doc.get())) != S_OK) return hr;
    sheets_.Keep(item, std::move(text), made);
    sheet = made;
    return S_OK;
}

// S_FALSE for input that is not well formed, as the alert client's
// transform helper answers.
HRESULT CDSOLocalAlertQueue::Transform(const char* name, IXSLTemplate* sheet, const std::u16string& input, std::u16string& output) {
    HRESULT hr = S_OK;
    qv::ComPtr<IXMLDOMDocument2> in = qv::dom::CreateDocument(&hr);
    if (!in) return FAILED(hr) ? hr : E_FAIL;
    if (StepFailed(name, hr = LoadAlertText(in.get(), input), __LINE__)) return hr;
    qv::ComPtr<IXSLProcessor> processor;
    if (StepFailed(name, hr = sheet->createProcessor(processor.put()), __LINE__)) return hr;
    if (StepFailed(name, hr = processor->put_input(qv::Variant::Unknown(in.get()).v), __LINE__)) return hr;
    VARIANT_BOOL done = VARIANT_FALSE;
    if (StepFailed(name, hr = processor->transform(&done), __LINE__)) return hr;
    qv::Variant out;
    if (StepFailed(name, hr = processor->get_output(out.put()), __LINE__)) return hr;
    if (out.v.vt != VT_BSTR) return StepFailed(name, E_UNEXPECTED, __LINE__), E_UNEXPECTED;
    output.assign(qv::View(out.v.bstrVal));
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::MergeAlerts(IXMLDOMDocument2* deviceDocument, bool isEvent) {
    static const char kName[] = "CDSOLocalAlertQueue::MergeAlerts";
    return Run(kName, [&] { return Merge(deviceDocument, isEvent); });
}

// The delivered document's device alerts replaced by a test catalogue.
HRESULT CDSOLocalAlertQueue::Localize(IXMLDOMDocument2* deviceDocument) {
    static const char kName[] = "CDSOLocalAlertQueue::MergeAlerts";
    qv::Variant which;
    static_cast<IDOMFXObject*>(this)->GetAttribute(qv::Bstr(u"masterStrCtlg"), 1, which.put());
    const char16_t* item = TextIs(which, u"dam_ctlg.xml") ? kDamCatalogue : kMamCatalogue;
    std::u16string text;
    HRESULT hr;
    if (StepFailed(kName, hr = ReadItem(kName, item, text), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMDocument2> catalogue = NewAlertDocument(hr);
    if (StepFailed(kName, hr, __LINE__)) return hr;
    if (StepFailed(kName, hr = LoadAlertText(catalogue.get(), text), __LINE__)) return hr;
    if (StepFailed(kName, hr = SetNamespaces(catalogue.get()), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMElement> root, replacement;
    if (StepFailed(kName, hr = deviceDocument->get_documentElement(root.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = catalogue->get_documentElement(replacement.put()), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMNode> old, parent, replaced;
    if (StepFailed(kName, hr = root->selectSingleNode(qv::Bstr(u"//dd:DeviceAlerts"), old.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = old->get_parentNode(parent.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = parent->replaceChild(replacement.get(), old.get(), replaced.put()), __LINE__)) return hr;
    qv::Bstr xml;
    if (StepFailed(kName, hr = deviceDocument->get_xml(xml.put()), __LINE__)) return hr;
    lastDeliveredXml_ = xml.str();
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::Merge(IXMLDOMDocument2* deviceDocument, bool isEvent) {
    static const char kName[] = "CDSOLocalAlertQueue::MergeAlerts";
    HRESULT hr = S_OK;
    if (!deviceDocument) return StepFailed(kName, E_POINTER, __LINE__), E_POINTER;
    if (StepFailed(kName, hr = SetNamespaces(deviceDocument), __LINE__)) return hr;
    if (localizationTestMode_ && (hr = Localize(deviceDocument)) != S_OK) return hr;

    qv::ComPtr<IXMLDOMDocument2> merge = NewAlertDocument(hr);
    if (StepFailed(kName, hr, __LINE__)) return hr;
    qv::ComPtr<IXMLDOMDocument2> second = NewAlertDocument(hr);
    if (StepFailed(kName, hr, __LINE__)) return hr;
    std::u16string fragment;
    if (StepFailed(kName, hr = FragmentXml(fragment), __LINE__)) return hr;
    Dump(id_.view(), ";MergeXML-00", fragment);
    if (StepFailed(kName, hr = LoadAlertText(merge.get(), fragment), __LINE__)) return hr;
    if (!isEvent && StepFailed(kName, hr = DereferenceChild(deviceDocument, kSelectors), __LINE__)) return hr;
    if (StepFailed(kName, hr = AppendChild(merge.get(), deviceDocument), __LINE__)) return hr;

    IDOMFXObject* device = DeviceEntry();
    if (!device) return StepFailed(kName, E_UNEXPECTED, __LINE__), E_UNEXPECTED;
    qv::Bstr deviceXml;
    if (StepFailed(kName, hr = device->ToXML(0, deviceXml.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = LoadAlertText(second.get(), deviceXml.str()), __LINE__)) return hr;
    if (StepFailed(kName, hr = AppendChild(merge.get(), second.get()), __LINE__)) return hr;

    std::u16string input, merged;
    if (StepFailed(kName, hr = XmlOf(merge.get(), input), __LINE__)) return hr;
    Dump(id_.view(), ";MergeXML-01", input);
    qv::ComPtr<IXSLTemplate> mergeSheet, settingsSheet;
    if (StepFailed(kName, hr = Stylesheet(kName, kMergeSheet, mergeSheet), __LINE__)) return hr;
    if (StepFailed(kName, hr = Transform(kName, mergeSheet.get(), input, merged), __LINE__)) return hr;
    Dump(id_.view(), ";MergeXML-02", merged);
    if (StepFailed(kName, hr = Stylesheet(kName, kSettingsSheet, settingsSheet), __LINE__)) return hr;

    qv::ComPtr<IXMLDOMElement> root;
    qv::ComPtr<IXMLDOMNode> oldQueue, removed;
    if (StepFailed(kName, hr = merge->get_documentElement(root.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = root->selectSingleNode(qv::Bstr(u"LocalAlertQueue"), oldQueue.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = root->removeChild(oldQueue.get(), removed.put()), __LINE__)) return hr;
    if (StepFailed(kName, hr = LoadAlertText(second.get(), merged), __LINE__)) return hr;
    if (StepFailed(kName, hr = AppendChild(merge.get(), second.get()), __LINE__)) return hr;

    std::u16string settingsInput, applied;
    if (StepFailed(kName, hr = XmlOf(merge.get(), settingsInput), __LINE__)) return hr;
    Dump(id_.view(), ";MergeXML-02b", settingsInput);
    if (StepFailed(kName, hr = Transform(kName, settingsSheet.get(), settingsInput, applied), __LINE__)) return hr;
    Dump(id_.view(), ";MergeXML-03", applied);
    if (StepFailed(kName, hr = LoadAlertText(merge.get(), applied), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMElement> list;
    qv::ComPtr<IXMLDOMNode> listNode;
    if (StepFailed(kName, hr = merge->get_documentElement(list.put()), __LINE__)) return hr;
    if (!list || FAILED(list->QueryInterface(IID_IXMLDOMNode, listNode.put_void())))
        return StepFailed(kName, E_POINTER, __LINE__), E_POINTER;

    bool changed = false;
    if (StepFailed(kName, hr = DoSave(listNode.get(), &changed), __LINE__)) return hr;
    if (!(localizationTestMode_ || firstDataPending_ || changed) || !InTray()) return S_OK;
    return ToMaster(isEvent);
}

HRESULT CDSOLocalAlertQueue::ToMaster(bool isEvent) {
    static const char kName[] = "CDSOLocalAlertQueue::MergeAlerts";
    firstDataPending_ = false;
    qv::Bstr queueXml;
    AlertDataSource::ToXML(1, queueXml.put());
    Dump(id_.view(), ";MergeXML-04", queueXml.str());
    qv::ComPtr<IDOMFXObject> settings;
    HRESULT hr = Settings(kName, settings);
    if (hr != S_OK) return hr;
    qv::Variant jobOnly;
    settings->GetAttribute(qv::Bstr(u"AlertsJobOnly"), 1, jobOnly.put());
    const bool allow = localizationTestMode_ || isEvent || !TextIs(jobOnly, u"true") || eventTriggeredRead_;
    return MasterMerge(kName, queueXml.str(), allow ? 1 : 0);
}

// The master queue's MergeQueue, called by name on the object the id map
// knows as "MasterAlertQueue".
HRESULT CDSOLocalAlertQueue::MasterMerge(const char* name, const std::u16string& xml, LONG allowNotification) {
    qv::ComPtr<IDOMFXObject> master;
    HRESULT hr = static_cast<IDOMFXObject*>(this)->GetObjectById(qv::Bstr(u"MasterAlertQueue"), qv::Bstr(u""), VARIANT_FALSE, master.put());
    if (hr == S_OK && !master) hr = S_FALSE;
    if (StepFailed(name, hr, __LINE__)) return hr;
    qv::ComPtr<IDispatch> d;
    if (StepFailed(name, hr = master->QueryInterface(IID_IDispatch, d.put_void()), __LINE__)) return hr;
    hr = qv::CallByName(d.get(), u"MergeQueue", qv::Args().Text(xml).I4(allowNotification));
    StepFailed(name, hr, __LINE__);
    return hr;
}

HRESULT CDSOLocalAlertQueue::AlertSettingsChange() {
    static const char kName[] = "CDSOLocalAlertQueue::AlertSettingsChange";
    return Run(kName, [&] { return ApplySettings(); });
}

HRESULT CDSOLocalAlertQueue::ApplySettings() {
    static const char kName[] = "CDSOLocalAlertQueue::AlertSettingsChange";
    HRESULT hr = Stop();
    if (StepFailed(kName, hr, __LINE__)) return hr;
    std::u16string fragment, applied;
    if (StepFailed(kName, hr = FragmentXml(fragment), __LINE__)) return hr;
    qv::ComPtr<IXSLTemplate> sheet;
    if (StepFailed(kName, hr = Stylesheet(kName, kSettingsSheet, sheet), __LINE__)) return hr;
    if (StepFailed(kName, hr = Transform(kName, sheet.get(), fragment, applied), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMDocument2> doc = NewAlertDocument(hr);
    if (StepFailed(kName, hr, __LINE__)) return hr;
    if (StepFailed(kName, hr = LoadAlertText(doc.get(), applied), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMElement> root;
    qv::ComPtr<IXMLDOMNode> node;
    if (StepFailed(kName, hr = doc->get_documentElement(root.put()), __LINE__)) return hr;
    if (!root || FAILED(root->QueryInterface(IID_IXMLDOMNode, node.put_void()))) return StepFailed(kName, E_POINTER, __LINE__), E_POINTER;
    // The settings change the alerts' attributes, not their ids: the list is
    // loaded even though its ids are the same, or the change would be lost.
    const bool pending = firstDataPending_;
    firstDataPending_ = true;
    hr = DoSave(node.get(), nullptr);
    firstDataPending_ = pending;
    if (StepFailed(kName, hr, __LINE__)) return hr;

    qv::ComPtr<IDOMFXObject> settings;
    if ((hr = Settings(kName, settings)) != S_OK) return hr;
    qv::Variant enabled;
    settings->GetAttribute(qv::Bstr(u"AlertsEnabled"), 1, enabled.put());
    if (TextIs(enabled, u"true")) {
        hr = Start();
        StepFailed(kName, hr, __LINE__);
        return hr;
    }
    return MasterMerge(kName, applied, 1);
}

}  // namespace laq
}  // namespace alert
