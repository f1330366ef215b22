#include "BiDiChannel.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace linkprobe {

namespace {

constexpr DWORD kVendorGet = 0x22003C;
constexpr DWORD kVendorSet = 0x220038;
constexpr DWORD kMaxWrite = 4092;
constexpr DWORD kMaxRead = 4096;

using Clock = std::chrono::steady_clock;

std::atomic<int> openChannels{0};
std::atomic<long long> lastReadMs{0};

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void SleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

unsigned short Word(const unsigned char* p) { return static_cast<unsigned short>((p[0] << 8) | p[1]); }

}  // namespace

BiDiChannel::~BiDiChannel() {
    if (open_) Close();
}

bool BiDiChannel::Get(unsigned char request, unsigned short value, unsigned char* out, DWORD* outLength) {
    const unsigned char in[3] = {request, static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return io_->Control(kVendorGet, in, sizeof in, out, outLength);
}

bool BiDiChannel::Set(unsigned char request, unsigned short value, const unsigned char* data, DWORD length) {
    if (length > kMaxWrite) return false;
    unsigned char in[4 + kMaxWrite] = {request, static_cast<unsigned char>(value >> 8),
                                       static_cast<unsigned char>(value)};
    if (length) std::memcpy(in + 4, data, length);
    DWORD none = 0;
    return io_->Control(kVendorSet, in, 4 + length, nullptr, &none);
}

void BiDiChannel::MarkClosed() {
    if (open_) --openChannels;
    open_ = false;
}

bool BiDiChannel::Init(IoChannel* io, unsigned short channel) {
    if (initialised_ || !io || !io->initialised()) return false;
    if (io->kind() != PortKind::Usb && io->kind() != PortKind::Ieee1394) return false;
    io_ = io;
    channel_ = channel;
    initialised_ = true;
    return true;
}

bool BiDiChannel::Open() {
    if (!initialised_ || open_) return false;
    unsigned char answer[4] = {};
    DWORD n = sizeof answer;
    if (!Get(0xE0, channel_, answer, &n) || n != 4 || Word(answer) == 0) return false;
    handle_ = Word(answer);
    credit_ = 0;
    open_ = true;
    ++openChannels;
    return true;
}

bool BiDiChannel::Close() {
    if (!open_) return false;
    unsigned char answer[4] = {};
    DWORD n = sizeof answer;
    if (!Get(0xE1, handle_, answer, &n) || n != 4 || Word(answer) != handle_) return false;
    MarkClosed();
    return true;
}

bool BiDiChannel::QueryCredit() {
    if (!open_) return false;
    unsigned char answer[4] = {};
    DWORD n = sizeof answer;
    if (!Get(0xE2, handle_, answer, &n) || n != 4) return false;
    unsigned short h = Word(answer);
    if (h == 0) {
        MarkClosed();
        return false;
    }
    if (h != handle_) return false;
    credit_ = Word(answer + 2);
    return true;
}

bool BiDiChannel::Write(const unsigned char* data, DWORD* n, bool allOrNothing) {
    if (!open_ || !n || *n > kMaxWrite) return false;
    if (credit_ <= kMaxWrite - 1 && !QueryCredit()) return false;
    if (credit_ == 0 || (allOrNothing && credit_ < *n + 4)) {
        *n = 0;
        return true;
    }
    DWORD count = std::min({*n, credit_, kMaxWrite});
    if (!Set(0xE3, handle_, data, count)) return false;
    *n = count;
    credit_ -= count;
    return true;
}

bool BiDiChannel::Read(unsigned char* buffer, DWORD* n) {
    if (!open_ || !n) return false;
    if (openChannels >= 3 && NowMs() - lastReadMs < 10) SleepMs(10);
    lastReadMs = NowMs();
    unsigned char answer[kMaxRead];
    DWORD got = kMaxRead;
    if (!Get(0xE4, handle_, answer, &got) || got < 8 || got > kMaxRead) return false;
    if (Word(answer + 4) == 0) {
        MarkClosed();
        return false;
    }
    DWORD trailing = Word(answer + 6);
    DWORD data = got - 8 > trailing ? got - 8 - trailing : 0;
    data = std::min(data, *n);
    std::memcpy(buffer, answer + 8, data);
    *n = data;
    return true;
}

bool BiDiChannel::WriteEx(const unsigned char* data, DWORD* n, DWORD timeoutMs, bool allOrNothing) {
    if (!n) return false;
    if (allOrNothing) return Write(data, n, true);
    DWORD total = *n, sent = 0, pause = 1;
    auto start = Clock::now();
    bool ok = true;
    while (sent < total) {
        DWORD piece = std::min(total - sent, kMaxWrite);
        ok = Write(data + sent, &piece, false);
        if (!ok) break;
        sent += piece;
        if (sent == total || timeoutMs == 0) break;
        if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) break;
        if (piece == 0) {
            SleepMs(pause);
            pause = std::min<DWORD>(pause + 50, 2000);
        } else {
            pause = 1;
        }
    }
    *n = sent;
    return ok;
}

bool BiDiChannel::ReadEx(unsigned char* buffer, DWORD* n, DWORD timeoutMs, bool waitForAll) {
    if (!n) return false;
    DWORD room = *n, got = 0, pause = 0;
    auto start = Clock::now();
    bool ok = true;
    while (got < room) {
        DWORD piece = std::min(room - got, kMaxRead);
        ok = Read(buffer + got, &piece);
        if (!ok || timeoutMs == 0) {
            got += ok ? piece : 0;
            break;
        }
        got += piece;
        if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) break;
        if (piece > 0) {
            SleepMs(1);
            continue;
        }
        if (got > 0 && !waitForAll) break;
        pause = std::min<DWORD>(pause + 100, 2000);
        SleepMs(pause);
    }
    *n = got;
    return got > 0 || ok;
}

}  // namespace linkprobe
