// A data source's listener that records every call as "name(a,b)"; one
// made throwing throws from cellChanged after recording it.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>
#include "SimpleProvider.h"
#include "com/object.h"

namespace qv::test {

class RowListener final : public qv::ComObject<RowListener, OLEDBSimpleProviderListener> {
public:
    explicit RowListener(bool throws = false) : throws_(throws) {}
    HRESULT aboutToChangeCell(LONG r, LONG c) override { return Note("aboutToChangeCell", r, c); }
    HRESULT cellChanged(LONG r, LONG c) override {
        Note("cellChanged", r, c);
        if (throws_) throw std::runtime_error("listener");
        return S_OK;
    }
    HRESULT aboutToDeleteRows(LONG r, LONG n) override { return Note("aboutToDeleteRows", r, n); }
    HRESULT deletedRows(LONG r, LONG n) override { return Note("deletedRows", r, n); }
    HRESULT aboutToInsertRows(LONG r, LONG n) override { return Note("aboutToInsertRows", r, n); }
    HRESULT insertedRows(LONG r, LONG n) override { return Note("insertedRows", r, n); }
    HRESULT rowsAvailable(LONG r, LONG n) override { return Note("rowsAvailable", r, n); }
    HRESULT transferComplete(OSPXFER x) override { return Note("transferComplete", x, 0); }
    // The calls, each ended by ';'.
    std::string Joined() const {
        std::string out;
        for (const std::string& c : calls) out += c + ";";
        return out;
    }
    std::vector<std::string> calls;

private:
    ~RowListener() override = default;
    HRESULT Note(const char* name, LONG a, LONG b) {
        calls.push_back(std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
        return S_OK;
    }
    bool throws_;
};

}  // namespace qv::test
