#include "DataAccessors.h"

#include <vector>
#include "WorkflowContracts.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace flowspec {
namespace {

constexpr char kCreate[] = "CWFDescriptionWrapper::CreateDataAccessors";
constexpr char kInit[] = "CWFDescriptionWrapper::Init";

std::u16string TextOf(IXMLDOMNode* base, std::u16string_view xpath) {
    auto node = qv::dom::SelectSingle(base, xpath);
    return node ? qv::dom::Text(node.get()) : std::u16string();
}

// One accessor element made into a started module; a failure HRESULT stops
// the whole creation, S_FALSE drops this accessor only.
HRESULT MakeAccessor(IXMLDOMNode* accessor, const workflow::ServiceAddress& device, qv::ComPtr<IUnknown>& out) {
    auto progId = qv::dom::SelectSingle(accessor, u"Module/ProgID");
    if (!progId) throw CPException("Accessor without Module/ProgID", E_FAIL);
    qv::ComPtr<IDataAccess> access;
    HRESULT hr = qv::CreateByProgId(qv::dom::Text(progId.get()).c_str(), access);
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Could not create DataAccessor instance", kCreate);
        return hr;
    }
    qv::ComPtr<ILoadableModule> loadable;
    hr = access->QueryInterface(IID_ILoadableModule, loadable.put_void());
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Failed to get DataAccessor's Loadable Module", kCreate);
        return hr;
    }
    hr = loadable->Init(qv::MakeBstr(AccessorInitString(device, TextOf(accessor, u"Module/Init"))));
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Failed to initialize Data Accessor", kCreate);
        return hr;
    }
    if (auto config = qv::dom::SelectSingle(accessor, u"Configuration")) {
        hr = access->SetConfiguration(qv::MakeBstr(qv::dom::Xml(config.get())));
        if (FAILED(hr) && hr != E_NOTIMPL) {
            QV_LOG(1, "%s - Accessor Configuration Error", kCreate);
            return S_FALSE;
        }
    }
    hr = loadable->Start();
    if (FAILED(hr)) {
        QV_LOG(1, "%s - Failed to start Data Accessor", kCreate);
        return hr;
    }
    out = qv::ComPtr<IUnknown>(access.get());
    return S_OK;
}

}  // namespace

std::u16string AccessorInitString(const workflow::ServiceAddress& device, std::u16string_view moduleInit) {
    std::u16string s = u"DeviceAddress=" + device.deviceAddress + u",ConnectionType=" + device.connectionType;
    if (!moduleInit.empty()) {
        s += u',';
        s += moduleInit;
    }
    return s;
}

HRESULT CreateDataAccessors(IXMLDOMDocument2* description, const workflow::ServiceAddress& device, AccessorMap& made) {
    auto list = qv::dom::SelectNodes(description, u"/WorkflowSynthesizer/Accessors/Accessor");
    const std::u16string served = u"ConnectionType[@name = " + qv::XPathLiteral(device.connectionType) + u"]";
    for (long i = 0, n = qv::dom::Length(list.get()); i < n; ++i) {
        auto accessor = qv::dom::Item(list.get(), i);
        if (!qv::dom::SelectSingle(accessor.get(), served)) continue;
        qv::ComPtr<IUnknown> module;
        HRESULT hr = MakeAccessor(accessor.get(), device, module);
        if (FAILED(hr)) return hr;
        if (hr != S_OK) continue;
        // A second accessor of a kept name is not used, so it does not keep running either.
        if (!made.emplace(qv::dom::GetAttribute(accessor.get(), u"name"), module).second) {
            qv::ComPtr<ILoadableModule> loadable;
            if (SUCCEEDED(module->QueryInterface(IID_ILoadableModule, loadable.put_void()))) loadable->Stop();
        }
    }
    return made.empty() ? S_FALSE : S_OK;
}

HRESULT LoadDataTypes(IXMLDOMDocument2* description, const AccessorMap& accessors, DataTypeMap& types) {
    HRESULT result = S_OK;
    try {
        for (const auto& [name, module] : accessors) {
            HRESULT hr = E_FAIL;
            auto found = qv::dom::SelectSingle(description, WFDescription::DataTypesXPath(name));
            CPXMLNodePtr section(found.get());
            if (section) {
                auto collection = std::make_unique<WFDescription::DataTypeCollection>();
                hr = collection->Init(section);
                types[name] = std::move(collection);
            } else {
                QV_LOG(1, "%s - No data types defined for the accessor", kInit);
            }
            if (result == S_OK) result = hr;
        }
    } catch (const CPException& e) {
        QV_LOG(1, "%s - Error readind data types: %s", kInit, e.what());
        return E_FAIL;
    }
    return result;
}

}  // namespace flowspec
