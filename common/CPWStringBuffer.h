// CPWStringBuffer: the UTF-16 string type of every component. It owns one
// allocation larger than its text and keeps the text inside it (normally
// centred), so text can be added or removed at either end cheaply. The
// allocation can be handed to COM calls as a BSTR. It also caches an 8-bit
// (UTF-8) copy of its text.
//
// Where the text lies: offset 0, the text starts at character 0; offset d
// of 2 or more, character 0 is 0 and character 1 holds d. Offset 1 never
// occurs.
//
// Two storage policies: CPBstrStorage (the allocation is a BSTR; the usual
// CPWStringBuffer) and CPHeapStorage (ordinary heap; CPHeapWStringBuffer).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include "com/com.h"
#include "base/strconv.h"
#include "common/Logging.h"

struct CPBstrStorage {
    static constexpr bool kIsBstr = true;
    static char16_t* Allocate(uint32_t n) { return SysAllocStringLen(nullptr, n); }
    static void Release(char16_t* p) { SysFreeString(p); }
};
struct CPHeapStorage {
    static constexpr bool kIsBstr = false;
    static char16_t* Allocate(uint32_t n) { return new (std::nothrow) char16_t[n ? n : 1]; }
    static void Release(char16_t* p) { delete[] p; }
};

template <class Storage>
class CPWStringBufferT {
public:
    // Tag byte of the property-member idiom, and the property ids.
    static constexpr uint8_t kTag = 0xAA;
    enum PropertyId { kLength = 1, kCapacity = 2, kRawBuffer = 3, kText = 4, kText2 = 5, kMoveCount = 6, kOffset = 7, kDetachRaw = 8 };
    typedef intptr_t (*Getter)(CPWStringBufferT* owner);
    typedef void (*Setter)(CPWStringBufferT* owner, intptr_t value);

    // ---- construction and ownership ----------------------------------------------
    CPWStringBufferT() = default;
    // With copy, the text is assigned; without, the allocation is adopted as it stands.
    CPWStringBufferT(const char16_t* text, bool copy, int32_t moveCount, bool centre) {
        if (copy) Assign(text, centre);
        else if (text) { mBuffer = const_cast<char16_t*>(text); mCapacity = StrLen(text); }
        mMoveCount = moveCount;
    }
    CPWStringBufferT(const char16_t* text) { Assign(text, true); }
    CPWStringBufferT(const std::u16string& text) { Assign(text.c_str(), true); }
    CPWStringBufferT(const char* text) { if (text) AssignMultiByte(text); }
    // Room for n + 2 characters and the empty text.
    explicit CPWStringBufferT(unsigned n) { Reserve(n); }
    // Copy follows Transfer: a source with move count 0 is copied, otherwise
    // its allocation is taken over.
    CPWStringBufferT(const CPWStringBufferT& src) { Transfer(const_cast<CPWStringBufferT&>(src)); }
    CPWStringBufferT(CPWStringBufferT&& src) noexcept { Steal(src); }
    CPWStringBufferT& operator=(const CPWStringBufferT& src) { if (&src != this) Transfer(const_cast<CPWStringBufferT&>(src)); return *this; }
    CPWStringBufferT& operator=(CPWStringBufferT&& src) noexcept { if (&src != this) { Free(); Steal(src); } return *this; }
    CPWStringBufferT& operator=(const char16_t* text) { return Assign(text, true); }
    CPWStringBufferT& operator=(const char* text) { return AssignMultiByte(text); }
    ~CPWStringBufferT() { Free(); }

