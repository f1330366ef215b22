// The binary file stream's work: one file or one byte buffer, opened, read
// or written and closed. Results are HRESULTs; nothing is logged. Used from
// one apartment only, so nothing is locked.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "base/hresult.h"

namespace utils {

class BinaryStream {
public:
    enum OpenMode : uint32_t { kRead = 0, kWrite = 1, kAppend = 2 };
    enum BindMode : uint32_t { kOpenExisting = 0, kCreate = 1, kOpenOrCreate = 2, kMemoryCopy = 3, kMemoryTake = 4 };

    BinaryStream() = default;
    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;
    ~BinaryStream() { Close(); }

    // E_UNEXPECTED while bound, E_INVALIDARG for a memory bind in a write
    // mode, E_FAIL when the file cannot be opened (or is open elsewhere).
    HRESULT Open(std::string_view bindInfo, uint32_t openMode, uint32_t bindMode);
    void Close();
    // S_FALSE with no bytes at a file's end; E_UNEXPECTED at a buffer's.
    HRESULT Read(uint32_t count, std::string* bytes);
    HRESULT ReadAll(std::string* bytes);
    // E_FAIL when not every byte was written.
    HRESULT Write(std::string_view bytes);
    bool AtEnd() const;
    HRESULT AddData(std::string_view bytes);
    // The sequential-stream forms: *done bytes moved.
    HRESULT ReadRaw(void* buf, uint32_t count, uint32_t* done);
    HRESULT WriteRaw(const void* buf, uint32_t count, uint32_t* done);

private:
    bool FileBound() const { return fd_ >= 0; }
    bool Writable() const { return (mode_ == kWrite || mode_ == kAppend) && FileBound(); }
    uint64_t FileLeft() const;

    int fd_ = -1;
    uint32_t mode_ = 0;
    uint32_t pos_ = 0;
    std::string buffer_;
};

}  // namespace utils
