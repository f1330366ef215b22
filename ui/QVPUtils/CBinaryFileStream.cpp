// "ZEZOD.BinaryFileStream": IBinaryFileStream and ISequentialStream over
// BinaryStream; an apartment object, so nothing is locked. Results are
// codes only: no error object, no log.
#include <string>

#include "BinaryStream.h"
#include "Classes.h"
#include "QVPUtils.h"
#include "common/Component.h"

namespace utils {
namespace {

std::string_view Bytes(BSTR b) { return b ? std::string_view(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : std::string_view(); }

HRESULT ReturnBytes(HRESULT hr, const std::string& bytes, BSTR* out) {
    if (FAILED(hr)) return hr;
    *out = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    return *out ? hr : E_OUTOFMEMORY;
}

class CBinaryFileStream final
    : public qv::AggregatableComObject<CBinaryFileStream, qv::DispatchImpl<CBinaryFileStream, IBinaryFileStream>, ISupportErrorInfo,
                                       ISequentialStream> {
public:
    QV_DECL_IBinaryFileStream
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IBinaryFileStream ? S_OK : S_FALSE; }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        uint32_t n = 0;
        HRESULT hr = pv || cb == 0 ? stream_.ReadRaw(pv, cb, &n) : E_POINTER;
        if (pcbRead) *pcbRead = n;
        return hr;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        uint32_t n = 0;
        HRESULT hr = pv || cb == 0 ? stream_.WriteRaw(pv, cb, &n) : E_POINTER;
        if (pcbWritten) *pcbWritten = n;
        return hr;
    }

private:
    ~CBinaryFileStream() override = default;
    template <class F> static HRESULT Safe(F&& body) {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    BinaryStream stream_;
};

HRESULT CBinaryFileStream::Open(BSTR bindInfo, ULONG openMode, ULONG bindMode) {
    return Safe([&] {
        bool memory = bindMode == BinaryStream::kMemoryCopy || bindMode == BinaryStream::kMemoryTake;
        return stream_.Open(memory ? Bytes(bindInfo) : std::string_view(qv::ToUtf8(qv::View(bindInfo))), openMode, bindMode);
    });
}
HRESULT CBinaryFileStream::Close() {
    stream_.Close();
    return S_OK;
}
HRESULT CBinaryFileStream::Read(ULONG count, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Safe([&] {
        std::string bytes;
        return ReturnBytes(stream_.Read(count, &bytes), bytes, out);
    });
}
HRESULT CBinaryFileStream::ReadAll(BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Safe([&] {
        std::string bytes;
        return ReturnBytes(stream_.ReadAll(&bytes), bytes, out);
    });
}
HRESULT CBinaryFileStream::Write(BSTR bytes) {
    return stream_.Write(Bytes(bytes));
}
HRESULT CBinaryFileStream::get_AtEndOfStream(VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = stream_.AtEnd() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT CBinaryFileStream::AddData(BSTR bytes, VARIANT_BOOL) {
    // The string stays the caller's (automation frees it after the call): a copy is kept either way.
    return Safe([&] { return stream_.AddData(Bytes(bytes)); });
}

}  // namespace

HRESULT CreateBinaryFileStream(IUnknown* outer, REFIID riid, void** ppv) { return CBinaryFileStream::CreateInstance(outer, riid, ppv); }

}  // namespace utils
