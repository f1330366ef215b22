// The interface a bench needs of an object; a bench without it cannot go on.
#pragma once
#include <cstdlib>
#include "com/object.h"

namespace qv::bench {

template <class I> qv::ComPtr<I> As(IUnknown* p) {
    qv::ComPtr<I> q;
    if (!p || FAILED(p->QueryInterface(QV_IID_OF(I), q.put_void()))) abort();
    return q;
}

}  // namespace qv::bench
