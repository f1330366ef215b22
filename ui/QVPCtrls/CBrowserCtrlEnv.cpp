// qvluBrowser: "ZEZOD.BrowserCtrlEnv", the named values a browser window,
// its control and its pages share. Apartment-threaded: used on the thread of
// the windows that hold it, no lock.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>
#include "Classes.h"
#include "QVPCtrls.h"
#include "common/Component.h"

namespace browser {
namespace {

class CBrowserCtrlEnv final
    : public qv::AggregatableComObject<CBrowserCtrlEnv, qv::DispatchImpl<CBrowserCtrlEnv, IBrowserControlEnvironment>> {
public:
    QV_DECL_IBrowserControlEnvironment

private:
    ~CBrowserCtrlEnv() override {
        for (auto& [name, value] : values_) VariantClear(&value);
    }
    // The name an Id stands for: a text names itself, anything else is an
    // index into the names (its first 32 bits, unsigned). Null: none.
    const std::u16string* Find(const VARIANT& id) const {
        if (id.vt == VT_BSTR) {
            auto it = values_.find(std::u16string(qv::View(id.bstrVal)));
            return it == values_.end() ? nullptr : &it->first;
        }
        ULONG index = id.ulVal;
        return index < names_.size() ? &names_[index] : nullptr;
    }

    std::vector<std::u16string> names_;  // in the order first added
    std::unordered_map<std::u16string, VARIANT> values_;
};

HRESULT CBrowserCtrlEnv::Item(VARIANT Id, VARIANT* Value) {
    if (!Value) return E_INVALIDARG;
    VariantClear(Value);
    const std::u16string* name = Find(Id);
    if (!name) return S_FALSE;
    return VariantCopy(Value, &values_.at(*name));
}

HRESULT CBrowserCtrlEnv::get_Count(ULONG* ItemCnt) {
    if (!ItemCnt) return E_INVALIDARG;
    *ItemCnt = static_cast<ULONG>(names_.size());
    return S_OK;
}

HRESULT CBrowserCtrlEnv::Add(BSTR Id, VARIANT Value) {
    qv::Variant copy;
    HRESULT hr = VariantCopy(copy.put(), &Value);
    if (FAILED(hr)) return hr;
    std::u16string name(qv::View(Id));
    auto [it, added] = values_.try_emplace(name);
    if (added) names_.push_back(name);
    VariantClear(&it->second);
    it->second = copy.detach();
    return S_OK;
}

HRESULT CBrowserCtrlEnv::Remove(VARIANT Id) {
    const std::u16string* found = Find(Id);
    if (!found) return S_OK;
    std::u16string name = *found;
    VariantClear(&values_.at(name));
    values_.erase(name);
    names_.erase(std::find(names_.begin(), names_.end(), name));
    return S_OK;
}

HRESULT CBrowserCtrlEnv::Clear() {
    for (auto& [name, value] : values_) VariantClear(&value);
    values_.clear();
    names_.clear();
    return S_OK;
}

HRESULT CBrowserCtrlEnv::Clone(IBrowserControlEnvironment** NewEnv) {
    if (!NewEnv) return E_INVALIDARG;
    *NewEnv = nullptr;
    qv::ComPtr<IBrowserControlEnvironment> copy;
    HRESULT hr = CreateInstance(nullptr, IID_IBrowserControlEnvironment, copy.put_void());
    if (FAILED(hr)) return hr;
    // The copy keeps this one's order of names.
    for (const std::u16string& name : names_) {
        qv::Bstr id(name);
        if (id.null()) return E_OUTOFMEMORY;
        hr = copy->Add(id, values_.at(name));
        if (FAILED(hr)) return hr;
    }
    *NewEnv = copy.detach();
    return S_OK;
}

}  // namespace

HRESULT CreateBrowserCtrlEnv(IUnknown* outer, REFIID riid, void** ppv) { return CBrowserCtrlEnv::CreateInstance(outer, riid, ppv); }

}  // namespace browser
