/*
 * Turns a stream name into an endpoint description, opens a client for it and moves bytes through
 * that client. Create checks the name and adapter type, replaces any stream held before and opens
 * a connector or listener adapter. Write and Read take a shared reference to the current adapter
 * through Current and use it without holding the lock. Close detaches the adapter and aborts its
 * running calls; the adapter's destructor, run by whoever drops the last reference, closes and
 * deletes the client.
 */
#include "DataStreamImp.h"

#include <vector>
#include "DeviceHost.h"
#include "base/strconv.h"
#include "common/ComGuard.h"

namespace datastream {
namespace {

const char kName[] = "DataStreamImp";
// What an exception in an adapter's connection writes.
const qv::TraceTable kCaught{0, nullptr, nullptr, "%s::%s: Caught an exception."};

// The tokens of a stream name: runs of "~" count as one separator.
std::vector<std::u16string> Tokens(std::u16string_view name) {
    std::vector<std::u16string> out;
    size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && name[i] == u'~') ++i;
        if (i >= name.size()) break;
        size_t end = name.find(u'~', i);
        out.emplace_back(name.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i));
        if (end == std::u16string_view::npos) break;
        i = end;
    }
    return out;
}

}  // namespace

// Runs on the thread that drops the last shared_ptr, which may be a reader or writer finishing
// after Close. Exceptions are caught because one leaving a destructor would end the process.
Adapter::~Adapter() {
    QV_LOG(3, "Entering %s ", "Adapter::~Adapter");
    if (client_) {
        QV_LOG(5, "%s:Deleting pDSClient ", "Adapter::~Adapter");
        try {
            // closed_ starts true and turns false only after a successful open, so a client that
            // failed to open is deleted without a close.
            if (!closed_) client_->close();
            delete client_;
        } catch (...) {
            QV_LOG(3, "%s:Caught an exception ", "Adapter::~Adapter");
        }
        client_ = nullptr;
    }
}

int32_t Adapter::Write(const unsigned char* data, int32_t size, int32_t timeoutMs) {
    try {
        // No client and an exception both give -1, which DataStreamImp::Write turns into E_FAIL.
        // Zero or more is a byte count.
        return client_ ? client_->write(data, size, timeoutMs) : -1;
    } catch (...) {
        return -1;
    }
}

int32_t Adapter::Read(unsigned char* buffer, int32_t size, int32_t timeoutMs) {
    try {
        return client_ ? client_->read(buffer, size, timeoutMs) : -1;
    } catch (...) {
        return -1;
    }
}

void Adapter::Close() {
    try {
        if (client_) client_->close();
    } catch (...) {
    }
    // Set even when close threw, so the destructor does not close the client a second time.
    closed_ = true;
}

// Leaves client_ and closed_ alone, because another thread may still be inside read or write on
// this client; closing and deleting wait for the destructor.
void Adapter::Abort() {
    if (client_) client_->AbortASAP();
}

HRESULT ConnectorAdapter::connect() {
    return qv::Guard(qv::Trace(kCaught, "ConnectorAdapter", "connect"), [&]() -> HRESULT {
        QV_LOG(5, "%s:streamName: %S", "ConnectorAdapter::connect", description_.c_str());
        client_ = DSClient::CreateClient(description_.c_str());
        if (!client_) {
            QV_LOG(1, "%s: Not able to connect to :%S", "ConnectorAdapter::connect", description_.c_str());
            return E_FAIL;
        }
        QV_LOG(1, "%s: Connector OK - calling open :%S", "ConnectorAdapter::connect", description_.c_str());
        // On a failed open client_ stays set and the destructor deletes it.
        if (!client_->open()) {
            QV_LOG(1, "%s: Not able to open connector ", "ConnectorAdapter::connect");
            return E_FAIL;
        }
        closed_ = false;
        return S_OK;
    });
}

// Runs on the thread that called Create, so that call lasts as long as the wait for a peer.
HRESULT ListenerAdapter::waitForConnection() {
    return qv::Guard(qv::Trace(kCaught, "ListenerAdapter", "waitForConnection"), [&]() -> HRESULT {
        QV_LOG(5, "%s:streamName: %S", "ListenerAdapter::waitForConnection", description_.c_str());
        // A listener's CreateClient returns once a peer connected or the wait failed.
        client_ = DSClient::CreateClient(description_.c_str());
        if (!client_) {
            QV_LOG(1, "%s: Not able to create :%S", "ListenerAdapter::waitForConnection", description_.c_str());
            return E_FAIL;
        }
        QV_LOG(1, "%s: Listener OK - calling open :%S", "ListenerAdapter::waitForConnection", description_.c_str());
        if (!client_->open()) {
            QV_LOG(1, "%s: Not able to open listener ", "ListenerAdapter::waitForConnection");
            return E_FAIL;
        }
        closed_ = false;
        return S_OK;
    });
}

