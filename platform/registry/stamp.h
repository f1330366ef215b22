// A stamp of the registry's state, for caches of what it holds.
#pragma once
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qv::reg {
// The registry's state as a value to compare: two equal stamps mean that no
// change was committed to either hive, by any process, in between, and that
// both were read from the same registry folder.
struct Stamp {
    const void* hive[2] = {};
    unsigned char header[2][48] = {};
    bool operator==(const Stamp& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
// False when the hives cannot tell, or inside a write transaction of this
// thread: callers then take it that anything may have changed.
bool ReadStamp(Stamp* out);

// Answers read from the registry by name, kept while its stamp holds: a change
// committed just before a lookup still counts, and an answer read while one
// was committed is not kept. Not locked: one per thread.
template <class Value>
class StampedAnswers {
public:
    // The registry's state when a lookup began.
    struct Lookup {
        Stamp before;
        bool stamped = false;
    };
    explicit StampedAnswers(size_t most = 256) : most_(most) {}
    // The kept answer for name under the registry as it is now; begins *l.
    const Value* Find(std::u16string_view name, Lookup* l) {
        Stamp now;
        return Find(name, ReadStamp(&now) ? &now : nullptr, l);
    }
    // As above, under a stamp the caller read (null: it could not tell), so
    // one read serves many lookups.
    const Value* Find(std::u16string_view name, const Stamp* now, Lookup* l) {
        l->stamped = now != nullptr;
        if (!l->stamped) return nullptr;
        l->before = *now;
        if (!valid_ || !(stamp_ == l->before)) {
            answers_.clear();
            stamp_ = l->before;
            valid_ = true;
        }
        auto it = answers_.find(name);
        return it == answers_.end() ? nullptr : &it->second;
    }
    // Keeps an answer read since l began, when nothing was committed since.
    void Keep(std::u16string_view name, const Lookup& l, Value v) {
        Stamp after;
        if (!l.stamped || !ReadStamp(&after) || !(after == l.before) || !valid_ || !(stamp_ == l.before)) return;
        if (answers_.size() >= most_) answers_.clear();  // names come from callers' texts
        answers_.insert_or_assign(std::u16string(name), std::move(v));
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
    };
    size_t most_;
    Stamp stamp_;
    bool valid_ = false;
    std::unordered_map<std::u16string, Value, Hash, std::equal_to<>> answers_;
};
}  // namespace qv::reg
