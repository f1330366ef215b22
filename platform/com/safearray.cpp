// SAFEARRAY of one or more dimensions. The descriptor is allocated with a
// small header in front that holds the element type (FADF_HAVEVARTYPE), as
// on the original. Bounds are stored rightmost dimension first; indices
// passed to Get/PutElement name the dimensions left to right, and the
// leftmost index varies fastest in memory.
#include <cstdlib>
#include <cstring>
#include <new>
#include "com/com.h"

namespace {
// The descriptor pointer handed out lies this many bytes into its heap block. Allocation, freeing
// and the reads and writes of the element type all rely on that offset, so they must change
// together.
constexpr size_t kHeader = 16;  // the vt sits in the last 4 bytes before the descriptor

// Returns the bytes one cell takes. 0 marks a type that cannot be an element, which
// SafeArrayCreate turns into a null result.
ULONG elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return 16;
    default: return 0;
    }
}

// These flags, not the stored type, decide later how cells are freed, copied, read and replaced. A
// type that gets 0 here is handled as plain bytes.
USHORT featuresFor(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
    }
}

// With any of these flags the descriptor did not come from allocDescriptor, and freeing it would
// hand free a pointer kHeader bytes before someone else's memory.
bool ownsDescriptor(const SAFEARRAY* sa) { return !(sa->fFeatures & (FADF_STATIC | FADF_AUTO | FADF_EMBEDDED)); }

