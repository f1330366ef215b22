// The decrypted contents of enveloped entries, kept per process for at most
// `capacity` keys (0 to 64, 32 at first; 0 keeps nothing), least recently
// used first out. A key is the archive path, "\" and the entry name,
// lower-cased; a value remembers the entry's stamp (CRC-32, date and sizes
// from the central directory), so a changed entry is never served. Safe to
// use from several threads.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace archives {

struct EntryStamp {
    uint32_t crc = 0;
    uint32_t dosDate = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    bool operator==(const EntryStamp&) const = default;
};

using Content = std::shared_ptr<const std::vector<uint8_t>>;

class ContentCache {
public:
    static constexpr unsigned kMaxCapacity = 64;
    static constexpr unsigned kDefaultCapacity = 32;

    // The content for key when its stamp matches; it becomes the most
    // recently used. A stale value is dropped.
    Content Get(const std::u16string& key, const EntryStamp& stamp);
    // Keeps content as the most recently used (nothing when the capacity is 0).
    void Put(const std::u16string& key, const EntryStamp& stamp, Content content);
    void Drop(const std::u16string& key);
    void Clear();
    unsigned capacity() const;
    // False (nothing changes) above kMaxCapacity.
    bool SetCapacity(unsigned n);
    // Keys from least to most recently used.
    std::vector<std::u16string> Keys() const;

private:
    void TrimLocked();
    struct Value {
        EntryStamp stamp;
        Content content;
        std::list<std::u16string>::iterator order;
    };
    mutable std::mutex lock_;
    unsigned capacity_ = kDefaultCapacity;
    std::list<std::u16string> order_;  // least recently used first
    std::map<std::u16string, Value> values_;
};

}  // namespace archives