    void Free() {
        if (mBuffer) Storage::Release(mBuffer);
        FreeNarrow();
        mCapacity = 0; mBuffer = nullptr; mOffset = 0; mMoveCount = 0;
    }
    // Adopts an allocation of this storage policy; capacity 0 means its text length.
    void Attach(char16_t* alloc, uint32_t capacity) {
        Free();
        mBuffer = alloc;
        mCapacity = capacity ? capacity : (alloc ? StrLen(alloc) : 0);
    }
    // Hands the allocation (text moved to character 0) to the caller.
    char16_t* Detach() {
        if (!mBuffer) return nullptr;
        MoveToStart();
        char16_t* p = mBuffer;
        mBuffer = nullptr;
        FreeNarrow();
        mCapacity = 0; mOffset = 0; mMoveCount = 0;
        return p;
    }
    // The same without moving the text.
    char16_t* DetachRaw() {
        char16_t* p = mBuffer;
        mBuffer = nullptr;
        FreeNarrow();
        mCapacity = 0; mOffset = 0; mMoveCount = 0;
        return p;
    }
    // For an [out] BSTR argument: frees, then hands out the pointer's address.
    char16_t** ReleaseForOutput() { Free(); return &mBuffer; }
    // The text at character 0 of the allocation, usable as a BSTR or a plain
    // wide string (the BSTR's recorded length is set to the text's).
    char16_t* AsBSTR() {
        if (!mBuffer) return nullptr;
        MoveToStart();
        return mBuffer;
    }
    // The text as a new BSTR for an [out] argument; the buffer forgets it.
    BSTR DetachBSTR() {
        if constexpr (Storage::kIsBstr) return Detach();
        BSTR b = Text() ? SysAllocString(Text()) : nullptr;
        Free();
        return b;
    }
    // Transfer from another buffer (assignment semantics of the original).
    void Transfer(CPWStringBufferT& src) {
        if (&src == this) return;
        if (src.mMoveCount == 0) { Assign(src.Text(), true); return; }
        uint32_t cap = src.Capacity();
        int32_t count = src.mMoveCount;
        char16_t* raw = src.DetachRaw();
        Attach(raw, cap);
        mMoveCount = count - 1;
    }

    // ---- properties --------------------------------------------------------------
    uint32_t Length() const { const char16_t* t = Text(); return t ? StrLen(t) : 0; }
    uint32_t Capacity() const {
        if (mCapacity == 0 && mBuffer) mCapacity = StrLen(mBuffer);
        return mCapacity;
    }
    char16_t* RawBuffer() const { return mBuffer; }
    // The text (allocation + offset); null without allocation.
    char16_t* Text() const { return mBuffer ? mBuffer + GetOffset() : nullptr; }
    const char16_t* c_str() const { return Text(); }
    operator const char16_t*() const { return Text(); }
    bool IsEmpty() const { const char16_t* t = Text(); return !t || !*t; }
    std::u16string str() const { const char16_t* t = Text(); return t ? std::u16string(t) : std::u16string(); }
    int32_t GetMoveCount() const { return mMoveCount; }
    void SetMoveCount(int32_t n) { mMoveCount = n; }

    uint32_t GetOffset() const {
        uint32_t off = 0;
        if (mBuffer && mBuffer[0] == 0 && Capacity() > 2) {
            off = mBuffer[1];
            if (off < 2 || off >= mCapacity) off = 0;  // a stray value in an adopted empty allocation
        }
        mOffset = off;
        return off;
    }
    void SetOffset(uint32_t v) {
        if (v > 65535) v = 65535;
        mOffset = v;
        if (v > 1 && mBuffer && Capacity() > 2) {
            mBuffer[0] = 0;
            mBuffer[1] = static_cast<char16_t>(v);
        } else {
            mOffset = 0;
            if (mBuffer && mBuffer[0] == 0 && Capacity() > 1) mBuffer[1] = 0;
        }
        QV_LOG(6, "CPWStringBuffer::SetOffset - mOffset=%d", static_cast<int>(mOffset));
    }

    // Property ids as the tagged-member idiom knows them; -1 is thrown for an
    // id without the accessor.
    static bool GetPropertyAccessors(int id, Getter* get, Setter* set) {
        Getter g = nullptr; Setter s = nullptr;
        switch (id) {
        case kLength: g = [](CPWStringBufferT* o) -> intptr_t { return o->Length(); }; break;
        case kCapacity: g = [](CPWStringBufferT* o) -> intptr_t { return o->Capacity(); }; break;
        case kRawBuffer: g = [](CPWStringBufferT* o) -> intptr_t { return reinterpret_cast<intptr_t>(o->mBuffer); }; break;
        case kText: case kText2: g = [](CPWStringBufferT* o) -> intptr_t { return reinterpret_cast<intptr_t>(o->Text()); }; break;
        case kMoveCount:
            g = [](CPWStringBufferT* o) -> intptr_t { return o->mMoveCount; };
            s = [](CPWStringBufferT* o, intptr_t v) { o->mMoveCount = static_cast<int32_t>(v); };
            break;
        case kOffset:
            g = [](CPWStringBufferT* o) -> intptr_t { return o->GetOffset(); };
            s = [](CPWStringBufferT* o, intptr_t v) { o->SetOffset(static_cast<uint32_t>(v)); };
            break;
        case kDetachRaw: g = [](CPWStringBufferT* o) -> intptr_t { return reinterpret_cast<intptr_t>(o->DetachRaw()); }; break;
        default: return false;
        }
        if (get) *get = g;
        if (set) *set = s;
        return true;
    }
    static intptr_t GetProperty(CPWStringBufferT* owner, int id) {
        Getter g = nullptr;
        if (!GetPropertyAccessors(id, &g, nullptr) || !g) throw -1;
        return g(owner);
    }
    static void PutProperty(CPWStringBufferT* owner, int id, intptr_t value) {
        Setter s = nullptr;
        if (!GetPropertyAccessors(id, nullptr, &s) || !s) throw -1;
        s(owner, value);
    }
    intptr_t GetProperty(int id) { return GetProperty(this, id); }
    void PutProperty(int id, intptr_t value) { PutProperty(this, id, value); }