VARTYPE storedVt(const SAFEARRAY* sa) {
    // The flag has to be tested first: the four bytes before the descriptor belong to this array
    // only when it is set. Otherwise the type is inferred from the ownership flags, and plain data
    // of unknown type yields VT_EMPTY.
    if (sa->fFeatures & FADF_HAVEVARTYPE) {
        DWORD vt;
        std::memcpy(&vt, reinterpret_cast<const char*>(sa) - 4, 4);
        return static_cast<VARTYPE>(vt);
    }
    if (sa->fFeatures & FADF_BSTR) return VT_BSTR;
    if (sa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
    if (sa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
    if (sa->fFeatures & FADF_VARIANT) return VT_VARIANT;
    return VT_EMPTY;
}

// The product over all dimensions, so one empty dimension makes it 0 whatever the others hold.
size_t cellCount(const SAFEARRAY* sa) {
    if (sa->cDims == 0) return 0;
    size_t n = 1;
    for (USHORT i = 0; i < sa->cDims; ++i) n *= sa->rgsabound[i].cElements;
    return n;
}

SAFEARRAY* allocDescriptor(UINT dims) {
    // SAFEARRAY already contains one bound, so three dimensions add room for two more. The zeroed
    // block also starts the descriptor with no locks, no flags and null data.
    size_t size = kHeader + sizeof(SAFEARRAY) + (dims > 1 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, size));
    if (!block) return nullptr;
    return reinterpret_cast<SAFEARRAY*>(block + kHeader);
}
// Takes only pointers made by allocDescriptor, since it steps back to the start of the block.
void freeDescriptor(SAFEARRAY* sa) { std::free(reinterpret_cast<char*>(sa) - kHeader); }

void setVt(SAFEARRAY* sa, VARTYPE vt) {
    DWORD v = vt;
    std::memcpy(reinterpret_cast<char*>(sa) - 4, &v, 4);
    sa->fFeatures |= FADF_HAVEVARTYPE;
}

// Releases what the cells in [first, first+count) own.
void clearCells(SAFEARRAY* sa, size_t first, size_t count) {
    // An array with an empty dimension has no data block, so there is nothing to release.
    if (!sa->pvData) return;
    char* base = static_cast<char*>(sa->pvData) + first * sa->cbElements;
    if (sa->fFeatures & FADF_BSTR) {
        for (size_t i = 0; i < count; ++i) {
            BSTR* p = reinterpret_cast<BSTR*>(base + i * sa->cbElements);
            // Each freed cell is set to null, so the block stays valid if it is kept, as when
            // SafeArrayRedim clears a tail and realloc then fails.
            SysFreeString(*p);
            *p = nullptr;
        }
    } else if (sa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        for (size_t i = 0; i < count; ++i) {
            IUnknown** p = reinterpret_cast<IUnknown**>(base + i * sa->cbElements);
            if (*p) (*p)->Release();
            *p = nullptr;
        }
    } else if (sa->fFeatures & FADF_VARIANT) {
        for (size_t i = 0; i < count; ++i) VariantClear(reinterpret_cast<VARIANT*>(base + i * sa->cbElements));
    } else {
        std::memset(base, 0, count * sa->cbElements);
    }
}

// The cell for the given indices (left to right), or null when one is out of range.
void* cellOf(SAFEARRAY* sa, const LONG* indices) {
    size_t offset = 0, stride = 1;
    for (USHORT d = 0; d < sa->cDims; ++d) {
        // Walks the dimensions from the left, which means from the end of rgsabound. For a 2 by 3
        // array with lower bounds 0, indices (1, 2) give 1 * 1 + 2 * 2 = cell 5, the last of six.
        const SAFEARRAYBOUND& b = sa->rgsabound[sa->cDims - 1 - d];
        // Computed in 64 bits because an index minus a negative lower bound can exceed the range
        // of LONG.
        long long rel = static_cast<long long>(indices[d]) - b.lLbound;
        // An empty dimension rejects every index here, so null data is never offset for such an
        // array.
        if (rel < 0 || rel >= static_cast<long long>(b.cElements)) return nullptr;
        offset += static_cast<size_t>(rel) * stride;
        stride *= b.cElements;
    }
    return static_cast<char*>(sa->pvData) + offset * sa->cbElements;
}

// Copies the cells of src into the zeroed cells of dst (same shape and type).
HRESULT copyCells(const SAFEARRAY* src, SAFEARRAY* dst) {
    size_t n = cellCount(src);
    if (!n) return S_OK;
    const char* s = static_cast<const char*>(src->pvData);
    char* d = static_cast<char*>(dst->pvData);
    if (src->fFeatures & FADF_BSTR) {
        for (size_t i = 0; i < n; ++i) {
            BSTR b = *reinterpret_cast<BSTR const*>(s + i * src->cbElements);
            BSTR* out = reinterpret_cast<BSTR*>(d + i * src->cbElements);
            // Copied by byte length, which keeps embedded nulls and odd lengths. A null string
            // stays null in the zeroed destination.
            if (b) {
                *out = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
                // The cells not reached yet are still zero, so the caller can destroy the
                // half-filled array normally.
                if (!*out) return E_OUTOFMEMORY;
            }
        }
    } else if (src->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        // Both arrays now hold the same pointers, and the loop adds the reference that each copied
        // one needs.
        std::memcpy(d, s, n * src->cbElements);
        for (size_t i = 0; i < n; ++i) {
            IUnknown* p = *reinterpret_cast<IUnknown* const*>(s + i * src->cbElements);
            if (p) p->AddRef();
        }
    } else if (src->fFeatures & FADF_VARIANT) {
        for (size_t i = 0; i < n; ++i) {
            VARIANT* out = reinterpret_cast<VARIANT*>(d + i * src->cbElements);
            VariantInit(out);
            HRESULT hr = VariantCopy(out, reinterpret_cast<const VARIANT*>(s + i * src->cbElements));
            if (FAILED(hr)) return hr;
        }
    } else {
        std::memcpy(d, s, n * src->cbElements);
    }
    return S_OK;
}
}  // namespace

