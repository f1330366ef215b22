// Arguments of a late-bound call, given in call order (qv::Args in
// common/CallByName.h).
//
//   Args a;
//   a.I4(1).Text(u"x").Named({1});
//   disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, a.Params(), &result, nullptr, nullptr);
#pragma once
#include "common/CallByName.h"

namespace qv::test {

using qv::Args;

}  // namespace qv::test
