/*
 * Builds the SupportedEvents document in stages. The constructor loads an empty skeleton, Init
 * fetches the description for the configured address and copies its Events and Alerts sections in,
 * and RetrieveJobEvents serialises the outcome. The stages share supportedEvents, which stays null
 * if its creation failed. The constructor can only log that, so the later methods test the pointer
 * before using it.
 */
#include "JobHandler.h"

#include "SchemaHost.h"
#include "WFDescriptionFactory.h"
#include "WorkflowContracts.h"
#include "common/Component.h"
#include "common/XmlText.h"

namespace {

constexpr char16_t kPrefixesHead[] = u"<Prefixes>\t<PrefixMap>\t\t<Prefix>xdm</Prefix>\t\t<URL>";
constexpr char16_t kPrefixesTail[] = u"</URL>\t</PrefixMap></Prefixes>";
constexpr ULONG kReplaceByRoot = 3;
constexpr ULONG kNodeXml = 8;

// Hands res back unchanged, so a method can log its exit and return in one statement.
HRESULT Exiting(const char* name, HRESULT res) {
    QV_LOG(5, "%s - Exiting (res: %#x)", name, static_cast<unsigned>(res));
    return res;
}

std::u16string Prefixes() {
    return kPrefixesHead + std::u16string(WFDescription::kSchemaHost) + u"/schemas/imaging/con/xdm/1.1/" + kPrefixesTail;
}

}  // namespace

JobHandler::JobHandler() {
    constexpr const char* kName = "JobHandler::JobHandler";
    QV_LOG(5, "%s - Entering", kName);
    HRESULT hr = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, spareAccessor);
    if (SUCCEEDED(hr)) hr = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, supportedEvents);
    if (SUCCEEDED(hr)) hr = supportedEvents->LoadXML(qv::MakeBstr(kEmptySupportedEvents).get());
    if (FAILED(hr)) QV_LOG(1, "%s - Could not create the SupportedEvents document (%#x)", kName, static_cast<unsigned>(hr));
    Exiting(kName, hr);
}

// The explicit releases put the teardown between the two log lines instead of after them, when the
// members are destroyed.
JobHandler::~JobHandler() {
    QV_LOG(5, "%s - Entering", "JobHandler::~JobHandler");
    description = nullptr;
    supportedEvents = nullptr;
    spareAccessor = nullptr;
    Exiting("JobHandler::~JobHandler", S_OK);
}

HRESULT JobHandler::Init(BSTR initString) {
    constexpr const char* kName = "JobHandler::Init";
    QV_LOG(5, "%s - Entering", kName);
    if (LoadableModule::Init(initString) != S_OK) {
        QV_LOG(1, "%s - Could not initialize initString.", kName);
        return Exiting(kName, E_FAIL);
    }
    {
        // This scope drops the synthesizer and the factory as soon as the description is held.
        qv::ComPtr<IWFSynthesizer> synthesizer;
        HRESULT hr = qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer);
        if (FAILED(hr)) {
            QV_LOG(1, "%s - Could not create WFDescriptionFactory instance (result: %#x)", kName, static_cast<unsigned>(hr));
            return Exiting(kName, E_FAIL);
        }
        qv::ComPtr<IUnknown> component;
        qv::ComPtr<IWFDescriptionFactory> factory;
        hr = synthesizer->GetComponent(qv::MakeBstr(VIPROGID_WFDescriptionFactory).get(), component.put());
        // S_OK with a null pointer becomes E_POINTER here and after GetDescription, so a null
        // object is not used further on.
        if (hr == S_OK && !component) hr = E_POINTER;
        if (hr == S_OK) hr = component.As(factory);
        qv::ComPtr<IUnknown> got;
        if (hr == S_OK) {
            const std::u16string address = Property(u"WSS_ServiceAddress").value_or(u"Key_Not_Found");
            hr = factory->GetDescription(qv::MakeBstr(address).get(), got.put());
            if (SUCCEEDED(hr) && !got) hr = E_POINTER;
        }
        // A success code other than S_OK passes only with a description in hand: S_FALSE from
        // GetComponent skips the factory, leaves got null and fails, while S_FALSE from
        // GetDescription with an object set is accepted.
        if (hr != S_OK && (FAILED(hr) || !got)) {
            QV_LOG(1, "%s - Could not get WFDescription instance (result: %#x)", kName, static_cast<unsigned>(hr));
            return Exiting(kName, E_FAIL);
        }
        description = got;
    }
    qv::ComPtr<IXDMAccess> xdm;
    if (description.As(xdm) != S_OK || !xdm) {
        QV_LOG(1, "%s - Could perform GetDescriptionFile method", kName);
        return Exiting(kName, E_FAIL);
    }
    const std::u16string id = Property(u"WSS_ServiceID").value_or(u"Key_Not_Found");
    // A section the description lacks does not fail Init. Only a section that was found but could
    // not be stored does, and if that is Events, Alerts is not tried.
    if (!Include(xdm.get(), id, u"Events", "%s - WFD does not have any event") ||
        !Include(xdm.get(), id, u"Alerts", "%s - WFD does not have any alert"))
        return Exiting(kName, E_FAIL);
    return Exiting(kName, S_OK);
}

// Asks the description for one section of the service with this id and writes it over the element
// of the same name. The id goes in as an XPath literal, so quotes in it cannot break the query.
// The log name is Init's, as this is a step of it.
bool JobHandler::Include(IXDMAccess* xdm, const std::u16string& id, const char16_t* section, const char* none) {
    constexpr const char* kName = "JobHandler::Init";
    // The section element itself, so every event or alert it declares comes
    // along inside the wrapper the readers of this document expect.
    const std::u16string path =
        u"/WorkflowSynthesizer/Services/Service[@id=" + qv::XPathLiteral(id) + u"]/" + section;
    qv::Bstr exception, answer;
    const HRESULT hr = xdm->GetData(qv::MakeBstr(path).get(), qv::MakeBstr(Prefixes()).get(), exception.put(), answer.put());
    // Every result but S_OK, and an empty answer, counts as nothing declared: the document keeps
    // the element it has.
    if (hr != S_OK || answer.view().empty()) {
        QV_LOG(3, none, kName);
        return true;
    }
    // For section "Events" the target is //SupportedEvents/Events, which the skeleton already
    // holds.
    if (!supportedEvents ||
        supportedEvents->XMLSet(qv::MakeBstr(u"//SupportedEvents/" + std::u16string(section)).get(), answer.get(),
                                kReplaceByRoot) != S_OK) {
        QV_LOG(1, "%s - Could not include events from WFD into internal XML", kName);
        return false;
    }
    return true;
}

HRESULT JobHandler::RetrieveJobEvents(BSTR* jobEvents) {
    constexpr const char* kName = "JobHandler::RetrieveJobEvents";
    QV_LOG(5, "%s - Entering", kName);
    if (!jobEvents) return Exiting(kName, E_POINTER);
    if (!supportedEvents) return Exiting(kName, E_FAIL);
    qv::Bstr text;
    const HRESULT hr = supportedEvents->XMLGet(qv::MakeBstr(u"/").get(), kNodeXml, text.put());
    // detach passes ownership of the string to the caller, who frees it. On another result
    // *jobEvents is left untouched.
    if (hr == S_OK) {
        *jobEvents = text.detach();
    }
    return Exiting(kName, hr);
}