extern "C" {

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    ULONG size = elementSize(vt);
    if (!size || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
    size_t cells = 1;
    // An empty dimension anywhere makes the array empty; only a product too
    // large is refused.
    for (UINT i = 0; i < dims; ++i) {
        ULONG n = bounds[i].cElements;
        // Dividing the limit avoids overflowing the product being checked. With 8-byte elements
        // and 64-bit sizes, two dimensions of 2^31 fail on the second: 2^31 cells exceed the 2^29
        // - 1 still allowed. Testing n first avoids dividing by zero.
        if (n && cells > ((SIZE_MAX / 2) / size) / n) return nullptr;
        cells *= n;
    }
    SAFEARRAY* sa = allocDescriptor(dims);
    if (!sa) return nullptr;
    sa->cDims = static_cast<USHORT>(dims);
    sa->cbElements = size;
    sa->fFeatures = featuresFor(vt);
    setVt(sa, vt);
    // The caller lists bounds left to right, and this reverses them for storage: for two
    // dimensions, bounds[0] lands in rgsabound[1].
    for (UINT i = 0; i < dims; ++i) sa->rgsabound[dims - 1 - i] = bounds[i];
    if (cells) {
        // Zeroed cells are valid empty values: null strings and interfaces, and VT_EMPTY variants.
        sa->pvData = std::calloc(cells, size);
        if (!sa->pvData) {
            freeDescriptor(sa);
            return nullptr;
        }
    }
    return sa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count) {
    SAFEARRAYBOUND b{count, lbound};
    return SafeArrayCreate(vt, 1, &b);
}

// A locked array is refused untouched. Otherwise the cells' contents are released first, while the
// flags and data are still there. Data and descriptor marked static, automatic or embedded stay
// with their owner, with the cells cleared.
HRESULT SafeArrayDestroy(SAFEARRAY* sa) {
    if (!sa) return S_OK;
    if (sa->cLocks) return DISP_E_ARRAYISLOCKED;
    clearCells(sa, 0, cellCount(sa));
    if (!(sa->fFeatures & FADF_STATIC) && !(sa->fFeatures & FADF_AUTO) && !(sa->fFeatures & FADF_EMBEDDED)) {
        std::free(sa->pvData);
        sa->pvData = nullptr;
    }
    if (ownsDescriptor(sa)) freeDescriptor(sa);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* sa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!sa) return S_OK;
    if (sa->cDims == 0) return E_INVALIDARG;
    SAFEARRAY* c = allocDescriptor(sa->cDims);
    if (!c) return E_OUTOFMEMORY;
    c->cDims = sa->cDims;
    c->cbElements = sa->cbElements;
    // Only the ownership flags carry over. The copy lives on the heap even if the source was
    // static or of fixed size, so it can be destroyed and resized.
    c->fFeatures = sa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT);
    setVt(c, storedVt(sa));
    // A source without a recorded type gives a copy without one, so both answer
    // SafeArrayGetVartype alike.
    if (!(sa->fFeatures & FADF_HAVEVARTYPE)) c->fFeatures &= ~FADF_HAVEVARTYPE;
    std::memcpy(c->rgsabound, sa->rgsabound, sa->cDims * sizeof(SAFEARRAYBOUND));
    size_t n = cellCount(sa);
    if (n) {
        c->pvData = std::calloc(n, sa->cbElements);
        if (!c->pvData) {
            freeDescriptor(c);
            return E_OUTOFMEMORY;
        }
        HRESULT hr = copyCells(sa, c);
        if (FAILED(hr)) {
            // The new array has no locks, so this cannot be refused, and it releases the cells
            // already copied.
            SafeArrayDestroy(c);
            return hr;
        }
    }
    *out = c;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* sa) { return sa ? sa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* sa) { return sa ? sa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* sa, VARTYPE* vt) {
    if (!sa || !vt) return E_INVALIDARG;
    *vt = storedVt(sa);
    // The output is written even on this failure and then holds VT_EMPTY.
    return *vt == VT_EMPTY ? E_INVALIDARG : S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* sa, UINT dim, LONG* lb) {
    if (!sa || !lb) return E_INVALIDARG;
    // Dimensions are numbered from 1 at the left, so in a three-dimensional array dim 1 reads
    // rgsabound[2].
    if (dim < 1 || dim > sa->cDims) return DISP_E_BADINDEX;
    *lb = sa->rgsabound[sa->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* sa, UINT dim, LONG* ub) {
    if (!sa || !ub) return E_INVALIDARG;
    if (dim < 1 || dim > sa->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive: lower bound 1 with 5 elements gives 5. An empty dimension
    // gives one less than its lower bound, such as -1 for 0.
    const SAFEARRAYBOUND& b = sa->rgsabound[sa->cDims - dim];
    *ub = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

// While the count is above zero, SafeArrayDestroy and SafeArrayRedim refuse the array, so a data
// pointer obtained under the lock is not freed or moved by them.
HRESULT SafeArrayLock(SAFEARRAY* sa) {
    if (!sa) return E_INVALIDARG;
    if (sa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++sa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* sa) {
    if (!sa) return E_INVALIDARG;
    if (sa->cLocks == 0) return E_UNEXPECTED;
    --sa->cLocks;
    return S_OK;
}

// Success leaves a lock that the caller must give back through SafeArrayUnaccessData, even for an
// empty array, whose data pointer is null. On failure no lock is held and *data is not written.
HRESULT SafeArrayAccessData(SAFEARRAY* sa, void** data) {
    if (!sa || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(sa);
    if (FAILED(hr)) return hr;
    *data = sa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* sa) { return SafeArrayUnlock(sa); }

// The caller receives its own string copy, reference or variant copy and must release it. Whatever
// out held before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* sa, LONG* indices, void* out) {
    if (!sa || !indices || !out) return E_INVALIDARG;
    void* cell = cellOf(sa, indices);
    if (!cell) return DISP_E_BADINDEX;
    if (sa->fFeatures & FADF_BSTR) {
        BSTR b = *static_cast<BSTR*>(cell);
        BSTR c = nullptr;
        if (b) {
            c = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
            if (!c) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(out) = c;
    } else if (sa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* p = *static_cast<IUnknown**>(cell);
        if (p) p->AddRef();
        *static_cast<IUnknown**>(out) = p;
    } else if (sa->fFeatures & FADF_VARIANT) {
        VARIANT* v = static_cast<VARIANT*>(out);
        VariantInit(v);
        return VariantCopy(v, static_cast<VARIANT*>(cell));
    } else {
        std::memcpy(out, cell, sa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* sa, LONG* indices, void* value) {
    if (!sa || !indices) return E_INVALIDARG;
    void* cell = cellOf(sa, indices);
    if (!cell) return DISP_E_BADINDEX;
    if (sa->fFeatures & FADF_BSTR) {
        BSTR src = static_cast<BSTR>(value);  // the BSTR itself, as on the original
        BSTR c = nullptr;
        if (src) {
            c = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
            if (!c) return E_OUTOFMEMORY;
        }
        // The old string is freed only after the copy exists, so a failed allocation leaves the
        // cell as it was, and passing the cell's own string works.
        SysFreeString(*static_cast<BSTR*>(cell));
        *static_cast<BSTR*>(cell) = c;
    } else if (sa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* p = static_cast<IUnknown*>(value);  // the pointer itself
        // Taking the new reference before dropping the old one keeps the object alive when the
        // same pointer is stored again. Null is accepted and empties the cell.
        if (p) p->AddRef();
        IUnknown* old = *static_cast<IUnknown**>(cell);
        *static_cast<IUnknown**>(cell) = p;
        // Released last, when the cell already holds its new value, because Release may run the
        // object's own code.
        if (old) old->Release();
    } else if (sa->fFeatures & FADF_VARIANT) {
        if (!value) return E_INVALIDARG;
        // VariantCopy clears the cell's previous value itself.
        return VariantCopy(static_cast<VARIANT*>(cell), static_cast<VARIANT*>(value));
    } else {
        if (!value) return E_INVALIDARG;
        std::memcpy(cell, value, sa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* sa, SAFEARRAYBOUND* newLast) {
    if (!sa || !newLast || sa->cDims == 0) return E_INVALIDARG;
    if (sa->cLocks) return DISP_E_ARRAYISLOCKED;
    if (sa->fFeatures & (FADF_FIXEDSIZE | FADF_STATIC | FADF_AUTO | FADF_EMBEDDED)) return E_INVALIDARG;
    // The rightmost dimension varies slowest, so only the tail of the block changes.
    size_t inner = 1;
    // Starts at 1 because rgsabound[0] is the dimension being replaced. Growing 2 by 3 to 2 by 4
    // gives inner 2, with 6 old and 8 new cells, so cells 6 and 7 are added and zeroed.
    for (USHORT i = 1; i < sa->cDims; ++i) inner *= sa->rgsabound[i].cElements;
    size_t oldCells = inner * sa->rgsabound[0].cElements;
    size_t newCells = inner * newLast->cElements;
    // If the multiplication wrapped, dividing does not give inner back. This runs before anything
    // in the array is changed.
    if (newLast->cElements && newCells / newLast->cElements != inner) return E_OUTOFMEMORY;
    // The dropped cells must release what they own before realloc cuts them off.
    if (newCells < oldCells) clearCells(sa, newCells, oldCells - newCells);
    if (newCells != oldCells) {
        if (newCells == 0) {
            std::free(sa->pvData);
            sa->pvData = nullptr;
        } else {
            // An array that was empty has null data, and realloc then acts as a fresh allocation.
            void* p = std::realloc(sa->pvData, newCells * sa->cbElements);
            // The old block and bounds are still in place here, so the array remains usable,
            // though a tail being cut off has already been emptied.
            if (!p) return E_OUTOFMEMORY;
            if (newCells > oldCells)
                std::memset(static_cast<char*>(p) + oldCells * sa->cbElements, 0, (newCells - oldCells) * sa->cbElements);
            sa->pvData = p;
        }
    }
    // Replaces the lower bound too, so the call can renumber the dimension without changing its
    // size.
    sa->rgsabound[0] = *newLast;
    return S_OK;
}

}  // extern "C"
