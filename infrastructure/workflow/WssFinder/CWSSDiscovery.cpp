#include "CWSSDiscovery.h"

#include <algorithm>
#include <utility>
#include "WFDescriptionManager.h"
#include "common/Component.h"
#include "common/XmlText.h"

namespace wssfinder {
namespace {

constexpr char16_t kXmlDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A started description manager; its own Init and Start results are not needed.
qv::ComPtr<IWFDescriptionManager> StartedManager() {
    qv::ComPtr<IWFDescriptionManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_WFDescriptionMgr, manager);
    if (hr != S_OK || !manager) qv::Fail(FAILED(hr) ? hr : E_FAIL, "Could not create WFDescriptionManager instance.");
    qv::ComPtr<ILoadableModule> module;
    hr = manager->QueryInterface(IID_ILoadableModule, module.put_void());
    if (hr != S_OK || !module)
        qv::Fail(FAILED(hr) ? hr : E_FAIL,
                 "Could not retrieve ILoadableModule interface from IWFDescriptionManager object.");
    module->Init(nullptr);
    module->Start();
    return manager;
}

void SetDelimiter(IXMLSimpleAccessor* a, const char16_t* d) {
    qv::Check(a->put_delimiter(qv::Bstr(d)), "Could not set the accessor's delimiter.");
}

}  // namespace

HRESULT CWSSDiscovery::Init(BSTR initString) {
    return qv::Guard(kLifecycleBoundary, "CWSSDiscovery::Init", [&] {
        if (state_ != kCreated && state_ != kStopped) qv::Fail(E_FAIL, "Component already initialized!");
        initString_ = qv::View(initString);
        state_ = kInitialised;
        return S_OK;
    });
}

HRESULT CWSSDiscovery::Start() {
    return qv::Guard(kLifecycleBoundary, "CWSSDiscovery::Start", [&]() -> HRESULT {
        if (state_ == kStarted) return S_OK;
        if (state_ != kInitialised && state_ != kStopped) return S_FALSE;
        mergedCapabilities_ = NewAccessor("Could not create XMLSimpleAccessor for searchCapabilities.");
        if (SUCCEEDED(mergedCapabilities_->LoadXML(qv::Bstr(kEmptyCapabilities)))) {
            SetDelimiter(mergedCapabilities_.get(), u";");
            QV_LOG(3, "%s - Module started.", "CWSSDiscovery::Start");
            state_ = kStarted;
        }
        auto manager = StartedManager();
        qv::Bstr entries, propertiesDelimiter, devicesDelimiter;
        HRESULT hr = manager->GetAllEntries(entries.put());
        if (FAILED(hr)) qv::Fail(hr, "Could not retrieve all device entries from WFDescrMgr!");
        qv::Check(manager->get_propertiesDelimiter(propertiesDelimiter.put()), "Could not read the delimiters.");
        qv::Check(manager->get_devicesDelimiter(devicesDelimiter.put()), "Could not read the delimiters.");
        for (const std::u16string& entry : Tokenise(entries.str(), devicesDelimiter.str())) {
            const auto p = Tokenise(entry, propertiesDelimiter.str());
            auto piece = [&](size_t i) { return i < p.size() ? qv::Bstr(p[i]) : qv::Bstr(); };
            // The manager lists name, address and connection type.
            hr = AddServices(piece(0), piece(2), piece(1));
        }
        return hr;
    });
}

HRESULT CWSSDiscovery::Stop() {
    return qv::Guard(kLifecycleBoundary, "CWSSDiscovery::Stop", [&]() -> HRESULT {
        if (state_ == kStopped) return S_OK;
        if (state_ != kStarted) return S_FALSE;
        destinations_.clear();
        mergedCapabilities_.reset();
        initString_.clear();
        state_ = kStopped;
        return S_OK;
    });
}

HRESULT CWSSDiscovery::GetSearchCapabilities(BSTR* searchCapabilities) {
    return qv::Guard(kMethodBoundary, "CWSSDiscovery::GetSearchCapabilities", [&]() -> HRESULT {
        if (!searchCapabilities) return E_POINTER;
        *searchCapabilities = nullptr;
        if (state_ != kStarted) return S_FALSE;
        HRESULT hr = S_OK;
        const std::u16string text = Get(mergedCapabilities_.get(), u"/", 8, hr);
        if (hr != S_OK) return S_FALSE;
        return qv::ReturnText(text, searchCapabilities);
    });
}

HRESULT CWSSDiscovery::SearchWorkflows(BSTR searchIntent, BSTR* searchResult) {
    return qv::Guard(kMethodBoundary, "CWSSDiscovery::SearchWorkflows", [&]() -> HRESULT {
        if (!searchResult) return E_POINTER;
        *searchResult = nullptr;
        if (state_ != kStarted) return S_FALSE;
        std::u16string text = kXmlDeclaration;
        text += u"<searchResults>";
        for (const auto& d : destinations_) {
            if (!d->MatchCapabilities(qv::View(searchIntent))) continue;
            text += u"<destination><destinationID>" + qv::EscapeXml(d->id) + u"</destinationID><destinationURI>" +
                    qv::EscapeXml(d->Uri(delimiter_)) + u"</destinationURI></destination>";
        }
        text += u"</searchResults>";
        return qv::ReturnText(text, searchResult);
    });
}