    // ---- text operations ---------------------------------------------------------
    // Frees, then allocates by the growth rule (or exactly r without growth),
    // with the empty text centred.
    char16_t* Allocate(uint32_t r, bool grow) {
        Free();
        uint64_t cap = r;
        if (grow) cap = r < 256 ? (2ull * r < 32 ? 32 : 2ull * r) : r + (512ull * r) / (r + 256ull);
        if (cap > 0x7FFFFFF0ull) return nullptr;
        char16_t* p = Storage::Allocate(static_cast<uint32_t>(cap));
        if (!p) return nullptr;
        mBuffer = p;
        mCapacity = static_cast<uint32_t>(cap);
        if (mCapacity > 0) mBuffer[0] = 0;
        if (mCapacity > 1) mBuffer[1] = 0;
        SetOffset((mCapacity - r) / 2);
        if (mOffset < mCapacity) mBuffer[mOffset] = 0;
        QV_LOG(6, "CPWStringBuffer::Allocate - refsize=%d | mBuffer=%X | mCapacity=%d | mOffset=%d", static_cast<int>(r),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(mBuffer)), static_cast<int>(mCapacity), static_cast<int>(mOffset));
        return mBuffer;
    }

    CPWStringBufferT& Assign(const char16_t* text, bool centre = true) {
        if (!text) { Erase(0, -1); return *this; }
        if (Inside(text)) { std::u16string tmp(text); return Assign(tmp.c_str(), centre); }
        uint32_t n = StrLen(text);
        if (mBuffer && Capacity() > n) mBuffer[0] = 0;
        else if (!Allocate(n, true)) return *this;
        SetOffset(centre ? (Capacity() - n) / 2 : 0);
        std::memcpy(mBuffer + mOffset, text, (n + 1) * sizeof(char16_t));
        return *this;
    }
    CPWStringBufferT& Assign(const std::u16string& text, bool centre = true) { return Assign(text.c_str(), centre); }

    // 8-bit text is UTF-8 here; invalid bytes become U+FFFD.
    CPWStringBufferT& AssignMultiByte(const char* text) {
        if (!text || !*text) { Erase(0, -1); return *this; }
        std::u16string w = qv::ToUtf16(text);
        uint32_t n = static_cast<uint32_t>(w.size()) + 1;
        if (mBuffer && Capacity() > n) SetOffset((Capacity() - n) / 2);
        else if (!Allocate(n, true)) return *this;
        uint32_t room = Capacity() - mOffset;
        uint32_t k = static_cast<uint32_t>(w.size()) < room ? static_cast<uint32_t>(w.size()) : room - 1;
        std::memcpy(mBuffer + mOffset, w.data(), k * sizeof(char16_t));
        mBuffer[mOffset + k] = 0;
        return *this;
    }

    CPWStringBufferT& Append(const char16_t* text) {
        if (!text) return *this;
        if (!mBuffer) return Assign(text, true);
        if (Inside(text)) { std::u16string tmp(text); return Append(tmp.c_str()); }
        uint32_t t = StrLen(text);
        if (t == 0) return *this;
        uint32_t cur = Length();
        uint32_t total = cur + t;
        uint32_t cap = Capacity();
        uint32_t off = GetOffset();
        if (total >= cap) {
            char16_t* old = mBuffer;
            uint32_t oldOff = off;
            mBuffer = nullptr;
            if (!Allocate(total, true)) { Storage::Release(old); return *this; }
            std::memcpy(mBuffer + mOffset, old + oldOff, cur * sizeof(char16_t));
            Storage::Release(old);
            off = mOffset;
        } else if (off != 0 && total >= cap - off) {
            char16_t* from = mBuffer + off;
            SetOffset((cap - total) / 2);
            off = mOffset;
            std::memmove(mBuffer + off, from, cur * sizeof(char16_t));
        }
        std::memcpy(mBuffer + off + cur, text, t * sizeof(char16_t));
        mBuffer[off + total] = 0;
        return *this;
    }
    CPWStringBufferT& Append(const std::u16string& text) { return Append(text.c_str()); }
    CPWStringBufferT& AppendMultiByte(const char* text) {
        if (!text || !*text) return *this;
        std::u16string w = qv::ToUtf16(text);
        return Append(w.c_str());
    }
    template <class S2> CPWStringBufferT& AppendBuffer(const CPWStringBufferT<S2>& other) {
        const char16_t* t = other.Text();
        if (t && *t) Append(t);
        return *this;
    }
    CPWStringBufferT& AssignInt(int32_t v) { char16_t w[32]; Widen(v, w); return Assign(w, true); }
    CPWStringBufferT& AppendInt(int32_t v) { char16_t w[32]; Widen(v, w); return Append(w); }

    // Inserts the first count characters of text (all when count is 0) at pos.
    bool Insert(const char16_t* text, uint32_t pos, uint32_t count = 0) {
        uint32_t L = text ? StrLen(text) : 0;
        uint32_t n = (count == 0 || count > L) ? L : count;
        if (L == 0 || n == 0) return false;
        if (Inside(text)) { std::u16string tmp(text, n); return Insert(tmp.c_str(), pos, n); }
        if (!mBuffer) {
            if (!Allocate(n, true)) return false;
            std::memcpy(mBuffer + mOffset, text, n * sizeof(char16_t));
            mBuffer[mOffset + n] = 0;
            return true;
        }
        uint32_t cur = Length();
        uint32_t cap = Capacity();
        if (cur == 0 && cap > n) {
            SetOffset((cap - n) / 2);
            std::memcpy(mBuffer + mOffset, text, n * sizeof(char16_t));
            mBuffer[mOffset + n] = 0;
            return true;
        }
        uint32_t off = GetOffset();
        if (cur > 0 && pos < cur) {
            if (cap <= cur + n + 2) {
                char16_t* old = mBuffer;
                mBuffer = nullptr;
                if (!Allocate(cur + n, true)) { Storage::Release(old); return false; }
                char16_t* d = mBuffer + mOffset;
                std::memcpy(d, old + off, pos * sizeof(char16_t));
                std::memcpy(d + pos, text, n * sizeof(char16_t));
                std::memcpy(d + pos + n, old + off + pos, (cur - pos + 1) * sizeof(char16_t));
                Storage::Release(old);
                return true;
            }
            bool before = off != 0 && off - 1 > n;
            bool after = cap - off - cur > n;
            bool moveHead;
            if (before && after) moveHead = !(pos > cur / 2);
            else if (before || after) moveHead = before;
            else moveHead = true;
            uint32_t newOff = off;
            if (moveHead) {
                newOff = off >= n ? off - n : 0;
                if (newOff == 1) newOff = 0;
            }
            // head to newOff, tail (with its terminator) behind the inserted characters
            if (newOff != off) std::memmove(mBuffer + newOff, mBuffer + off, pos * sizeof(char16_t));
            std::memmove(mBuffer + newOff + pos + n, mBuffer + off + pos, (cur - pos + 1) * sizeof(char16_t));
            std::memcpy(mBuffer + newOff + pos, text, n * sizeof(char16_t));
            if (newOff != off) SetOffset(newOff);
            return true;
        }
        // adding at the end
        if (cap - off - cur > n) {
            std::memcpy(mBuffer + off + cur, text, n * sizeof(char16_t));
            mBuffer[off + cur + n] = 0;
            return true;
        }
        std::u16string whole(text);
        Append(whole.c_str());
        if (!mBuffer) return false;
        mBuffer[GetOffset() + cur + n] = 0;
        return true;
    }

    // Capacity of at least n + 2, keeping the text.
    CPWStringBufferT& Reserve(uint32_t n) {
        if (mBuffer && Capacity() >= n + 2) return *this;
        char16_t* old = mBuffer;
        uint32_t oldOff = old ? GetOffset() : 0;
        mBuffer = nullptr;
        Free();
        if (!Allocate(n + 2, false)) { if (old) Storage::Release(old); return *this; }
        if (old) {
            Assign(old + oldOff, true);
            Storage::Release(old);
        }
        return *this;
    }

    // Replaces characters first..last (inclusive) with text.
    bool ReplaceRange(uint32_t first, uint32_t last, const char16_t* text) {
        if (!mBuffer || last < first) return false;
        if (text && Inside(text)) { std::u16string tmp(text); return ReplaceRange(first, last, tmp.c_str()); }
        uint32_t t = text ? StrLen(text) : 0;
        if (t == 0) { Erase(static_cast<int32_t>(first), static_cast<int32_t>(last)); return true; }
        uint32_t cur = Length();
        if (first > cur) return false;
        bool toEnd = last >= cur;
        if (toEnd) {
            // the text ends after the new characters
            if (first == 0) Erase(0, -1);
            else mBuffer[GetOffset() + first] = 0;
            Append(text);
            return true;
        }
        uint32_t n = last - first + 1;
        uint32_t at = first;
        if (t < n) Erase(static_cast<int32_t>(first), static_cast<int32_t>(first + (n - t) - 1));
        else if (t > n) {
            if (!Insert(text, first, t - n)) return false;
            at = first + (t - n);
            text += t - n;
            t = n;
        }
        std::memcpy(mBuffer + GetOffset() + at, text, t * sizeof(char16_t));
        return true;
    }

    void Replace(const char16_t* find, const char16_t* with, bool all) {
        if (!find || !*find || !mBuffer) return;
        std::u16string f(find), w(with ? with : u"");
        size_t i = 0;
        for (;;) {
            const char16_t* t = Text();
            if (!t) return;
            std::u16string_view sv(t);
            size_t p = sv.find(f, i);
            if (p == std::u16string_view::npos) return;
            ReplaceRange(static_cast<uint32_t>(p), static_cast<uint32_t>(p + f.size() - 1), w.c_str());
            i = p + w.size();
            if (!all) return;
        }
    }

    // Erases first..last (inclusive); last -1 means to the end.
    bool Erase(int32_t first, int32_t last = -1) {
        if (!mBuffer || first < 0) return false;
        uint32_t cur = Length();
        if (static_cast<uint32_t>(first) >= cur) return false;
        if (last != -1 && last < first) return false;
        uint32_t f = static_cast<uint32_t>(first);
        int64_t e = last == -1 ? -1 : static_cast<int64_t>(last) + 1;
        bool toEnd = e == -1 || e >= cur;
        uint32_t off = GetOffset();
        uint32_t cap = Capacity();
        if (f == 0) {
            if (toEnd || e >= static_cast<int64_t>(cap - off)) {
                SetOffset(cap / 3);
                mBuffer[mOffset] = 0;
            } else if (off + e == 1) {
                std::memmove(mBuffer, mBuffer + 1, cur * sizeof(char16_t));
            } else if (off + e > 65535) {
                std::memmove(mBuffer + off, mBuffer + off + e, (cur - e + 1) * sizeof(char16_t));
            } else {
                SetOffset(static_cast<uint32_t>(off + e));
            }
            return true;
        }
        if (toEnd) { mBuffer[off + f] = 0; return true; }
        uint32_t ue = static_cast<uint32_t>(e);
        uint32_t gap = ue - f;
        if (f < cur - ue && (off != 0 || gap > 2) && off + gap <= 65535) {
            std::memmove(mBuffer + off + gap, mBuffer + off, f * sizeof(char16_t));
            SetOffset(off + gap);
        } else {
            std::memmove(mBuffer + off + f, mBuffer + off + ue, (cur - ue + 1) * sizeof(char16_t));
        }
        return true;
    }

    // The cached 8-bit (UTF-8) copy, or fallback when the text is empty.
    const char* GetMultiByteString(const char* fallback = "") {
        const char16_t* t = Text();
        if (!t || !*t) { FreeNarrow(); return fallback; }
        std::string u = qv::ToUtf8(t);
        uint32_t needed = static_cast<uint32_t>(u.size());
        uint32_t capBytes = 0;
        if (mNarrow) std::memcpy(&capBytes, mNarrow, 4);
        if (!mNarrow || capBytes <= needed + 1) {
            FreeNarrow();
            mNarrow = static_cast<char*>(std::malloc(needed + 37));
            if (!mNarrow) return fallback;
            capBytes = needed + 25;
            std::memcpy(mNarrow, &capBytes, 4);
        }
        std::memcpy(mNarrow + 4, u.data(), needed);
        mNarrow[4 + needed] = 0;
        return mNarrow + 4;
    }
    // Capacity in bytes of the narrow copy (0 without one).
    uint32_t NarrowCapacity() const { uint32_t c = 0; if (mNarrow) std::memcpy(&c, mNarrow, 4); return c; }

    // ---- comparisons (16-bit code-unit order) ----------------------------------------
    bool Equals(const char16_t* other) const {
        const char16_t* t = Text();
        if (!t || !other) return t == other;
        return Compare(t, other) == 0;
    }
    bool NotEquals(const char16_t* other) const { return !Equals(other); }
    // True when other sorts before this buffer's text (null sorts first).
    bool Less(const char16_t* other) const {
        const char16_t* t = Text();
        if (!t || !other) return reinterpret_cast<uintptr_t>(other) < reinterpret_cast<uintptr_t>(t);
        return Compare(other, t) < 0;
    }
    template <class S2> bool Less(const CPWStringBufferT<S2>& other) const { return Less(other.Text()); }
    // True when other sorts after this buffer's text; a buffer without text
    // is never greater-than, a null other is after any text.
    bool Greater(const char16_t* other) const {
        const char16_t* t = Text();
        if (!t) return false;
        if (!other) return true;
        return Compare(other, t) > 0;
    }
    template <class S2> bool Greater(const CPWStringBufferT<S2>& other) const { return Greater(other.Text()); }

    static uint32_t StrLen(const char16_t* s) { return static_cast<uint32_t>(std::char_traits<char16_t>::length(s)); }
    static int Compare(const char16_t* a, const char16_t* b) {
        for (;; ++a, ++b) {
            if (*a != *b) return *a < *b ? -1 : 1;
            if (!*a) return 0;
        }
    }

