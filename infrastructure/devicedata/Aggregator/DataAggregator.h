// The device-data aggregator's work: a read spread over the data servers of
// the models its paths name and their answers merged, a write sent to the
// one server whose model the document addresses.
#pragma once
#include <string>
#include <string_view>
#include "IPUXDMAccessEx.h"
#include "ModelConfig.h"

namespace aggregator {

class Aggregator {
public:
    explicit Aggregator(const std::string& iniPath) : config_(iniPath) {}

    // S_OK, S_FALSE when a model reported a failure, E_FAIL when the merge
    // component is missing, the table is empty or the request broke.
    HRESULT GetData(IUnknown* service, std::u16string_view paths, BSTR prefixes, Text& exceptionInfo, Text& document);
    // The server's result; S_FALSE for any failure, with a report when
    // reportFailure is set; E_FAIL when the merge component is missing and
    // no report is asked for.
    HRESULT SetData(IUnknown* service, BSTR setDocument, bool reportFailure, Text& exceptionInfo);

private:
    void ForModel(ModelEntry& entry, IUnknown* service, std::u16string_view item, BSTR prefixes);
    HRESULT ProcessSetDataRequest(IUnknown* service, BSTR setDocument, bool reportFailure, Text& exceptionInfo);
    // 0 with the server's class, or 7 (no model), 8 (no DOM), 9 (not XML).
    int GetModelNameAndClsId(std::u16string_view setDocument, CLSID& clsid);

    ModelConfig config_;
};

// Whether "RADIZ.xmlmerge" can be made.
bool MergePresent();
// The class of a model's server; false when it is not registered.
bool ServerClass(const ModelEntry& entry, CLSID& clsid);
// The server made with CLSCTX_ALL, as IPUXDMAccessEx2 or else IPUXDMAccessEx.
HRESULT CreateServer(REFCLSID clsid, qv::ComPtr<IPUXDMAccessEx>& server);

}  // namespace aggregator
