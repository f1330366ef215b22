// The endpoint kinds behind DSClient: the shared base, the factory, the
// three TCP kinds, the bidirectional channel and the USB bulk channel.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "DSClient.h"
#include "common/cpMutex.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "net/socket.h"

// Entry and exit lines of an operation, built only when level 5 is on.
#define DS_TRACE(name)                          \
    std::optional<TraceScope> dsTrace_;         \
    if (LogLevel() >= 5) dsTrace_.emplace(name, __LINE__, __FILE__)

namespace dsstreams {

// How long a listener waits for its one connection: HKLM
// "SOFTWARE\Corvanne\Tessaly\DataStream" value "ListenTimeout" (DWORD, ms), 60 s without it.
int ListenTimeoutMs();
// How long a USB channel's open waits for another session to end: value
// "UsbSessionWait" (DWORD, ms) of the same key, 10 s without it.
int UsbSessionWaitMs();
// How long a connect may take.
constexpr int kConnectTimeoutMs = 20000;

class DSServer : public DSClient {
public:
    DSServer() = default;
    ~DSServer() override = default;
    uint32_t GetLastError() override { return lastError_; }
    virtual void SetLastErrorCode(uint32_t code) { lastError_ = code; }
    // Splits "port:channel/rest" once; false without a second token.
    virtual bool ParseDescription(const char16_t* text);
    // The client to hand out for the address, or null.
    virtual DSClient* CreateServer(const char16_t* address) = 0;

protected:
    // timeoutMs, or the default for 0 or less.
    int EffectiveTimeout(int32_t timeoutMs) const { return timeoutMs > 0 ? timeoutMs : defaultTimeoutMs_; }
    uint32_t lastError_ = 0;
    // Read once per endpoint: the setting is not looked up on every read.
    int defaultTimeoutMs_ = StreamDefaultTimeoutMs();
    std::u16string desc_;
    bool parsed_ = false;
    std::u16string first_, second_, rest_;
};

class DSServerFactory : public DSServer {
public:
    DSClient* CreateServer(const char16_t* description) override;

private:
    DSServer* CreateServerWorker(const std::u16string& kind);
    DSServer* CreateServerFromLocal(const char16_t* kind);
};

// The TCP kinds: one socket, the host and port it names.
class DSServerSocket : public DSServer {
public:
    DSServerSocket();
    ~DSServerSocket() override;
    void close() override;
    const char16_t* GetErrorString(uint32_t code) override;
    bool AbortASAP() override;
    bool ParseDescription(const char16_t* text) override;

protected:
    int32_t Read(unsigned char* buffer, int32_t size, int32_t timeoutMs);
    int32_t Write(const unsigned char* data, int32_t size, int32_t timeoutMs);
    qv::net::Socket socket_;
    std::string host_;
    bool hostParsed_ = false;
    int port_ = 0;
};

// "TCPC" (and, with its own name in the log, "TCPB"): connects out.
class DSServerTCPC : public DSServerSocket {
public:
    explicit DSServerTCPC(const char* name = "TCPC") : name_(name) {}
    // A connection a listener accepted: already open, no host.
    DSServerTCPC(qv::net::Socket accepted);
    bool open() override;
    int32_t read(unsigned char* buffer, int32_t size, int32_t timeoutMs) override;
    int32_t write(const unsigned char* data, int32_t size, int32_t timeoutMs) override;
    DSClient* CreateServer(const char16_t* address) override;

private:
    const char* name_;
};

class DSServerTCPB : public DSServerTCPC {
public:
    DSServerTCPB() : DSServerTCPC("TCPB") {}
};

// "TCPL": listens on a loopback address, hands out the one connection it
// accepts within the listen time-out, and closes the listening socket.
class DSServerTCPL : public DSServerSocket {
public:
    DSClient* CreateServer(const char16_t* address) override;

private:
    bool SetupListener();
    DSClient* AcceptConnection();
    qv::net::Socket listener_;
};

class BDChannel;

class DSServerBIDI : public DSServer {
public:
    DSServerBIDI();
    ~DSServerBIDI() override;
    bool open() override;
    int32_t read(unsigned char* buffer, int32_t size, int32_t timeoutMs) override;
    int32_t write(const unsigned char* data, int32_t size, int32_t timeoutMs) override;
    void close() override;
    bool AbortASAP() override;
    bool AbortDone() override;
    DSClient* CreateServer(const char16_t* address) override;

private:
    std::unique_ptr<BDChannel> channel_;
    long channelNumber_ = -1;
    std::string port_, channelText_;
};

struct UsbEntryPoints;

class DSServerUSBC : public DSServer {
public:
    ~DSServerUSBC() override;
    bool open() override;
    int32_t read(unsigned char* buffer, int32_t size, int32_t timeoutMs) override;
    int32_t write(const unsigned char* data, int32_t size, int32_t timeoutMs) override;
    void close() override;
    DSClient* CreateServer(const char16_t* address) override;

private:
    void ReleaseAtomic();
    std::string port_, channelText_;
    const UsbEntryPoints* usb_ = nullptr;
    HANDLE methodMutex_ = nullptr;
    bool holdsAtomic_ = false;
    long channelNumber_ = -1;
};

}  // namespace dsstreams
