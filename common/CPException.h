// The exception that carries an HRESULT inside a component; every COM method
// boundary catches it, logs its text and returns its code.
#pragma once
#include <exception>
#include <string>
#include "base/hresult.h"

class CPException : public qv::ResultError {
public:
    CPException() = default;
    CPException(const char* what, HRESULT code) : mWhat(what ? what : ""), mCode(code) {}
    CPException(const std::string& what, HRESULT code) : mWhat(what), mCode(code) {}
    explicit CPException(HRESULT code) : mCode(code) {}
    const char* what() const noexcept override { return mWhat.c_str(); }
    HRESULT GetCode() const noexcept { return mCode; }
    HRESULT code() const noexcept { return mCode; }
    HRESULT result() const noexcept override { return mCode; }

private:
    std::string mWhat;
    HRESULT mCode = 0;
};
