// The COM class "merge" (ProgID "RADIZ.xmlmerge"): IXMLMerge and its
// IDispatch over XMLMerger. Free-threaded and stateless; it can be
// aggregated, in which case its IUnknown calls go to the outer object.
#pragma once
#include <atomic>
#include "IXMLMerge.h"
#include "XMLMerger.h"

namespace xmlmerge {

class merge final : public qv::DispatchImpl<merge, IXMLMerge>, public ISupportErrorInfo {
public:
    // The class object's creation function: outer non-null aggregates the
    // new object, which then answers only IID_IUnknown here.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // IUnknown, delegated to the controlling unknown.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }

    // IXMLMerge. E_FAIL for a null result pointer, two null tickets or a
    // merge that could not be done (the error object says why); S_OK with
    // the merged document otherwise.
    HRESULT MergeTickets(BSTR primaryTicket, BSTR secondaryTicket, BSTR* presultTicket) override;

    // IDispatch: the result parameter's name is known too (2), and
    // MergeTickets takes exactly its two tickets.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    explicit merge(IUnknown* outer);
    ~merge();

    // The object's own IUnknown: the identity it hands an aggregating outer.
    struct Inner final : IUnknown {
        merge* self;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
    };
    Inner inner_;
    IUnknown* outer_;
    std::atomic<long> refs_{0};
    XMLMerger merger_;
};

}  // namespace xmlmerge
