#include "DeviceStream.h"

#include <vector>

#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"

namespace ticketcomm {

namespace {

// The facade's retry time-out: seconds in the high half (0 there: its default).
LONG RetryTimeout(int seconds) {
    return seconds > 0 && seconds < 0x7fff ? static_cast<LONG>(seconds) << 16 : 0;
}

class IoStream final : public qvcf::PrinterStream {
public:
    IoStream(qv::ComPtr<IASIDataStream> stream, std::u16string url, std::shared_ptr<std::atomic<long>> open)
        : stream_(std::move(stream)), url_(std::move(url)), open_(std::move(open)) {
        ++*open_;
    }
    ~IoStream() override {
        stream_->Close();
        --*open_;
    }
    long Send(const char* data, size_t length, int timeout) override {
        if (length > 0x7fffffff) return kFailed;
        std::vector<BYTE> copy(data, data + length);
        LONG written = 0;
        if (stream_->Write(static_cast<LONG>(length), copy.data(), RetryTimeout(timeout)) != S_OK ||
            FAILED(stream_->getBytesWritten(&written))) {
            QV_LOG(1, "CcIoStream::write::URL=\"%s\" size=%zu ERROR!!!", qv::ToUtf8(url_).c_str(), length);
            return kFailed;
        }
        return written;
    }
    // 0 only at the stream's end; a failed read is kFailed.
    long Receive(char* buffer, size_t size, int timeout) override {
        LONG read = 0;
        const LONG wanted = static_cast<LONG>(size > 0x7fffffff ? 0x7fffffff : size);
        if (stream_->Read(wanted, reinterpret_cast<BYTE*>(buffer), &read, RetryTimeout(timeout)) != S_OK || read < 0 ||
            read > wanted) {
            QV_LOG(1, "CcIoStream::read::URL=\"%s\" size=%ld ERROR!!!", qv::ToUtf8(url_).c_str(), static_cast<long>(wanted));
            return kFailed;
        }
        return read;
    }

private:
    qv::ComPtr<IASIDataStream> stream_;
    std::u16string url_;
    std::shared_ptr<std::atomic<long>> open_;
};

}  // namespace

std::unique_ptr<qvcf::PrinterStream> DeviceStream::Open(unsigned short port, int timeout) {
    const std::u16string url = StreamUrl(base_, port);
    QV_LOG(3, "CcDeviceStream::open_stream:: Url=%s, timeout=%d", qv::ToUtf8(url).c_str(), timeout);
    qv::ComPtr<IASIDataStream> stream;
    qv::Bstr ignored;
    if (FAILED(qv::CreateByProgId(VIPROGID_ZIVDataStreamImp, stream)) ||
        stream->OpenStream(qv::Bstr(url), FALSE, 1, qv::Bstr(u""), ignored.put()) != S_OK) {
        QV_LOG(0, "CcDeviceStream::open_stream::URL=\"%s\" -- Could not create a stream to the printer.",
               qv::ToUtf8(base_).c_str());
        return nullptr;
    }
    return std::make_unique<IoStream>(std::move(stream), url, open_);
}

}  // namespace ticketcomm
