#include "ContentCache.h"

namespace archives {

Content ContentCache::Get(const std::u16string& key, const EntryStamp& stamp) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    if (!(it->second.stamp == stamp)) {
        order_.erase(it->second.order);
        values_.erase(it);
        return nullptr;
    }
    order_.splice(order_.end(), order_, it->second.order);
    return it->second.content;
}

void ContentCache::Put(const std::u16string& key, const EntryStamp& stamp, Content content) {
    std::lock_guard<std::mutex> g(lock_);
    if (capacity_ == 0 || !content) return;
    auto it = values_.find(key);
    if (it != values_.end()) {
        it->second.stamp = stamp;
        it->second.content = std::move(content);
        order_.splice(order_.end(), order_, it->second.order);
    } else {
        order_.push_back(key);
        values_.emplace(key, Value{stamp, std::move(content), std::prev(order_.end())});
    }
    TrimLocked();
}

void ContentCache::Drop(const std::u16string& key) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) return;
    order_.erase(it->second.order);
    values_.erase(it);
}

void ContentCache::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    values_.clear();
    order_.clear();
}

unsigned ContentCache::capacity() const {
    std::lock_guard<std::mutex> g(lock_);
    return capacity_;
}

bool ContentCache::SetCapacity(unsigned n) {
    if (n > kMaxCapacity) return false;
    std::lock_guard<std::mutex> g(lock_);
    capacity_ = n;
    TrimLocked();
    return true;
}

std::vector<std::u16string> ContentCache::Keys() const {
    std::lock_guard<std::mutex> g(lock_);
    return {order_.begin(), order_.end()};
}

void ContentCache::TrimLocked() {
    while (values_.size() > capacity_) {
        values_.erase(order_.front());
        order_.pop_front();
    }
}

}  // namespace archives
