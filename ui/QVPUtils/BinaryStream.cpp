#include "BinaryStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace utils {

HRESULT BinaryStream::Open(std::string_view bindInfo, uint32_t openMode, uint32_t bindMode) {
    if (FileBound() || !buffer_.empty()) return E_UNEXPECTED;
    if (bindMode == kMemoryCopy || bindMode == kMemoryTake) {
        if (openMode != kRead) return E_INVALIDARG;
        // The caller's string belongs to the caller (or to automation): both modes keep a copy.
        buffer_.assign(bindInfo);
        pos_ = 0;
        mode_ = kRead;
        return S_OK;
    }
    bool write = openMode == kWrite || openMode == kAppend;
    int flags = (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    if (bindMode == kCreate) flags |= O_CREAT | O_TRUNC;
    else if (bindMode == kOpenOrCreate) flags |= O_CREAT;
    // Writing from the start replaces what was there.
    if (openMode == kWrite) flags |= O_TRUNC;
    std::string path(bindInfo);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) return E_FAIL;
    // No sharing: a file open in one stream is refused to every other opener.
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return E_FAIL;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return E_FAIL;
    }
    if (openMode == kAppend) lseek(fd, 0, SEEK_END);
    fd_ = fd;
    mode_ = openMode;
    return S_OK;
}

void BinaryStream::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    mode_ = 0;
    pos_ = 0;
}

uint64_t BinaryStream::FileLeft() const {
    struct stat st {};
    off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || fstat(fd_, &st) != 0 || st.st_size <= at) return 0;
    return static_cast<uint64_t>(st.st_size - at);
}

HRESULT BinaryStream::Read(uint32_t count, std::string* bytes) {
    bytes->clear();
    if (mode_ != kRead || count == 0) return E_UNEXPECTED;
    if (FileBound()) {
        bytes->resize(count);
        ssize_t n;
        do n = read(fd_, bytes->data(), count);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            bytes->clear();
            return S_FALSE;
        }
        bytes->resize(static_cast<size_t>(n));
        return S_OK;
    }
    if (buffer_.empty() || pos_ >= buffer_.size()) return E_UNEXPECTED;
    size_t n = std::min<size_t>(count, buffer_.size() - pos_);
    bytes->assign(buffer_, pos_, n);
    pos_ += static_cast<uint32_t>(n);
    return S_OK;
}

HRESULT BinaryStream::ReadAll(std::string* bytes) {
    bytes->clear();
    if (mode_ != kRead) return E_UNEXPECTED;
    uint64_t left;
    if (FileBound()) left = FileLeft();
    else if (!buffer_.empty()) left = pos_ < buffer_.size() ? buffer_.size() - pos_ : 0;
    else return E_UNEXPECTED;
    return Read(static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)), bytes);
}

HRESULT BinaryStream::Write(std::string_view bytes) {
    if (!Writable()) return E_UNEXPECTED;
    uint32_t done = 0;
    return bytes.empty() ? S_OK : WriteRaw(bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
}

bool BinaryStream::AtEnd() const {
    if (FileBound()) return FileLeft() == 0;
    return buffer_.empty() || pos_ >= buffer_.size();
}

HRESULT BinaryStream::AddData(std::string_view bytes) {
    if (mode_ != kRead || FileBound()) return E_UNEXPECTED;
    buffer_.append(bytes);
    return S_OK;
}

HRESULT BinaryStream::ReadRaw(void* buf, uint32_t count, uint32_t* done) {
    *done = 0;
    if (mode_ != kRead) return E_UNEXPECTED;
    if (count == 0) return S_FALSE;
    if (FileBound()) {
        ssize_t n;
        do n = read(fd_, buf, count);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return S_FALSE;
        *done = static_cast<uint32_t>(n);
        return S_OK;
    }
    if (buffer_.empty() || pos_ >= buffer_.size()) return S_FALSE;
    size_t n = std::min<size_t>(count, buffer_.size() - pos_);
    buffer_.copy(static_cast<char*>(buf), n, pos_);
    pos_ += static_cast<uint32_t>(n);
    *done = static_cast<uint32_t>(n);
    return S_OK;
}

HRESULT BinaryStream::WriteRaw(const void* buf, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!Writable()) return E_UNEXPECTED;
    const char* p = static_cast<const char*>(buf);
    while (*done < count) {
        ssize_t n = write(fd_, p + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return E_FAIL;
        *done += static_cast<uint32_t>(n);
    }
    return S_OK;
}

}  // namespace utils
