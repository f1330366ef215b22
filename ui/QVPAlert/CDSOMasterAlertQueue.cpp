// "ZEZOD.DSOMasterAlertQueue": the alerts of all local queues of a process.
// Each local queue merges its document in; two transforms of the
// configuration archive make the merged queue and its counters, and the
// queue acts on the counters: the severity event, the pop-up window and the
// rollup sequence. It has no thread, timer or lock of its own.
#include <libxml/tree.h>

#include "AlertClasses.h"
#include "AlertDataSource.h"
#include "CommonUse.h"
#include "EventHandlerDispContainer.h"
#include "EventSource.h"
#include "QVPAlert.h"
#include "QVPCtrls.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "xml/msxml.h"
#include "xml/treeread.h"

namespace alert {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DSOMasterAlertQueue", &IID_IDSOMasterAlertQueue, 1, {}};
constexpr char kSource[] = "DSOMasterAlertQueue";
constexpr char kPopupSource[] = ".\\DSOMasterAlertQueue";
// These two names go both to the loader, which gives the sheet's text, and to the stylesheet
// cache, so a sheet is asked for and kept under one name.
constexpr char16_t kMergeSheet[] = u"transforms\\MAQ-MergeQueue.xsl";
constexpr char16_t kCountSheet[] = u"transforms\\MAQ-SetAttributes.xsl";
// Both tests compare strings: an Alert without a Viewed attribute gives an empty string, which is
// not 'false', and is passed over.
constexpr char16_t kRollupXPath[] = u"//Alert[string(@Viewed)='false' and string(@notifyBy)='rollup']/@id";
constexpr ULONG kWholeQueue = eRecurse | eResolveReferences;
constexpr DWORD kAnyContext = 0x17;

// Leading blanks, an optional sign, the digits that follow; anything else 0.
LONG Counter(std::u16string_view text) {
    // Examples: " -12x" gives -12, an empty text 0, "- 5" also 0 because a blank is no digit. Text
    // is never rejected, so a counter that is missing from the queue reads as 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The loop stops once v has passed 0x7fffffff, so the largest value reached is 2147483647 * 10
    // + 9, which a long long holds. "99999999999" is therefore cut to 2147483647, and the same
    // digits with a minus sign to -2147483647.
    long long v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && v <= 0x7fffffff; ++i) v = v * 10 + (text[i] - u'0');
    if (v > 0x7fffffff) v = 0x7fffffff;
    return static_cast<LONG>(negative ? -v : v);
}

// The local queue of the device an alert id ends with.
std::u16string LocalQueueId(std::u16string_view alertId) {
    // The tail is cut by length alone: of an id with 45 characters the first 7 are dropped and the
    // last 38 follow "LAQ;", 42 in all. An id of 38 characters or fewer is used whole.
    return u"LAQ;" + std::u16string(alertId.size() > 38 ? alertId.substr(alertId.size() - 38) : alertId);
}

