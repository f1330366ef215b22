// The stream client that qvliStreams exports: a byte stream to a printer
// over TCP (connect out or listen), its bidirectional port channel or its
// USB bulk channel, named by an endpoint description such as
// "TCPC://192.168.0.10:9100", "TCPL://127.0.0.1:9200", "BIDI://USB001:80"
// or "USBC://USB002:80" (kind matched without regard to case; an optional
// leading ":module:" is ignored). The caller owns the client and deletes it.
//
//   DSClient* c = DSClient::CreateClient(u"TCPC://10.0.0.5:9100");
//   if (c && c->open()) { c->write(data, n, 5000); n = c->read(buf, sizeof buf, 5000); c->close(); }
//   delete c;
//
// read gives the bytes read, 0 at end of stream, -1 on failure (also when
// the time-out passes); write gives the bytes written or -1. A time-out of
// 0 or less means 30 s. A client is used by one thread at a time; AbortASAP
// may come from another thread and makes a blocked read or write return.
#pragma once
#include <cstdint>

#define QV_DSCLIENT_API __attribute__((visibility("default")))

class QV_DSCLIENT_API DSClient {
public:
    DSClient();
    DSClient(const DSClient& other);
    DSClient& operator=(const DSClient& other);

    virtual bool open();
    virtual int32_t read(unsigned char* buffer, int32_t size, int32_t timeoutMs);
    virtual int32_t write(const unsigned char* data, int32_t size, int32_t timeoutMs);
    virtual void close();
    virtual uint32_t GetLastError();
    virtual const char16_t* GetErrorString(uint32_t code);
    virtual bool AbortASAP();
    virtual bool AbortDone();
    virtual ~DSClient();

    // A new client for the description, or null (unknown kind, no address,
    // an address the kind refuses).
    static DSClient* CreateClient(const char16_t* description);

protected:
    bool abortRequested_ = false;
    bool abortDone_ = false;
};
