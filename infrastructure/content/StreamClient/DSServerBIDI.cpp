// "BIDI": the bidirectional channel of a printer port through qvBidiChan.
#include "BiDiChannel.h"
#include "DSServer.h"
#include "base/strconv.h"
#include "common/ComGuard.h"

namespace dsstreams {

// The wrapper of the outside channel classes.
class BDChannel {
public:
    ~BDChannel() { Close(); }

    bool Init(const std::string& port, long channel) {
        if (io_ && bidi_) return true;
        io_ = std::make_unique<IoChannel>();
        std::string p = port;
        if (!io_->Init(p.data())) {
            QV_LOG(3, "BDChannel::IoChannel Init failed\n");
            io_.reset();
            return false;
        }
        if (!io_->Open()) {
            QV_LOG(3, "BDChannel::Open IOChannel failed");
            io_.reset();
            return false;
        }
        bidi_ = std::make_unique<BiDiChannel>();
        if (!bidi_->Init(io_.get(), static_cast<unsigned short>(channel))) {
            QV_LOG(3, "BDChannel::BiDiChannel Init failed\n");
            io_->Close();
            io_.reset();
            bidi_.reset();
            return false;
        }
        return true;
    }

    bool OpenChannel(const std::string& port, long channel) {
        if (!Init(port, channel)) return false;
        if (!bidi_->Open()) {
            QV_LOG(3, "BDChannel::Open BiDiChannel failed");
            return false;
        }
        return true;
    }

    bool ReadChannel(unsigned char* buffer, unsigned long* count, unsigned long timeout) {
        if (!bidi_) return false;
        if (!bidi_->ReadEx(buffer, count, timeout, 0)) {
            QV_LOG(3, "BDChannel::Read BiDiChannel failed");
            return false;
        }
        return true;
    }

    bool WriteChannel(const unsigned char* data, unsigned long* count, unsigned long timeout) {
        if (!bidi_) return false;
        QV_LOG(3, "BDChannel::WriteChannel():%d\n", static_cast<int>(*count));
        if (!bidi_->WriteEx(const_cast<unsigned char*>(data), count, timeout, 0)) {
            QV_LOG(3, "BDChannel::Write BiDiChannel failed");
            return false;
        }
        QV_LOG(3, "BDChannel::WriteChannel : Writte Bytes = %d", static_cast<int>(*count));
        return true;
    }

    bool Close() {
        bool ok = true;
        if (bidi_ || io_) QV_LOG(3, "BDChannel::CloseChannel\n");
        if (bidi_) {
            ok = bidi_->Close() && ok;
            bidi_.reset();
        }
        if (io_) {
            if (io_->IsOpen()) ok = io_->Close() && ok;
            io_.reset();
        }
        if (!ok) QV_LOG(3, "BDChannel::Close BiDiChannel failed");
        return ok;
    }

    bool AbortASAP() {
        abortRequested_ = true;
        abortDone_ = true;
        return true;
    }
    bool AbortDone() const { return abortDone_; }

private:
    bool abortRequested_ = false;
    bool abortDone_ = false;
    std::unique_ptr<BiDiChannel> bidi_;
    std::unique_ptr<IoChannel> io_;
};

namespace {
// The channel reads and writes wait this long, whatever the caller asks.
constexpr unsigned long kChannelTimeoutMs = 60000;
}  // namespace

DSServerBIDI::DSServerBIDI() = default;
DSServerBIDI::~DSServerBIDI() = default;

DSClient* DSServerBIDI::CreateServer(const char16_t* address) {
    DS_TRACE("DSServerBIDI::CreateServer");
    if (channel_) return this;
    try {
        if (!ParseDescription(address) || first_.empty() || second_.empty()) return nullptr;
        if (second_[0] < u'0' || second_[0] > u'9') {
            QV_LOG(1, "Not a Valid Channel Number");
            return nullptr;
        }
        port_ = qv::ToUtf8(first_);
        channelText_ = qv::ToUtf8(second_);
        channelNumber_ = 0;
        for (char c : channelText_) {
            if (c < '0' || c > '9' || channelNumber_ > 0xFFFF) break;
            channelNumber_ = channelNumber_ * 10 + (c - '0');
        }
        QV_LOG(3, "port name %s, channel number %ld\r\n", port_.c_str(), channelNumber_);
        channel_ = std::make_unique<BDChannel>();
        return this;
    } catch (...) {
        QV_LOG(1, "Exception caught in DSServerBiDi::CreateServer\n");
        return nullptr;
    }
}

bool DSServerBIDI::open() {
    DS_TRACE("DSServerBIDI::open");
    try {
        return channel_ && channel_->OpenChannel(port_, channelNumber_);
    } catch (...) {
        QV_LOG(1, "Exception caught in DSServerBiDi::open\n");
        return false;
    }
}

int32_t DSServerBIDI::read(unsigned char* buffer, int32_t size, int32_t) {
    DS_TRACE("DSServerBIDI::read");
    if (!channel_ || !buffer || size < 0) return -1;
    try {
        unsigned long count = static_cast<unsigned long>(size);
        if (!channel_->ReadChannel(buffer, &count, kChannelTimeoutMs)) return -1;
        return static_cast<int32_t>(count);
    } catch (...) {
        QV_LOG(1, "Exception caught in DSServerBiDi::read\n");
        return -1;
    }
}

int32_t DSServerBIDI::write(const unsigned char* data, int32_t size, int32_t) {
    DS_TRACE("DSServerBIDI::write");
    if (!channel_ || (!data && size) || size < 0) return -1;
    try {
        unsigned long count = static_cast<unsigned long>(size);
        if (!channel_->WriteChannel(data, &count, kChannelTimeoutMs)) {
            QV_LOG(1, "Error writing");
            return -1;
        }
        return static_cast<int32_t>(count);
    } catch (...) {
        QV_LOG(1, "Exception caught in DSServerBiDi::write\n");
        return -1;
    }
}

void DSServerBIDI::close() {
    DS_TRACE("DSServerBIDI::close");
    try {
        if (channel_ && !channel_->Close()) QV_LOG(1, "Error closing");
    } catch (...) {
        QV_LOG(1, "Exception caught in DSServerBiDi::close\n");
    }
}

bool DSServerBIDI::AbortASAP() {
    if (channel_ && channel_->AbortASAP()) {
        abortRequested_ = true;
        return true;
    }
    return false;
}

bool DSServerBIDI::AbortDone() { return channel_ && channel_->AbortDone(); }

}  // namespace dsstreams
