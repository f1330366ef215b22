// Text values under keys folded to lower case; one lock, since a ticket
// object's worker thread shares the caller's container.
#pragma once
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace iccparams {

// Each operation is atomic by itself, but the lock is not held between calls: a Get followed by a
// Set can have another thread's change in between.
class ParameterStore {
public:
    void Set(std::u16string_view key, std::u16string_view value) {
        std::lock_guard<std::mutex> g(lock_);
        // A later Set replaces the earlier value: "Paper" then "PAPER" leaves one entry, under
        // "paper".
        map_.insert_or_assign(Fold(key), std::u16string(value));
    }
    std::optional<std::u16string> Get(std::u16string_view key) const {
        std::lock_guard<std::mutex> g(lock_);
        auto it = map_.find(Fold(key));
        if (it == map_.end()) return std::nullopt;
        // The value is copied out while the lock is held, so it stays good after another thread
        // removes the key.
        return it->second;
    }
    void Remove(std::u16string_view key) {
        std::lock_guard<std::mutex> g(lock_);
        map_.erase(Fold(key));
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        map_.clear();
    }
    size_t size() const {
        std::lock_guard<std::mutex> g(lock_);
        return map_.size();
    }

private:
    static std::u16string Fold(std::u16string_view key) {
        std::u16string k(key);
        // Folding goes one UTF-16 unit at a time by the current C locale, so a key is found again
        // only if that locale folds it as it did in Set.
        for (auto& c : k) c = static_cast<char16_t>(std::towlower(c));
        return k;
    }
    mutable std::mutex lock_;
    std::map<std::u16string, std::u16string> map_;
};

}  // namespace iccparams
