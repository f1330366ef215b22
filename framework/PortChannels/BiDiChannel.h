// qvBidiChan: the bidirectional channel of a printer port. IoChannel opens
// the port's device node; BiDiChannel reads and writes one channel of it.
// The kernel's USB printer-class node carries one channel, so the channel
// number is kept and not used to multiplex. Calls return non-zero on success.
#pragma once

#define QV_BIDICHAN_API __attribute__((visibility("default")))

class QV_BIDICHAN_API IoChannel {
public:
    IoChannel();
    virtual ~IoChannel();
    IoChannel(const IoChannel&) = delete;
    IoChannel& operator=(const IoChannel&) = delete;
    // Finds the port's device node (see PortDevice.h).
    int Init(char* port);
    int Open();
    int Close();
    int IsOpen() const { return fd_ >= 0; }
    // The IEEE 1284 device id the printer reports (the ioctl of the USB
    // printer class), zero-terminated; 0 when the node has none.
    int GetDeviceId(char* buffer, unsigned long size);
    int Descriptor() const { return fd_; }

private:
    char path_[512];
    int fd_ = -1;
};

class QV_BIDICHAN_API BiDiChannel {
public:
    BiDiChannel();
    virtual ~BiDiChannel();
    BiDiChannel(const BiDiChannel&) = delete;
    BiDiChannel& operator=(const BiDiChannel&) = delete;
    int Init(IoChannel* io, unsigned short channel);
    int Open();
    int Close();
    // *count: bytes wanted in, bytes read out (0 at end of stream). Fails
    // when nothing arrives within timeout ms.
    int ReadEx(unsigned char* data, unsigned long* count, unsigned long timeout, int flags);
    // *count: bytes to write in, bytes written out; fails unless all went.
    int WriteEx(unsigned char* data, unsigned long* count, unsigned long timeout, int flags);
    unsigned short Channel() const { return channel_; }

private:
    IoChannel* io_ = nullptr;
    unsigned short channel_ = 0;
    bool open_ = false;
};
