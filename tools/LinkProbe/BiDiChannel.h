// One numbered bidirectional channel of a USB printer over its open I/O
// channel, through the USB printer class's vendor requests (open 0xE0,
// close 0xE1, credit 0xE2, write 0xE3, read 0xE4). Where the device node
// offers no vendor requests, Open fails. Calls report failure as false.
#pragma once
#include "IoChannel.h"

namespace linkprobe {

class BiDiChannel {
public:
    BiDiChannel() = default;
    ~BiDiChannel();
    BiDiChannel(const BiDiChannel&) = delete;
    BiDiChannel& operator=(const BiDiChannel&) = delete;

    bool Init(IoChannel* io, unsigned short channel);
    bool Open();
    bool Close();
    bool QueryCredit();
    // *n: bytes to send in, bytes sent out (at most 4092 at once).
    bool Write(const unsigned char* data, DWORD* n, bool allOrNothing);
    // *n: room in, bytes read out.
    bool Read(unsigned char* buffer, DWORD* n);
    bool WriteEx(const unsigned char* data, DWORD* n, DWORD timeoutMs, bool allOrNothing);
    bool ReadEx(unsigned char* buffer, DWORD* n, DWORD timeoutMs, bool waitForAll);
    bool isOpen() const { return open_; }

private:
    bool Get(unsigned char request, unsigned short value, unsigned char* out, DWORD* outLength);
    bool Set(unsigned char request, unsigned short value, const unsigned char* data, DWORD length);
    void MarkClosed();

    bool initialised_ = false;
    bool open_ = false;
    IoChannel* io_ = nullptr;
    unsigned short channel_ = 0;
    unsigned short handle_ = 0;
    DWORD credit_ = 0;
};

}  // namespace linkprobe