HRESULT CWSSDiscovery::get_delimiter(BSTR* pVal) {
    return qv::Guard(kMethodBoundary, "CWSSDiscovery::get_delimiter", [&] { return qv::ReturnText(delimiter_, pVal); });
}

HRESULT CWSSDiscovery::put_delimiter(BSTR newVal) {
    return qv::Guard(kMethodBoundary, "CWSSDiscovery::put_delimiter", [&] {
        delimiter_ = qv::View(newVal);
        return S_OK;
    });
}

HRESULT CWSSDiscovery::AddServices(BSTR name, BSTR connectionType, BSTR address) {
    return qv::Guard(kMethodBoundary, "CWSSDiscovery::AddServices", [&] {
        if (!name || !connectionType || !address) return E_FAIL;
        return AddDevice(qv::View(name), qv::View(connectionType), qv::View(address));
    });
}

HRESULT CWSSDiscovery::AddDevice(std::u16string_view name, std::u16string_view connectionType,
                                 std::u16string_view address) {
    auto device = std::make_unique<DeviceInfo>(std::u16string(name), std::u16string(connectionType),
                                               std::u16string(address));
    qv::Bstr description;
    HRESULT hr = StartedManager()->QueryEntry(qv::Bstr(name), qv::Bstr(address), qv::Bstr(connectionType),
                                              description.put());
    if (hr != S_OK) qv::Fail(hr, "Fail on retrieving description file for this model.");
    auto d = NewAccessor("Could not create XMLSimpleAccessor for description file.");
    auto e = NewAccessor("Could not create XMLSimpleAccessor for service.");
    hr = d->LoadXML(description);
    if (FAILED(hr)) qv::Fail(hr, "Could not load description file retrived from WFDescriptionManager.");
    SetDelimiter(d.get(), u";");
    SetDelimiter(e.get(), u";");

    const std::u16string services = Get(d.get(), u"//Services//Service", 8, hr);
    if (FAILED(hr)) qv::Fail(hr, "Error reading Service branch.");
    if (hr == S_FALSE) {
        QV_LOG(3, "No services found for model %s", qv::ToUtf8(name).c_str());
        return S_FALSE;
    }
    const auto branches = Tokenise(services, Delimiter(d.get()));
    if (branches.empty() || FAILED(e->LoadXML(qv::Bstr(branches.front()))))
        qv::Fail(E_FAIL, "Could not load service branch.");
    device->id = Get(d.get(), u"//Service/@id", 4, hr);
    if (FAILED(hr)) qv::Fail(hr, "Service ID not found!");
    const std::u16string capabilities = Get(d.get(), u"//Service/searchCapabilities", 8, hr);
    if (hr != S_OK) qv::Fail(hr, "Error retrieving search capabilities for service");
    hr = device->SetSearchCapabilities(capabilities);
    if (hr != S_OK) qv::Fail(hr, "Internal error trying to save search capabilities");
    destinations_.push_back(std::move(device));

    const std::u16string elements = Get(d.get(), u"//searchElement", 8, hr);
    if (hr != S_OK) qv::Fail(hr, "Error retrieving search elements from search capabilities");
    Merge(d.get(), elements);
    return S_OK;
}

// An element of the device replaces the merged element of the same name in
// its place; new names are appended.
void CWSSDiscovery::Merge(IXMLSimpleAccessor* scratch, const std::u16string& elements) {
    IXMLSimpleAccessor* merged = mergedCapabilities_.get();
    const std::u16string delimiter = Delimiter(merged);
    HRESULT hr = S_OK;
    const std::u16string names = Get(merged, u"//searchElement/name", 4, hr);
    if (FAILED(hr)) qv::Fail(hr, "Error updating internal search capabilities");
    std::vector<std::pair<std::u16string, std::u16string>> m;
    for (std::u16string& n : Tokenise(names, delimiter)) {
        std::u16string xml = Get(merged, u"//searchElement[name=" + qv::XPathLiteral(n) + u"]", 8, hr);
        if (hr != S_OK) qv::Fail(hr, "Error updating internal search capabilities");
        m.emplace_back(std::move(n), std::move(xml));
    }
    for (std::u16string& x : Tokenise(elements, delimiter)) {
        scratch->LoadXML(qv::Bstr(x));
        std::u16string n = Get(scratch, u"//searchElement/name", 4, hr);
        auto at = std::find_if(m.begin(), m.end(), [&](const auto& entry) { return entry.first == n; });
        if (at != m.end())
            at->second = std::move(x);
        else
            m.emplace_back(std::move(n), std::move(x));
    }
    std::u16string text = kXmlDeclaration;
    text += u"<searchCapabilities>";
    for (const auto& entry : m) text += entry.second;
    text += u"</searchCapabilities>";
    hr = merged->LoadXML(qv::Bstr(text));
    if (FAILED(hr)) qv::Fail(hr, "Fail updating internal search capabilities.");
}

}  // namespace wssfinder