private:
    bool Inside(const char16_t* p) const { return mBuffer && p >= mBuffer && p < mBuffer + Capacity() + 1; }
    void FreeNarrow() { std::free(mNarrow); mNarrow = nullptr; }
    void Steal(CPWStringBufferT& src) {
        mCapacity = src.mCapacity; mBuffer = src.mBuffer; mOffset = src.mOffset; mNarrow = src.mNarrow; mMoveCount = src.mMoveCount;
        src.mCapacity = 0; src.mBuffer = nullptr; src.mOffset = 0; src.mNarrow = nullptr; src.mMoveCount = 0;
    }
    void MoveToStart() {
        uint32_t off = GetOffset();
        if (off) {
            uint32_t n = StrLen(mBuffer + off);
            std::memmove(mBuffer, mBuffer + off, (n + 1) * sizeof(char16_t));
            if (n == 0 && Capacity() > 1) mBuffer[1] = 0;
            mOffset = 0;
        }
        if constexpr (Storage::kIsBstr) {
            // A BSTR reader trusts the recorded length: make it the text's.
            uint32_t bytes = StrLen(mBuffer) * 2;
            std::memcpy(reinterpret_cast<char*>(mBuffer) - 4, &bytes, 4);
        }
    }
    static void Widen(int32_t v, char16_t* w) {
        char a[32];
        int n = std::snprintf(a, sizeof a, "%d", static_cast<int>(v));
        for (int i = 0; i <= n && i < 31; ++i) w[i] = static_cast<char16_t>(a[i]);
        w[31] = 0;
    }

    uint8_t mTag = kTag;
    uint8_t mProps[8] = {};
    mutable uint32_t mCapacity = 0;
    char16_t* mBuffer = nullptr;
    mutable uint32_t mOffset = 0;
    char* mNarrow = nullptr;
    int32_t mMoveCount = 0;
};

typedef CPWStringBufferT<CPBstrStorage> CPWStringBuffer;
typedef CPWStringBufferT<CPHeapStorage> CPHeapWStringBuffer;

// Map order of buffers by Less: a map keyed by buffers iterates in
// descending text order (null texts last).
struct CPWStringBufferOrder {
    template <class S> bool operator()(const CPWStringBufferT<S>& a, const CPWStringBufferT<S>& b) const { return a.Less(b); }
};