// The public methods run private ones of similar names, and most changes end in Counted, which
// replaces the children and fields by the counting sheet's result. What must outlive such a reload
// therefore sits in members: the window, the current rollup alert and the compiled sheets. Merge,
// Launch and NextRollup call one another through the public methods, and the local queues called
// from here may merge back in, so a member has to be right before such a call is made.
class CDSOMasterAlertQueue final
    : public qv::ui::ScriptEventsImpl<
          qv::ui::EventClass<AlertDataSource, CDSOMasterAlertQueue, IDSOMasterAlertQueue, _IDSOMasterAlertQueueEvents>> {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOMasterAlertQueue", CLSID_DSOMasterAlertQueue, kErrors};

    CDSOMasterAlertQueue() : ScriptEventsImpl(u"DSOMasterAlertQueue") {}

    // The body is a lambda given to Run with the method's name for the log. The private methods
    // report by HRESULT but may also throw CPException, so they are to be entered through Run.
    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        return Run("CDSOMasterAlertQueue::ParseXML", [&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    }

    // Any nonzero value allows notification, so 1 and VARIANT_TRUE (-1) mean the same.
    HRESULT MergeQueue(BSTR bstrQueueXML, LONG bAllowNotification) override {
        return Run("CDSOMasterAlertQueue::MergeQueue", [&] { return Merge(bstrQueueXML, bAllowNotification != 0); });
    }
    // A null or empty id leaves the page of an existing window alone; a mode other than "hide" or
    // "show" leaves its visibility alone.
    HRESULT LaunchAlertsPopup(BSTR bstrID, BSTR mode) override {
        return Run("CDSOMasterAlertQueue::LaunchAlertsPopup", [&] { return Launch(bstrID, mode); });
    }
    HRESULT Dismiss(BSTR bstrAlertID) override {
        return Run("CDSOMasterAlertQueue::Dismiss", [&] { return DismissOne(bstrAlertID); });
    }
    HRESULT DismissAll() override { return Run("CDSOMasterAlertQueue::DismissAll", [&] { return DismissEvery(); }); }
    HRESULT Viewed(BSTR bstrAlertID) override {
        return Run("CDSOMasterAlertQueue::Viewed", [&] { return ViewedOne(bstrAlertID); });
    }
    HRESULT ViewedAll() override { return Run("CDSOMasterAlertQueue::ViewedAll", [&] { return ViewedEvery(); }); }
    HRESULT CreateNextRollup() override { return Run("CDSOMasterAlertQueue::CreateNextRollup", [&] { return NextRollup(); }); }
    HRESULT RemoveAllMatchingRefs(BSTR bstrSubstring, LONG bRemoveFromLAQ) override {
        return Run("CDSOMasterAlertQueue::RemoveAllMatchingRefs", [&] { return RemoveRefs(bstrSubstring, bRemoveFromLAQ != 0); });
    }
    HRESULT FireOnUpdateAlertSettingsView() override {
        return Run("CDSOMasterAlertQueue::FireOnUpdateAlertSettingsView", [&] {
            // Not in the event interface: the script handlers get it by name.
            return Fire(0, u"OnUpdateAlertSettingsView", nullptr, {});
        });
    }
    HRESULT PrepareForShutdown() override { return Run("CDSOMasterAlertQueue::PrepareForShutdown", [&] { return Shutdown(); }); }

private:
    // A queue released without PrepareForShutdown closes its window here. After that call popup_
    // is null, so the window is not closed twice.
    ~CDSOMasterAlertQueue() override {
        if (popup_) popup_->Close();
        popup_ = nullptr;
    }

    IDOMFXObject* Self() { return static_cast<IDOMFXObject*>(this); }
    // Callers test against S_OK, so S_FALSE is logged and handed back like an error although
    // SUCCEEDED holds for it. The line is a parameter because __LINE__ has to be taken where the
    // failure happened.
    static HRESULT Failed(const char* name, HRESULT hr, int line, const char* source = kSource) {
        LogError(name, hr, source, line);
        return hr;
    }

    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader, VARIANT& Param) {
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> element;
        // A string is parsed into a document of its own; an object is asked for its node. Input
        // that yields no element is not an error: the method returns S_OK and the queue stays as
        // it was.
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (!doc) return S_OK;
            // Has to be set before the load, since it governs the parse itself.
            doc->put_validateOnParse(VARIANT_FALSE);
            if (!qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal))) return S_OK;
            if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, element.put_void());
        } else if (IUnknown* p = domfx::ObjectIn(XML)) {
            p->QueryInterface(IID_IXMLDOMNode, element.put_void());
        }
        if (!element) return S_OK;
        const auto attrs = TakeElement(element.get(), NamespaceContext, XMLModuleLoader);
        auto id = attrs.find(u"id");
        // The id and type are in place before the object is entered in the id map and before its
        // fields are parsed. An element without an id gets an empty one.
        id_ = qv::Bstr(id == attrs.end() ? std::u16string() : id->second);
        type_ = qv::Bstr(qv::dom::NodeName(element.get()));
        AddToIdMap(Param);
        HRESULT hr = ParseFields(element.get(), Param, XMLModuleLoader);
        QV_LOG(0x4000, "CDSOMasterAlertQueue::ParseXML | %S | %S", Txt(type_), Txt(id_));
        return hr;
    }

    // The field's text; a missing one is added empty when asked.
    std::u16string Attr(const char16_t* name, bool addMissing = false) {
        auto it = fields_.find(name);
        // Without addMissing the lookup leaves fields_ untouched, so asking for a counter cannot
        // add a field to the queue.
        if (it == fields_.end()) {
            if (addMissing) fields_[name] = Field{nullptr, {}};
            return {};
        }
        // A field is either plain text or an object. An object is written out anew on each call,
        // so the text follows its present state.
        if (!it->second.object) return it->second.text;
        qv::Bstr text;
        it->second.object->ToText(kWholeQueue, text.put());
        return text.str();
    }
    // Only the exact text "true" counts. A queue without it is still merged, counted and reloaded,
    // but reports no severity, opens no pop-up from a merge and starts no rollup there.
    bool Filtered() { return Attr(u"filter") == u"true"; }

    qv::Bstr QueueXml() {
        qv::Bstr xml;
        // The base class's ToXML is named outright, which bypasses any override. Failure goes
        // through CPCheck, as the return value is the text itself.
        CPCheck(AlertDataSource::ToXML(kWholeQueue, xml.put()));
        return xml;
    }
    // The queue's text inside the merge's wrapper, written once into its place.
    static qv::Bstr Wrapped(std::u16string_view text) {
        static constexpr std::u16string_view kOpen = u"<MergeLAQintoMAQ>", kClose = u"</MergeLAQintoMAQ>";
        qv::Bstr out;
        // SysAllocStringLen adds room for the final zero itself, so the length is that of the
        // three parts: 100 characters of queue give 17 + 100 + 18 = 135.
        BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(kOpen.size() + text.size() + kClose.size()));
        if (!b) throw CPException("no memory for the merge's input", E_OUTOFMEMORY);
        *out.put() = b;
        // The inner copy returns the position just after the opening tag, where the queue's text
        // begins. With 100 characters it fills 17 to 116 and the closing tag starts at 117.
        text.copy(std::copy(kOpen.begin(), kOpen.end(), b), text.size());
        std::copy(kClose.begin(), kClose.end(), b + kOpen.size() + text.size());
        return out;
    }
    static qv::ComPtr<IXMLDOMDocument2> NewDocument() {
        qv::ComPtr<IXMLDOMDocument2> doc = qv::dom::CreateDocument();
        // Throws instead of returning null, so callers use the document without a test.
        if (!doc) throw CPException("no DOM document", E_FAIL);
        doc->put_validateOnParse(VARIANT_FALSE);
        return doc;
    }
    static HRESULT Load(IXMLDOMDocument2* doc, BSTR text) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = doc->loadXML(text, &ok);
        // A call that succeeds but reports an unparsed text is turned into S_FALSE, which leaves
        // S_OK as the single sign of a loaded document.
        if (hr == S_OK && ok != VARIANT_TRUE) hr = S_FALSE;
        if (hr != S_OK) LogParseError(doc);
        return hr;
    }
    // The item is read every time; its compiled form is kept while the text stays.
    template <class Input, class Output> HRESULT Transform(const char16_t* sheet, Input input, Output&& out) {
        // Both sheets come through the loader; a queue that was never given one cannot merge or
        // recount.
        if (!loader_) return E_POINTER;
        qv::Bstr text;
        HRESULT hr = loader_->GetItem(qv::Bstr(sheet), 5, text.put());
        if (hr != S_OK) return hr;
        // The type of the output picks the form of the result: a Bstr receives text and the input
        // is moved in, a document is filled as a tree. The decay is needed because an lvalue Bstr
        // deduces Output as a reference, which would not compare equal.
        if constexpr (std::is_same_v<std::decay_t<Output>, qv::Bstr>)
            return ApplyXSLTransform(sheets_, sheet, std::move(text), std::move(input), out.put());
        else
            return ApplyXSLTransform(sheets_, sheet, std::move(text), input, out);
    }
    // Text that reading a result would drop: there the trees take the text path.
    // One walk of the parsed tree, as //text()[not(normalize-space())] finds it.
    static bool HasBlankText(IXMLDOMDocument2* doc) {
        qv::ComPtr<IXMLNodeTree> tree;
        // A document that does not offer its tree cannot be examined and counts as having blank
        // text, which sends the merge down the text path.
        if (FAILED(doc->QueryInterface(IID_IXMLNodeTree, tree.put_void())) || !tree) return true;
        return tree->ReadTree(
                   [](xmlNodePtr top, void*) -> HRESULT {
                       // Depth first without recursion, so deep nesting costs no stack: down to
                       // the first child, else to the next sibling, else up until a parent has
                       // one. In <b>x</b> <c/> the walk goes from b to x, finds no sibling, climbs
                       // to b and steps to the blank between the elements, where it stops with
                       // S_OK.
                       for (xmlNodePtr n = qvxml::FirstShownChild(top); n && n != top;) {
                           if (xmlIsBlankNode(n)) return S_OK;
                           if (xmlNodePtr down = n->type == XML_ELEMENT_NODE ? qvxml::FirstShownChild(n) : nullptr) {
                               n = down;
                               continue;
                           }
                           while (n != top && !n->next) n = n->parent;
                           // Climbing back to the starting node means all below it has been seen.
                           // Its own siblings are not part of the walk.
                           if (n == top) break;
                           n = n->next;
                       }
                       // S_FALSE tells "none found" from the S_OK of a hit; the comparison after
                       // the call turns the two into a bool.
                       return S_FALSE;
                   },
                   nullptr) == S_OK;
    }
    void Dump(const char* tag, BSTR text) {
        // The id is looked up only when dumps are wanted, so a call costs next to nothing
        // otherwise.
        if (DebugDumpsWanted()) WriteDebugDump(Attr(u"id"), tag, ".txt", text);
    }

    // The event to the advised sinks (dispid given) and to the script
    // handlers of its name; the queue's main interface is the first argument.
    HRESULT Fire(DISPID id, const char16_t* name, const char16_t* text, const std::vector<qv::ComPtr<IDispatch>>& sinks) {
        IDSOMasterAlertQueue* self = this;
        // A handler may release the last outside reference to the queue; this one keeps it alive
        // until the event has been delivered.
        qv::ComPtr<IDSOMasterAlertQueue> keep(self);
        qv::Args args;
        args.Dispatch(self);
        // A null text leaves the argument out altogether: the handler then gets the queue alone,
        // not an empty second argument.
        if (text) args.Text(text);
        qv::Variant result;
        return handlers_.FireEvent(id, args.Params(), result.put(), name, sinks);
    }
    std::vector<qv::ComPtr<IDispatch>> Sinks() {
        // A copy that holds its own references, so a sink that advises or unadvises while the
        // event runs does not disturb the list being walked.
        std::vector<qv::ComPtr<IDispatch>> sinks;
        for (auto& s : events_.Sinks()) sinks.push_back(s);
        return sinks;
    }

    HRESULT Merge(BSTR queueXml, bool allowNotification) {
        static const char kName[] = "CDSOMasterAlertQueue::MergeQueue";
        auto input = NewDocument(), part = NewDocument();
        // The queue's own text is one element without a prolog: it is read
        // inside the wrapper rather than read alone and copied in.
        const qv::Bstr own = QueueXml();
        // An empty text would pass inside the wrapper as an empty element. Loaded bare it is no
        // document, so the merge stops here rather than build a new queue from nothing.
        HRESULT hr = own.view().empty() ? Load(part.get(), own.get()) : Load(input.get(), Wrapped(own.view()).get());
        if (hr != S_OK) return Failed(kName, hr, __LINE__);
        // The second document is free again at this point and takes the queue handed in.
        if ((hr = Load(part.get(), queueXml)) != S_OK) return Failed(kName, hr, __LINE__);
        if ((hr = AppendChild(input.get(), part.get())) != S_OK) return Failed(kName, hr, __LINE__);
        if (DebugDumpsWanted()) {
            // Writing the input out as text is work for the dump alone, hence the test here as
            // well as inside Dump.
            qv::Bstr inputXml;
            if ((hr = input->get_xml(inputXml.put())) != S_OK) return Failed(kName, hr, __LINE__);
            Dump(";MergeXML-01", inputXml.get());
        }
        // Without dumps the results stay trees, not written out to be read
        // again, unless they hold text the reading would drop.
        qv::ComPtr<IXMLDOMDocument2> tree, counted;
        if (!DebugDumpsWanted()) {
            tree = NewDocument();
            counted = NewDocument();
            // The merge sheet's tree is the input of the counting sheet, so the order of the two
            // is fixed. The queue itself has not changed yet, and a failure in either leaves it as
            // it was.
            if ((hr = Transform(kMergeSheet, input.get(), tree.get())) != S_OK) return Failed(kName, hr, __LINE__);
            if ((hr = Transform(kCountSheet, tree.get(), counted.get())) != S_OK) return Failed(kName, hr, __LINE__);
            // Dropping the counted tree selects the text path below, which starts again from the
            // same input with the merge sheet. Nothing of the two trees is used then.
            if (HasBlankText(tree.get()) || HasBlankText(counted.get())) counted = nullptr;
        }
        if (counted) {
            if ((hr = Counted(counted.get())) != S_OK) return Failed(kName, hr, __LINE__);
        } else {
            qv::Bstr merged;
            if ((hr = Transform(kMergeSheet, input.get(), merged)) != S_OK) return Failed(kName, hr, __LINE__);
            Dump(";MergeXML-02", merged.get());
            if ((hr = SetMAQAttributes(merged)) != S_OK) return Failed(kName, hr, __LINE__);
        }
        // The fields now come from the counting sheet's result, so the counters read below are
        // those of the merged queue.
        if (!Filtered()) return S_OK;

        const LONG popups = Counter(Attr(u"numPopups")), popupsViewed = Counter(Attr(u"numPopupsViewed"));
        const LONG rollups = Counter(Attr(u"numRollups")), rollupsViewed = Counter(Attr(u"numRollupsViewed"));
        QV_LOG(0x2000, "%s - %i popups, %i viewed, %i rollups, %i viewed", kName, static_cast<int>(popups),
                static_cast<int>(popupsViewed), static_cast<int>(rollups), static_cast<int>(rollupsViewed));
        QV_LOG(0x2000, "%s - popup %p, rollup alert '%S'", kName, static_cast<void*>(popup_.get()), rollupId_.c_str());
        // What counts is the number not yet viewed: 3 pop-ups with 1 viewed leave 2 and launch the
        // window minimized. With 3 of 3 viewed nothing is launched, but the window also stays,
        // because 3 + 0 alerts are still there; it is hidden once pop-ups and rollups are both 0.
        if (popups - popupsViewed > 0 && allowNotification) {
            if ((hr = LaunchAlertsPopup(nullptr, qv::Bstr(u"hide").get())) != S_OK) return Failed(kName, hr, __LINE__);
        } else if (popups - popupsViewed <= 0 && popup_ && popups + rollups == 0) {
            if ((hr = popup_->put_Show(VARIANT_FALSE)) != S_OK) return Failed(kName, hr, __LINE__);
        }
        // Asked after the launch above, so the window's new state counts. A rollup id that is
        // still set means a sequence is under way, and a merge must not move it on.
        if (allowNotification && !PopupShown() && rollups - rollupsViewed > 0 && rollupId_.empty()) {
            if ((hr = CreateNextRollup()) != S_OK) return Failed(kName, hr, __LINE__);
        }
        return S_OK;
    }
    bool PopupShown() {
        VARIANT_BOOL shown = VARIANT_FALSE;
        // No window, or one that fails to answer, counts as not shown.
        return popup_ && popup_->get_Show(&shown) == S_OK && shown == VARIANT_TRUE;
    }

    // The counting transform, the queue reloaded from its result, and the
    // highest severity present reported.
    HRESULT SetMAQAttributes(const qv::Bstr& text) {
        static const char kName[] = "CDSOMasterAlertQueue::SetMAQAttributes";
        auto doc = NewDocument();
        qv::Bstr counted;
        // Transform moves its text input away, so it is given a copy and the caller's text stays
        // whole.
        HRESULT hr = Transform(kCountSheet, qv::Bstr(text.view()), counted);
        if (hr != S_OK) return Failed(kName, hr, __LINE__);
        Dump(";MergeXML-03", counted.get());
        if ((hr = Load(doc.get(), counted.get())) != S_OK) return Failed(kName, hr, __LINE__);
        return Counted(doc.get());
    }
    // The queue reloaded from the counting transform's result.
    HRESULT Counted(IXMLDOMDocument2* doc) {
        // The merge's tree path comes straight here; with the same name in the log its failures
        // read like those of the text path.
        static const char kName[] = "CDSOMasterAlertQueue::SetMAQAttributes";
        HRESULT hr = S_OK;
        qv::ComPtr<IXMLDOMElement> root = qv::dom::DocumentElement(doc);
        if (!root) return Failed(kName, E_FAIL, __LINE__);
        // Written with false on purpose: the fields still hold the old counters, and writing them
        // onto the element would overwrite the new ones.
        if ((hr = DoSave(root.get(), false)) != S_OK) return Failed(kName, hr, __LINE__);
        if (!Filtered()) return S_OK;
        // The first nonzero counter from the top wins: with no fatal errors, 2 warnings and 5
        // infos the text is "Warning". The event goes out after each reload of a filtered queue,
        // with the same text if the severity has stayed the same.
        const char16_t* severity = u"None";
        if (Counter(Attr(u"numErrorFatal"))) severity = u"Fatal";
        else if (Counter(Attr(u"numWarning"))) severity = u"Warning";
        else if (Counter(Attr(u"numInfo"))) severity = u"Info";
        else if (Counter(Attr(u"numPSDiag"))) severity = u"PSDiag";
        // Nobody listening (S_FALSE) is no failure of the queue.
        hr = Fire(1, u"OnHighSeverityChange", severity, Sinks());
        if (FAILED(hr)) return Failed(kName, hr, __LINE__);
        return S_OK;
    }

    // Reloads the queue from the element; with writeAttributes its text
    // fields are first written onto the element.
    HRESULT DoSave(IXMLDOMElement* element, bool writeAttributes) {
        return Run("CDSOMasterAlertQueue::DoSave", [&] { return Reload(element, writeAttributes); });
    }
    HRESULT Reload(IXMLDOMElement* element, bool writeAttributes) {
        static const char kName[] = "CDSOMasterAlertQueue::DoSave";
        // No element means nothing to reload and is a success; ViewedEvery relies on this.
        if (!element) return S_OK;
        HRESULT hr = S_OK;
        if (writeAttributes) {
            for (const auto& [name, field] : fields_) {
                // A field held as an object has no plain text to set as an attribute.
                if (field.object) continue;
                qv::Variant value(field.text);
                hr = element->setAttribute(qv::Bstr(name).get(), value.v);
                if (hr != S_OK)
                    QV_LOG(1, "%s - failed to set attribute '%s' to '%s'.  hr =  %#08x", kName, qv::ToUtf8(name).c_str(),
                            qv::ToUtf8(field.text).c_str(), static_cast<unsigned>(hr));
            }
        }
        qv::ComPtr<IXMLDOMNode> node;
        HRESULT q = element->QueryInterface(IID_IXMLDOMNode, node.put_void());
        if (FAILED(q) && q != E_NOINTERFACE) throw CPException("element without node", q);
        // Starts as the whole node. If leading references are kept, it is replaced by a copy
        // holding the remaining children, so the kept ones are not added a second time; otherwise
        // all children go first and the whole node is read.
        qv::ComPtr<IXMLDOMNode> rest = node;
        if (!node || !KeepLeadingReferences(node.get(), rest)) DOMFXObjectImpl::RemoveAll();
        // Cleared in both cases, or an attribute that the new element lacks would survive with its
        // old value.
        fields_.clear();
        notify_ = false;
        qv::Variant none;
        ParseFields(rest.get(), none.v, none.v);
        // Comes last, when children and fields both belong to the new state.
        RefreshBindings();
        return hr;
    }

    // The idref a Reference element gives its object: the last attribute of
    // that name in any case (as the DOM names it, so without a prefix),
    // written into idref.
    static void ElementIdRef(xmlNodePtr element, std::u16string& idref) {
        // The buffer is reused from element to element, so it is emptied first; an element without
        // an idref then gives an empty text.
        idref.clear();
        for (xmlAttrPtr a = element->properties; a; a = a->next) {
            if ((a->ns && a->ns->prefix) || xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>("idref")) != 0) continue;
            // Emptied again for each match, since the text is appended: idref='a' IDREF='b' gives
            // "b", not "ab".
            idref.clear();
            qvxml::AppendNodeText(idref, reinterpret_cast<xmlNodePtr>(a));
        }
    }
    // How many leading children of the element are Reference elements (by
    // the DOM's name) to the idrefs of the queue's leading references, read
    // in one pass over the parsed tree.
    size_t LeadingReferences(IXMLDOMNode* node) {
        std::vector<qv::Bstr> have;
        have.reserve(list_.items().size());
        // Stops at the first item that is not a Reference or cannot be read. Only an unbroken run
        // from the start can be matched by position.
        for (const auto& item : list_.items()) {
            qv::ComPtr<IDOMFXReference> ref;
            qv::Bstr type, idref;
            if (FAILED(item->QueryInterface(IID_IDOMFXReference, ref.put_void())) || !ref || FAILED(item->get_Type(type.put())) ||
                type.view() != u"Reference" || FAILED(ref->get_IdRef(idref.put())))
                break;
            have.push_back(std::move(idref));
        }
        qv::ComPtr<IXMLNodeTree> tree;
        // Zero makes the caller read everything again, which is the fallback whenever the
        // comparison cannot be made.
        if (have.empty() || FAILED(node->QueryInterface(IID_IXMLNodeTree, tree.put_void())) || !tree) return 0;
        struct Walk {
            const std::vector<qv::Bstr>* have;
            size_t kept;
            std::u16string idref;
        } walk{&have, 0, {}};
        tree->ReadTree(
            [](xmlNodePtr element, void* context) -> HRESULT {
                auto* w = static_cast<Walk*>(context);
                for (xmlNodePtr c = qvxml::FirstShownChild(element); c && w->kept < w->have->size(); c = c->next) {
                    // Nodes the DOM does not show are skipped without ending the run. The count
                    // thus equals an index into childNodes, which MoveChildrenAfter depends on.
                    // Any shown node other than an unprefixed Reference element, a comment for
                    // instance, ends it.
                    if (!qvxml::ShownByDom(c)) continue;
                    if (qvxml::NodeTypeOf(c) != NODE_ELEMENT || (c->ns && c->ns->prefix) ||
                        xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>("Reference")) != 0)
                        break;
                    ElementIdRef(c, w->idref);
                    // Order matters as well as content: with A, B, C in the queue and A, B, D in
                    // the element, two are kept and C is replaced by D.
                    if (w->idref != (*w->have)[w->kept].view()) break;
                    ++w->kept;
                }
                return S_OK;
            },
            &walk);
        return walk.kept;
    }
    // A merge mostly keeps the references it had, in their order: the
    // leading children that are references to the same idrefs as the
    // element's leading Reference elements stay (their targets looked up
    // afresh), only the children after them are removed, as RemoveAll
    // would, and rest becomes the node to read the others from, without
    // those elements. False when nothing is kept (the whole node is read again).
    bool KeepLeadingReferences(IXMLDOMNode* node, qv::ComPtr<IXMLDOMNode>& rest) {
        const auto& items = list_.items();
        const size_t kept = LeadingReferences(node);
        // The nodes are split before the list is touched, so a false result here leaves the
        // queue's children complete for the full reload.
        if (!kept || !MoveChildrenAfter(node, kept, rest)) return false;
        qv::ComPtr<IDOMFXObject> document;
        Self()->get_OwnerDocument(document.put());
        for (size_t i = 0; i < kept; ++i) {
            // a new document first, so the reference lets go of its target
            items[i]->put_OwnerDocument(nullptr);
            items[i]->put_OwnerDocument(document.get());
        }
        // Removing from the end leaves the positions of the kept items alone. A failed removal
        // breaks the loop, which would otherwise never end because the count stays the same.
        while (list_.Count() > kept) {
            qv::ComPtr<IDOMFXObject> gone;
            if (list_.Remove(qv::Variant::UI4(list_.Count() - 1).v, gone.put()) != S_OK) break;
            if (gone) gone->RemoveAll();
        }
        ChangeNotify(nullptr, nullptr, 0);
        return true;
    }

    // The children after the first count into a shallow copy of the node:
    // the kept ones are most of a large queue, and stay where they are.
    static bool MoveChildrenAfter(IXMLDOMNode* node, size_t count, qv::ComPtr<IXMLDOMNode>& into) {
        qv::ComPtr<IXMLDOMNodeList> children;
        qv::ComPtr<IXMLDOMNode> copy, child;
        // The shallow copy brings the attributes but no children, so reading fields from it still
        // finds all the counters.
        if (FAILED(node->get_childNodes(children.put())) || !children || FAILED(node->cloneNode(VARIANT_FALSE, copy.put())) ||
            !copy)
            return false;
        // none after the first count: nothing to move
        if (FAILED(children->get_item(static_cast<LONG>(count), child.put()))) child = nullptr;
        while (child) {
            qv::ComPtr<IXMLDOMNode> next, moved;
            // Fetched before the move: afterwards the child belongs to the copy and its next
            // sibling is no longer the one to go on with.
            child->get_nextSibling(next.put());
            // Some children may have left the node already, so falling back to reading the whole
            // node would lose them; the reload is given up instead.
            if (FAILED(copy->appendChild(child.get(), moved.put()))) throw CPException("a merged child cannot be moved", E_FAIL);
            child = std::move(next);
        }
        into = std::move(copy);
        return true;
    }

    HRESULT NextRollup() {
        static const char kName[] = "CDSOMasterAlertQueue::CreateNextRollup";
        qv::ComPtr<IDOMFXObject> view;
        HRESULT hr = Self()->GetObjectById(qv::Bstr(u"RollupView").get(), qv::Bstr(u"").get(), VARIANT_FALSE, view.put());
        if (hr == S_OK && !view) hr = S_FALSE;
        if (hr != S_OK) return Failed(kName, hr, __LINE__);
        qv::ComPtr<IDOMFXObject> gone;
        // The view keeps its rollup reference at position 0. The result is not checked, as the
        // view may be empty.
        view->Remove(qv::Variant::UI4(0).v, gone.put());
        if (PopupShown()) return S_OK;
        // The current alert is marked before the search, which looks for unviewed ones and would
        // otherwise meet it again. rollupId_ is still set meanwhile, so a merge made from within
        // this call starts no second sequence. A null id does nothing.
        ViewedOne(rollupId_.empty() ? nullptr : qv::Bstr(rollupId_).get());
        auto doc = NewDocument();
        if ((hr = Load(doc.get(), QueueXml().get())) != S_OK) return Failed(kName, hr, __LINE__);
        qv::Bstr next;
        *next.put() = GetNodeText(doc.get(), kRollupXPath);
        if (next.view().empty()) {
            // The sequence is over; with the id empty the next merge may start another.
            rollupId_.clear();
            return S_OK;
        }
        rollupId_ = next.str();
        // The id goes into a quoted attribute of markup that is parsed again, so it has to be
        // escaped.
        qv::Variant reference(u"<Reference idref='" + qv::EscapeXml(rollupId_) + u"' />");
        qv::ComPtr<IDOMFXObject> added;
        if ((hr = view->Add(reference.v, qv::Variant::UI4(0).v, VARIANT_FALSE, added.put())) != S_OK) return Failed(kName, hr, __LINE__);
        // Fired after the view holds the new reference, so a handler that looks there finds the
        // alert.
        hr = Fire(2, u"OnRollupAlert", nullptr, Sinks());
        if (FAILED(hr)) return Failed(kName, hr, __LINE__);
        return S_OK;
    }

    // The local queue that holds the alert.
    HRESULT LocalQueue(const char* name, std::u16string_view alertId, qv::ComPtr<IDSOLocalAlertQueue>& queue) {
        qv::ComPtr<IDOMFXObject> found;
        HRESULT hr = Self()->GetObjectById(qv::Bstr(LocalQueueId(alertId)).get(), nullptr, VARIANT_FALSE, found.put());
        // Success without an object becomes S_FALSE, so queue is to be used only when the result
        // is S_OK.
        if (hr == S_OK && !found) hr = S_FALSE;
        if (hr == S_OK) hr = found->QueryInterface(IID_IDSOLocalAlertQueue, queue.put_void());
        if (hr == S_OK && !queue) hr = E_NOINTERFACE;
        if (hr != S_OK) LogError(name, hr, kSource, __LINE__);
        return hr;
    }
    // The local queues below "AllDevices".
    HRESULT LocalQueues(const char* name, std::vector<qv::ComPtr<IDSOLocalAlertQueue>>& queues, bool stopAtFailure) {
        qv::ComPtr<IDOMFXObject> all;
        HRESULT hr = Self()->GetObjectById(qv::Bstr(u"AllDevices").get(), nullptr, VARIANT_FALSE, all.put());
        if (hr == S_OK && !all) hr = S_FALSE;
        if (hr != S_OK) return Failed(name, hr, __LINE__);
        qv::ComPtr<IDOMFXObjectCollection> found;
        const qv::Bstr type(u"LocalAlertQueue");
        hr = all->GetObjectsByType(found.put(), type.get(), qv::Bstr(u"").get(), 5);
        ULONG count = 0;
        if (hr == S_OK && !found) hr = E_FAIL;
        if (hr == S_OK) hr = found->get_Count(&count);
        if (hr != S_OK) return Failed(name, hr, __LINE__);
        // The queues are gathered with references before the caller acts on them, so what a queue
        // does to the tree during its call does not affect the walk.
        for (ULONG i = 0; i < count; ++i) {
            qv::ComPtr<IDOMFXObject> item;
            qv::ComPtr<IDSOLocalAlertQueue> queue;
            HRESULT r = found->Item(qv::Variant::UI4(i).v, type.get(), item.put());
            if (r == S_OK && !item) r = E_FAIL;
            if (r == S_OK) r = item->QueryInterface(IID_IDSOLocalAlertQueue, queue.put_void());
            if (r != S_OK) {
                LogError(name, r, kSource, __LINE__);
                // With stopAtFailure the error goes back to the caller. Without it the walk ends
                // at the bad item, and the queues found before it are returned with S_OK.
                if (stopAtFailure) return r;
                break;
            }
            queues.push_back(std::move(queue));
        }
        return S_OK;
    }

    HRESULT ViewedOne(BSTR alertId) {
        // NextRollup passes null when no rollup is current.
        if (!alertId) return S_OK;
        qv::ComPtr<IDSOLocalAlertQueue> queue;
        HRESULT hr = LocalQueue("CDSOMasterAlertQueue::Viewed", qv::View(alertId), queue);
        return hr == S_OK ? queue->Viewed(alertId) : hr;
    }
    HRESULT ViewedEvery() {
        static const char kName[] = "CDSOMasterAlertQueue::ViewedAll";
        std::vector<qv::ComPtr<IDSOLocalAlertQueue>> queues;
        HRESULT hr = LocalQueues(kName, queues, false);
        if (hr != S_OK) return hr;
        const qv::Bstr none(u"");
        for (auto& q : queues) {
            // The first queue to fail ends the loop; those before it stay viewed.
            if ((hr = q->ViewedAll(none.get())) != S_OK) {
                LogError(kName, hr, kSource, __LINE__);
                break;
            }
        }
        // With a null element nothing is reloaded and the result is success, so a failure in the
        // loop above shows in the log alone.
        return DoSave(nullptr, false);
    }
    HRESULT DismissOne(BSTR alertId) {
        static const char kName[] = "CDSOMasterAlertQueue::Dismiss";
        qv::ComPtr<IDOMFXObjectCollection> refs;
        const qv::Bstr type(u"Reference");
        HRESULT hr = Self()->GetObjectsByType(refs.put(), type.get(), qv::Bstr(u"").get(), 5);
        ULONG count = 0;
        if (hr == S_OK && !refs) hr = E_FAIL;
        if (hr == S_OK) hr = refs->get_Count(&count);
        if (hr != S_OK) return Failed(kName, hr, __LINE__);
        // An item that cannot be read is logged and passed over, so it does not keep the wanted
        // alert from being found. The search ends at the first reference whose idref equals the id
        // exactly.
        for (ULONG i = 0; i < count; ++i) {
            qv::ComPtr<IDOMFXObject> ref;
            qv::Variant idref;
            HRESULT r = refs->Item(qv::Variant::UI4(i).v, type.get(), ref.put());
            if (r == S_OK && !ref) r = E_FAIL;
            if (r == S_OK) r = ref->GetAttribute(qv::Bstr(u"idref").get(), 1, idref.put());
            if (r != S_OK) {
                LogError(kName, r, kSource, __LINE__);
                continue;
            }
            if (idref.v.vt != VT_BSTR || qv::View(idref.v.bstrVal) != qv::View(alertId)) continue;
            qv::ComPtr<IDOMFXObject> removed;
            // Removed by object, since its index in this collection need not be its position in
            // the queue. A failure is only logged, and the local queue is still told below.
            if ((r = Self()->Remove(qv::Variant::Unknown(ref.get()).v, removed.put())) != S_OK) LogError(kName, r, kSource, __LINE__);
            break;
        }
        // The recount, with its severity event, comes before the local queue is told, and a
        // failure here leaves that queue untouched.
        if ((hr = SetMAQAttributes(QueueXml())) != S_OK) return Failed(kName, hr, __LINE__);
        qv::ComPtr<IDSOLocalAlertQueue> queue;
        if ((hr = LocalQueue(kName, qv::View(alertId), queue)) != S_OK) return hr;
        qv::Bstr list;
        return queue->Dismiss(alertId, list.put());
    }
    HRESULT DismissEvery() {
        static const char kName[] = "CDSOMasterAlertQueue::DismissAll";
        // Drops the children; the fields stay until the recount of the emptied queue replaces
        // them.
        HRESULT hr = DOMFXObjectImpl::RemoveAll();
        if (hr != S_OK) return Failed(kName, hr, __LINE__);
        if ((hr = SetMAQAttributes(QueueXml())) != S_OK) return Failed(kName, hr, __LINE__);
        std::vector<qv::ComPtr<IDSOLocalAlertQueue>> queues;
        // With true, one local queue that cannot be had means that none is dismissed.
        if ((hr = LocalQueues(kName, queues, true)) != S_OK) return hr;
        const qv::Bstr none(u"");
        for (auto& q : queues) {
            qv::Bstr list;
            // Stops at the first failure. Queues already dismissed stay so.
            if ((hr = q->DismissAll(none.get(), list.put())) != S_OK) return Failed(kName, hr, __LINE__);
        }
        return S_OK;
    }

    // The pop-up page, on the alert given.
    HRESULT Navigate(BSTR alertId) {
        static const char kName[] = "CDSOMasterAlertQueue::LaunchAlertsPopup";
        // With content "ui" and the id "A1" the result is "ui\popup.htm?id=A1"; without an id it
        // ends at popup.htm.
        std::u16string url = Attr(u"content", true) + u"\\popup.htm";
        if (alertId && *alertId) {
            // Showing one particular alert ends the running rollup sequence, so a later merge is
            // free to start a new one.
            rollupId_.clear();
            url += u"?id=" + std::u16string(qv::View(alertId));
            QV_LOG(0x2000, "%s - cleaning rollup sequence", kName);
        }
        return popup_->put_Url(qv::Bstr(url).get());
    }
    HRESULT Launch(BSTR alertId, BSTR mode) {
        static const char kName[] = "CDSOMasterAlertQueue::LaunchAlertsPopup";
        HRESULT hr = S_OK;
        if (!popup_) {
            // Runs before the new window exists. Its result is not used, so a failure to mark the
            // alerts does not keep the window from opening.
            ViewedAll();
            CLSID clsid;
            if (FAILED(hr = CLSIDFromProgID(u"ZEZOD.BrowserWindow", &clsid))) return Failed(kName, hr, __LINE__, kPopupSource);
            hr = CoCreateInstance(clsid, nullptr, kAnyContext, IID_IBrowserWindow, popup_.put_void());
            if (hr == S_OK && !popup_) hr = E_NOINTERFACE;
            if (hr != S_OK) {
                // Back to null, so the next launch tries to create the window again.
                popup_ = nullptr;
                return Failed(kName, hr, __LINE__, kPopupSource);
            }
            // The calls are chained so that the first failure skips the rest, and hr holds the
            // result of the one that failed.
            if ((hr = popup_->ParseFeatures(qv::Bstr(Attr(u"popupParms", true)).get(), nullptr)) != S_OK ||
                (hr = popup_->Create(0, -1, -1, -1, -1, 0, 0)) != S_OK || (hr = popup_->put_HideOnClose(VARIANT_TRUE)) != S_OK ||
                (hr = Navigate(alertId)) != S_OK)
                return Failed(kName, hr, __LINE__, kPopupSource);
        } else if (alertId && *alertId) {
            // An open pop-up moves to the alert asked for too.
            if ((hr = Navigate(alertId)) != S_OK) return Failed(kName, hr, __LINE__, kPopupSource);
        }
        // "hide" minimizes the window, it does not make it vanish. For any other mode than the
        // two, hr is still S_OK from the steps above.
        const std::u16string_view how = qv::View(mode);
        if (how == u"hide") hr = popup_->put_ShowMinimized(VARIANT_TRUE);
        else if (how == u"show") hr = popup_->put_Show(VARIANT_TRUE);
        if (hr != S_OK) LogError(kName, hr, kPopupSource, __LINE__);
        return hr;
    }

    HRESULT RemoveRefs(BSTR substring, bool fromLocalQueues) {
        static const char kName[] = "CDSOMasterAlertQueue::RemoveAllMatchingRefs";
        qv::ComPtr<IDOMFXObjectCollection> refs;
        const qv::Bstr type(u"Reference");
        HRESULT hr = Self()->GetObjectsByType(refs.put(), type.get(), qv::Bstr(u"").get(), 5);
        // Without a collection there is nothing to remove, and the lookup's own result is the
        // answer.
        if (!refs) return hr;
        ULONG count = 0;
        if ((hr = refs->get_Count(&count)) != S_OK) return Failed(kName, hr, __LINE__, kPopupSource);
        const std::u16string_view part = qv::View(substring);
        bool removedFromLocal = false;
        for (ULONG i = 0; i < count; ++i) {
            qv::ComPtr<IDOMFXObject> ref;
            qv::Variant idref;
            if ((hr = refs->Item(qv::Variant::UI4(i).v, type.get(), ref.put())) != S_OK || !ref) {
                LogError(kName, hr, kPopupSource, __LINE__);
                continue;
            }
            if ((hr = ref->GetAttribute(qv::Bstr(u"idref").get(), 1, idref.put())) != S_OK) {
                LogError(kName, hr, kPopupSource, __LINE__);
                continue;
            }
            if (idref.v.vt != VT_BSTR) continue;
            // A view into the variant, which lives to the end of this round, so it still holds
            // after the reference itself has been removed.
            const std::u16string_view id = qv::View(idref.v.bstrVal);
            // A plain substring search that minds case; an empty substring is found at position 0
            // and so matches every id.
            if (id.find(part) == std::u16string_view::npos) continue;
            qv::ComPtr<IDOMFXObject> removed;
            if ((hr = Self()->Remove(qv::Variant::Unknown(ref.get()).v, removed.put())) != S_OK) {
                LogError(kName, hr, kPopupSource, __LINE__);
                continue;
            }
            if (!fromLocalQueues) continue;
            qv::ComPtr<IDSOLocalAlertQueue> queue;
            // From here a failure ends the whole loop, while a failed read or removal above only
            // skips one reference.
            if ((hr = LocalQueue(kName, id, queue)) != S_OK) break;
            if ((hr = queue->RemoveAlert(idref.v)) != S_OK) {
                LogError(kName, hr, kPopupSource, __LINE__);
                break;
            }
            removedFromLocal = true;
        }
        if (count && removedFromLocal) {
            // The empty queue brings no alerts in, but the merge runs both sheets again and so
            // renews counters, severity and pop-up. One merge after the loop serves all removals,
            // and its result replaces that of the loop.
            hr = MergeQueue(qv::Bstr(u"<LocalAlertQueue/>").get(), 1);
            if (hr != S_OK) LogError(kName, hr, kPopupSource, __LINE__);
        }
        return hr;
    }

    HRESULT Shutdown() {
        static const char kName[] = "CDSOMasterAlertQueue::PrepareForShutdown";
        // Makes a second call harmless, as the first one leaves popup_ null.
        if (!popup_) return S_OK;
        HRESULT hr = popup_->put_Show(VARIANT_FALSE);
        if (hr != S_OK) LogError(kName, hr, kPopupSource, __LINE__);
        if ((hr = popup_->Close()) != S_OK) LogError(kName, hr, kPopupSource, __LINE__);
        // Let go even if hiding or closing failed: both failures are logged, and the caller gets
        // S_OK either way.
        popup_ = nullptr;
        QV_LOG(0x10, "%s - closed ( res: %#08x)", kName, static_cast<unsigned>(hr));
        return S_OK;
    }

    // Null until the first launch and again after Shutdown; Merge, Launch and PopupShown all take
    // null to mean that there is no window.
    qv::ComPtr<IBrowserWindow> popup_;
    // The alert the rollup view stands on, empty when no sequence runs. While it is set, merges
    // start no new rollup; NextRollup empties it when no unviewed rollup is left, Navigate when a
    // given alert is shown.
    std::u16string rollupId_;
    StylesheetCache sheets_;
};

}  // namespace

// The class lives in an unnamed namespace, so code outside this file reaches it through this
// function.
HRESULT CreateMasterAlertQueueClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDSOMasterAlertQueue::CreateInstance(outer, riid, ppv);
}

}  // namespace alert
