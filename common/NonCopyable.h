// A base for a class that owns something no copy may share (a loaded
// module, a transport, a session): copying and assigning it do not compile.
#pragma once

namespace qv {

class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};

}  // namespace qv
