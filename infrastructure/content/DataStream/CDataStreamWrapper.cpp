#include "CDataStreamWrapper.h"

#include "common/ComGuard.h"

namespace datastream {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.DataStream", &IID_IDataStream, 1, {}};

// Entry and leaving lines of each method.
struct MethodLog {
    explicit MethodLog(const char* m) : m_(m) { QV_LOG(3, "Entering %s ", m_); }
    ~MethodLog() { QV_LOG(3, "Leaving %s ", m_); }
    const char* m_;
};

}  // namespace

HRESULT CDataStreamWrapper::Create(BSTR streamName, ULONG ulAdapterType) {
    MethodLog log("CDataStreamWrapper::Create");
    if (!streamName) {
        QV_LOG(1, "%s Null StreamURI", "CDataStreamWrapper::Create");
        return E_FAIL;
    }
    return qv::Guard(kErrors, [&] {
        return imp_.Create(std::u16string_view(streamName, SysStringLen(streamName)), ulAdapterType);
    });
}

HRESULT CDataStreamWrapper::Write(LONG cMax, BYTE* buffer, LONG lTimeOut, LONG* lActualBytesXfered) {
    MethodLog log("CDataStreamWrapper::Write");
    QV_LOG(3, "%s size: %d ", "CDataStreamWrapper::Write", static_cast<int>(cMax));
    return qv::Guard(kErrors, [&] {
        long n = 0;
        HRESULT hr = imp_.Write(buffer, cMax, lTimeOut, &n);
        if (lActualBytesXfered) *lActualBytesXfered = static_cast<LONG>(n);
        else if (SUCCEEDED(hr)) hr = E_FAIL;
        QV_LOG(3, "%s : WRITTEN length %d", "CDataStreamWrapper::Write", static_cast<int>(n));
        return hr;
    });
}

HRESULT CDataStreamWrapper::Read(LONG cMax, BYTE* buffer, LONG lTimeOut, LONG* lActualBytesXfered) {
    MethodLog log("CDataStreamWrapper::Read");
    QV_LOG(5, "%s size: %d ", "CDataStreamWrapper::Read", static_cast<int>(cMax));
    return qv::Guard(kErrors, [&] {
        if (!lActualBytesXfered) return E_FAIL;
        long n = 0;
        HRESULT hr = imp_.Read(buffer, cMax, lTimeOut, &n);
        *lActualBytesXfered = static_cast<LONG>(n);
        QV_LOG(3, "%s read: %d bytes ", "CDataStreamWrapper::Read", static_cast<int>(n));
        return hr;
    });
}

HRESULT CDataStreamWrapper::Close() {
    MethodLog log("CDataStreamWrapper::Close");
    return qv::Guard(kErrors, [&] { return imp_.Close(); });
}

}  // namespace datastream