std::u16string DataStreamImp::GetMagicString(std::u16string_view streamName, unsigned long adapterType) {
    try {
        std::vector<std::u16string> t = Tokens(streamName);
        if (t.size() < 3) {
            QV_LOG(1, "%s : InValid StreamURI", kName);
            return std::u16string();
        }
        QV_LOG(3, "%s : Valid String Containing 3 tokens ", kName);
        std::u16string out = t[0];
        if (adapterType == 1 && t[0] == u"TCPB") {
            QV_LOG(3, "%s : TCPB--Blocking-- Connector ", kName);
        } else if (adapterType == 1 && t[0] == u"TCP") {
            out += u"C";
            QV_LOG(3, "%s : TCP Connector ", kName);
        } else if (adapterType == 0) {
            out += u"L";
            QV_LOG(3, "%s : Listener ", kName);
        }
        out += u"://" + t[1] + u":" + t[2];
        QV_LOG(3, "%s : Stream URI: %S    Magic String : %S \n", kName, std::u16string(streamName).c_str(), out.c_str());
        return out;
    } catch (...) {
        QV_LOG(1, "%s : Caught Exception\n", kName);
        return std::u16string();
    }
}

bool DataStreamImp::Allowed(std::u16string_view streamName) {
    std::vector<std::u16string> t = Tokens(streamName);
    if (t.size() < 3) return true;  // refused later as an invalid name
    // The port channels are this machine's own ports.
    if (t[0] == u"BIDI" || t[0] == u"USBC") return true;
    // GetMagicString splits the name with the same Tokens, so the host tested here is the one
    // written into the description.
    return DeviceHostAllowed(qv::ToUtf8(t[1]));
}

DataStreamImp::~DataStreamImp() {
    try {
        Close();
    } catch (...) {
        QV_LOG(1, "%s: caught an exception ", kName);
    }
}

// The copied shared_ptr keeps the adapter alive for the length of a call. The lock covers only the
// copy; held during a blocking read, it would make Close wait for that read instead of aborting
// it.
std::shared_ptr<Adapter> DataStreamImp::Current() {
    std::lock_guard<std::mutex> g(lock_);
    return adapter_;
}

HRESULT DataStreamImp::Create(std::u16string_view streamName, unsigned long adapterType) {
    std::u16string magic = GetMagicString(streamName, adapterType);
    if (magic.empty()) {
        QV_LOG(1, " %s : magic returned is NULL", kName);
        return E_FAIL;
    }
    QV_LOG(3, "%s : Magic String = %S", kName, magic.c_str());
    // GetMagicString does not refuse other types, so they are stopped here. This return and the
    // one above come before Close, so the stream held earlier stays in use.
    if (adapterType > 1) {
        QV_LOG(1, "%s : Adapter type not recognised\n", kName);
        return E_FAIL;
    }
    if (!Allowed(streamName)) {
        QV_LOG(1, "%s : %S is not a device this machine may reach", kName, std::u16string(streamName).c_str());
        qv::Fail(E_ACCESSDENIED, "the stream's host is not a device known here (only this machine's loopback and the port map's devices are)");
    }
    std::shared_ptr<Adapter> made;
    if (adapterType == 1) {
        QV_LOG(3, "%s : Creating Connector\n", kName);
        made = std::make_shared<ConnectorAdapter>(magic);
    } else {
        QV_LOG(3, "%s : Creating Listener\n", kName);
        made = std::make_shared<ListenerAdapter>(magic);
    }
    // A second Create replaces the stream held before.
    Close();
    {
        // The adapter is stored before it is opened, and Open runs outside the lock, so a slow
        // connection does not block other threads in Current or Close. If Open fails, the adapter
        // stays held until the next Create or Close.
        std::lock_guard<std::mutex> g(lock_);
        adapter_ = made;
    }
    return made->Open();
}

HRESULT DataStreamImp::Write(const unsigned char* buffer, long size, long timeoutMs, long* written) {
    std::shared_ptr<Adapter> a = Current();
    if (!a || !written) return E_FAIL;
    *written = 0;
    // A null buffer is accepted only with size 0.
    if (size < 0 || (size > 0 && !buffer)) return E_FAIL;
    int32_t n = a->Write(buffer, static_cast<int32_t>(size), static_cast<int32_t>(timeoutMs));
    if (n < 0) return E_FAIL;
    *written = n;
    return S_OK;
}

HRESULT DataStreamImp::Read(unsigned char* buffer, long size, long timeoutMs, long* read) {
    std::shared_ptr<Adapter> a = Current();
    if (!a || !read) return E_FAIL;
    *read = 0;
    if (size < 0 || (size > 0 && !buffer)) return E_FAIL;
    int32_t n = a->Read(buffer, static_cast<int32_t>(size), static_cast<int32_t>(timeoutMs));
    // A failed read is a failure, not the end of the stream.
    if (n < 0) return E_FAIL;
    *read = n;
    return S_OK;
}

HRESULT DataStreamImp::Close() {
    std::shared_ptr<Adapter> a;
    {
        // The swap under the lock lets just one of two simultaneous Close calls have the adapter;
        // the other gets E_FAIL. Since a is declared outside this block, Abort and a possible
        // destructor run after the lock is released.
        std::lock_guard<std::mutex> g(lock_);
        a.swap(adapter_);
    }
    if (!a) return E_FAIL;
    // A read or write still running in another thread returns now; the
    // client is closed and deleted by the last user of the adapter.
    a->Abort();
    return S_OK;
}

}  // namespace datastream
