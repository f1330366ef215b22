// What the data-source tests share: a bound consumer that records what it is
// told, as the page's binding would hear it.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include "SimpleProvider.h"
#include "com/object.h"
#include "com/owners.h"
#include "script.h"

namespace ddm::test {

// Records every call as "name(a,b)"; throws from the call named throwsAt (after recording it).
class Listener final : public qv::ComObject<Listener, OLEDBSimpleProviderListener> {
public:
    explicit Listener(std::string throwsAt = {}) : throwsAt_(std::move(throwsAt)) {}
    HRESULT aboutToChangeCell(LONG r, LONG c) override { return Note("aboutToChangeCell", r, c); }
    HRESULT cellChanged(LONG r, LONG c) override {
        Note("cellChanged", r, c);
        if (onCellChanged) onCellChanged();
        return S_OK;
    }
    HRESULT aboutToDeleteRows(LONG r, LONG n) override { return Note("aboutToDeleteRows", r, n); }
    HRESULT deletedRows(LONG r, LONG n) override { return Note("deletedRows", r, n); }
    HRESULT aboutToInsertRows(LONG r, LONG n) override { return Note("aboutToInsertRows", r, n); }
    HRESULT insertedRows(LONG r, LONG n) override { return Note("insertedRows", r, n); }
    HRESULT rowsAvailable(LONG r, LONG n) override { return Note("rowsAvailable", r, n); }
    HRESULT transferComplete(OSPXFER x) override { return Note("transferComplete", x, -1); }
    // The calls so far, then forgotten.
    std::vector<std::string> Take() { return std::exchange(calls_, {}); }
    // What a consumer does on hearing of a changed cell (as a binding re-reads the record set).
    std::function<void()> onCellChanged;

    static qv::ComPtr<Listener> New(std::string throwsAt = {}) { return qv::ComPtr<Listener>(new Listener(std::move(throwsAt))); }

private:
    ~Listener() override = default;
    HRESULT Note(const char* name, LONG a, LONG b) {
        calls_.push_back(std::string(name) + "(" + std::to_string(a) + (b == -1 ? "" : "," + std::to_string(b)) + ")");
        if (throwsAt_ == name) throw std::runtime_error("listener");
        return S_OK;
    }
    std::string throwsAt_;
    std::vector<std::string> calls_;
};

// A property of type LONG read by name, -1 when it is none.
inline LONG NumberProperty(qv::test::Script& s, const char16_t* name) {
    qv::Variant v;
    s.Call(name, qv::test::Args(), v.put(), DISPATCH_PROPERTYGET);
    return v.v.vt == VT_I4 ? v.v.lVal : -1;
}

}  // namespace ddm::test
