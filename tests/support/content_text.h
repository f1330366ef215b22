// A record's text properties set through their member pointers, as the
// record and port map tests set them.
#pragma once
#include <gtest/gtest.h>
#include <string_view>
#include "Content.h"
#include "com/owners.h"

namespace qv::test {

typedef HRESULT (IContent::*Putter)(BSTR);
typedef HRESULT (IContent::*Getter)(BSTR*);

inline void Put(IContent* c, Putter put, std::u16string_view value) {
    qv::Bstr b(value);
    ASSERT_EQ(S_OK, (c->*put)(b));
}

}  // namespace qv::test
