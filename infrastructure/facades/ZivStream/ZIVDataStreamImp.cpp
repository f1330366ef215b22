#include "ZIVDataStreamImp.h"

#include "common/ComGuard.h"
#include "common/PlatformServices.h"

namespace zivstream {
namespace {

const char kName[] = "CASIDataStreamImp";

struct MethodLog {
    explicit MethodLog(const char* m) : m_(m) { QV_LOG(3, "Entering %s \n", m_); }
    ~MethodLog() { QV_LOG(3, "Leaving %s \n", m_); }
    const char* m_;
};

}  // namespace

long TimeoutFromRetry(LONG retryTimeOut) {
    unsigned long seconds = static_cast<uint32_t>(retryTimeOut) >> 16;
    return seconds ? static_cast<long>(seconds * 1000) : StreamDefaultTimeoutMs();
}

CASIDataStreamImp::~CASIDataStreamImp() {
    if (stream_) stream_->Close();
}

qv::ComPtr<IDataStream> CASIDataStreamImp::Stream() {
    std::lock_guard<std::mutex> g(lock_);
    return stream_;
}

HRESULT CASIDataStreamImp::OpenStream(BSTR szStreamURI, LONG fFireWallSafe, ULONG ulAdapterType, BSTR, BSTR* szRet) {
    MethodLog log("CASIDataStreamImp::OpenStream");
    if (szRet) *szRet = nullptr;
    try {
        Close();
        if (!szStreamURI) {
            QV_LOG(1, "%s : StreamURI passed is NULL returning FAIL\n", kName);
            return E_FAIL;
        }
        DWORD ctx = CLSCTX_ALL;
        if (fFireWallSafe) {
            QV_LOG(3, "%s : Firewall safe-Loading DataStreams under QVDeviceHost\n", kName);
            ctx = CLSCTX_LOCAL_SERVER;
        } else {
            QV_LOG(3, "%s : Not Firewall safe-Loading under the application directly\n", kName);
        }
        qv::ComPtr<IDataStream> made;
        HRESULT hr = CoCreateInstance(CLSID_DataStreamWrapper, nullptr, ctx, IID_IDataStream, made.put_void());
        if (FAILED(hr) || !made) {
            QV_LOG(1, "%s: Fail - can't create instance of IDataStream\n", kName);
            return E_FAIL;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            stream_ = made;
        }
        hr = made->Create(szStreamURI, ulAdapterType);
        if (SUCCEEDED(hr)) QV_LOG(3, "%s: Create call of IDataStream Success\n", kName);
        else QV_LOG(1, "%s: Fail - Create Call of IDataStream Failed\n", kName);
        return hr;
    } catch (...) {
        QV_LOG(1, "%s : Caught an Exception ", kName);
        return E_FAIL;
    }
}

HRESULT CASIDataStreamImp::Read(LONG lBufferSize, BYTE* pBuffer, LONG* lActualBytesRead, LONG lRetryTimeOut) {
    MethodLog log("CASIDataStreamImp::Read");
    try {
        qv::ComPtr<IDataStream> s = Stream();
        if (!s) {
            QV_LOG(1, "%s : Interface Pointer is NULL", kName);
            return S_FALSE;
        }
        if (!pBuffer) {
            QV_LOG(1, "%s : Pointer passed in is NULL", kName);
            return S_FALSE;
        }
        QV_LOG(3, "%s : buffer length %d", kName, static_cast<int>(lBufferSize));
        LONG n = 0;
        HRESULT hr = s->Read(lBufferSize, pBuffer, TimeoutFromRetry(lRetryTimeOut), &n);
        count_ = n;
        if (lActualBytesRead) *lActualBytesRead = n;
        return hr == S_OK ? S_OK : S_FALSE;
    } catch (...) {
        QV_LOG(1, "%s : Caught an Exception ", kName);
        return S_FALSE;
    }
}

HRESULT CASIDataStreamImp::Write(LONG lBufferSize, BYTE* pBuffer, LONG lRetryTimeOut) {
    MethodLog log("CASIDataStreamImp::Write");
    try {
        count_ = 0;
        qv::ComPtr<IDataStream> s = Stream();
        if (!s) {
            QV_LOG(1, "%s : Interface Pointer is NULL", kName);
            return E_FAIL;
        }
        if (!pBuffer) {
            QV_LOG(1, "%s : Pointer passed in is NULL", kName);
            return E_FAIL;
        }
        QV_LOG(3, "%s : buffer length %d", kName, static_cast<int>(lBufferSize));
        LONG n = 0;
        HRESULT hr = s->Write(lBufferSize, pBuffer, TimeoutFromRetry(lRetryTimeOut), &n);
        count_ = n;
        return hr == S_OK ? S_OK : E_FAIL;
    } catch (...) {
        QV_LOG(1, "%s : Caught an Exception ", kName);
        return E_FAIL;
    }
}

HRESULT CASIDataStreamImp::Close() {
    MethodLog log("CASIDataStreamImp::Close");
    qv::ComPtr<IDataStream> s;
    {
        std::lock_guard<std::mutex> g(lock_);
        s.swap(stream_);
    }
    if (!s) {
        QV_LOG(1, "%s : Interface Pointer is NULL", kName);
        return E_FAIL;
    }
    return s->Close();
}

HRESULT CASIDataStreamImp::getBytesWritten(LONG* lActualBytesRead) {
    if (!lActualBytesRead) return E_POINTER;
    *lActualBytesRead = count_;
    return S_OK;
}

}  // namespace zivstream
