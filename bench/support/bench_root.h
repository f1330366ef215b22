// The registered root a benchmark runs in, and the BSTRs and objects its
// runs are made of.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include "com/object.h"
#include "qvtest.h"

namespace qv::bench {

// A fresh root with the modules registered, for as long as the object lives.
class Root {
public:
    explicit Root(std::initializer_list<const char*> modules) {
        for (const char* m : modules) ok_ = ok_ && qv::test::RegisterModule(m);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return root_.path(); }

private:
    qv::test::ScopedRoot root_;
    bool ok_ = true;
};

// The program's root, made with the modules on the first call and kept to
// the end; a module that does not register ends the program.
inline const Root& ProgramRoot(std::initializer_list<const char*> modules) {
    static const Root root(modules);
    if (!root.ok()) abort();
    return root;
}

// A root of its own with the module file at path registered; null, the
// reason printed, when the module does not register.
inline std::unique_ptr<qv::test::ScopedRoot> RootWith(const std::string& path) {
    auto root = std::make_unique<qv::test::ScopedRoot>();
    auto registered = qv::test::RegisterModule(path);
    if (!registered) {
        std::fprintf(stderr, "%s\n", registered.message());
        return nullptr;
    }
    return root;
}

// A BSTR holding s, for the caller to free.
inline BSTR B(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// An object by ProgID; none ends the program.
template <class I> qv::ComPtr<I> MustMake(const char16_t* progId) {
    qv::ComPtr<I> p;
    p.CoCreateInstance(progId);
    if (!p) abort();
    return p;
}

}  // namespace qv::bench
