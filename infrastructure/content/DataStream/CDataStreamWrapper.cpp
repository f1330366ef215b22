/*
 * Puts a COM face on a DataStreamImp: each method turns COM arguments into plain ones, calls the
 * same-named method of imp_ and returns its HRESULT. The calls run inside qv::Guard, and the
 * object's only state here is imp_, so Create has to succeed before Write or Read can move data.
 */
#include "CDataStreamWrapper.h"

#include "common/ComGuard.h"

namespace datastream {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.DataStream", &IID_IDataStream, 1, {}};

// Entry and leaving lines of each method.
const qv::TraceTable kTrace{3, "Entering %s::%s ", "Leaving %s::%s "};
constexpr char kOwner[] = "CDataStreamWrapper";

}  // namespace

HRESULT CDataStreamWrapper::Create(BSTR streamName, ULONG ulAdapterType) {
    qv::Trace trace(kTrace, kOwner, "Create");
    // Only a null name stops here. An empty one goes on and is refused in GetMagicString for
    // having fewer than three tokens.
    if (!streamName) {
        QV_LOG(1, "%s Null StreamURI", "CDataStreamWrapper::Create");
        return E_FAIL;
    }
    return qv::Guard(kErrors, [&] {
        return imp_.Create(std::u16string_view(streamName, SysStringLen(streamName)), ulAdapterType);
    });
}

HRESULT CDataStreamWrapper::Write(LONG cMax, BYTE* buffer, LONG lTimeOut, LONG* lActualBytesXfered) {
    qv::Trace trace(kTrace, kOwner, "Write");
    QV_LOG(3, "%s size: %d ", "CDataStreamWrapper::Write", static_cast<int>(cMax));
    return qv::Guard(kErrors, [&] {
        long n = 0;
        HRESULT hr = imp_.Write(buffer, cMax, lTimeOut, &n);
        // n stays 0 when imp_ refuses the call, so the caller's count is set on failure too.
        if (lActualBytesXfered) *lActualBytesXfered = static_cast<LONG>(n);
        else if (SUCCEEDED(hr)) hr = E_FAIL;
        QV_LOG(3, "%s : WRITTEN length %d", "CDataStreamWrapper::Write", static_cast<int>(n));
        return hr;
    });
}

HRESULT CDataStreamWrapper::Read(LONG cMax, BYTE* buffer, LONG lTimeOut, LONG* lActualBytesXfered) {
    qv::Trace trace(kTrace, kOwner, "Read");
    QV_LOG(5, "%s size: %d ", "CDataStreamWrapper::Read", static_cast<int>(cMax));
    return qv::Guard(kErrors, [&] {
        // Tested before the read: bytes taken from the stream could not be given back if there
        // were no place to report their number.
        if (!lActualBytesXfered) return E_FAIL;
        long n = 0;
        HRESULT hr = imp_.Read(buffer, cMax, lTimeOut, &n);
        *lActualBytesXfered = static_cast<LONG>(n);
        QV_LOG(3, "%s read: %d bytes ", "CDataStreamWrapper::Read", static_cast<int>(n));
        return hr;
    });
}

HRESULT CDataStreamWrapper::Close() {
    return qv::Guard(kErrors, qv::Trace(kTrace, kOwner, "Close"), [&] { return imp_.Close(); });
}

}  // namespace datastream
