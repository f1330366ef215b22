// The work of "RADIZ.DataStream": a DataStreamDescription becomes an
// endpoint description of the stream client, the client is made and
// opened by a connector or listener adapter, and reads and writes go to it.
// Safe for several threads: the adapter is shared by the calls that use it,
// so a Close while another thread reads aborts that read and the client is
// closed and deleted when the last call is done with it.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include "DSClient.h"
#include "com/com.h"

namespace datastream {

class Adapter {
public:
    explicit Adapter(std::u16string description) : description_(std::move(description)) {}
    virtual ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;
    virtual int32_t Write(const unsigned char* data, int32_t size, int32_t timeoutMs);
    virtual int32_t Read(unsigned char* buffer, int32_t size, int32_t timeoutMs);
    virtual void Close();
    // Makes the client and opens it: S_OK or E_FAIL.
    virtual HRESULT Open() = 0;
    void Abort();

protected:
    DSClient* client_ = nullptr;
    std::u16string description_;
    bool closed_ = true;
};

class ConnectorAdapter : public Adapter {
public:
    using Adapter::Adapter;
    HRESULT Open() override { return connect(); }
    HRESULT connect();
};

class ListenerAdapter : public Adapter {
public:
    using Adapter::Adapter;
    HRESULT Open() override { return waitForConnection(); }
    HRESULT waitForConnection();
};

class DataStreamImp {
public:
    ~DataStreamImp();
    // The endpoint description for a stream name and adapter type, or empty.
    static std::u16string GetMagicString(std::u16string_view streamName, unsigned long adapterType);
    // Whether a stream name may be opened from here: its TCP host must be
    // this machine's loopback until devices come from the port map.
    static bool Allowed(std::u16string_view streamName);
    HRESULT Create(std::u16string_view streamName, unsigned long adapterType);
    HRESULT Write(const unsigned char* buffer, long size, long timeoutMs, long* written);
    HRESULT Read(unsigned char* buffer, long size, long timeoutMs, long* read);
    HRESULT Close();

private:
    std::shared_ptr<Adapter> Current();
    std::mutex lock_;
    std::shared_ptr<Adapter> adapter_;
};

}  // namespace datastream
