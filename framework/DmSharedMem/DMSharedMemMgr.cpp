#include "DMSharedMemMgr.h"

#include <cstring>
#include "UiLog.h"
#include "com/com.h"

namespace ddm {
namespace {

// The class name of the window being created; one InitSharedMemMgr at a time.
std::u16string gWindowClass;
DWORD gLockWaitMs = 500;

const char16_t* Z(const qv::Bstr& b) { return b.null() ? u"" : b.get(); }
const char* TF(bool b) { return b ? "true" : "false"; }

std::u16string NewGuidName() {
    GUID g{};
    CoCreateGuid(&g);
    char16_t buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return buf;
}

// The record's data name (never past its 260 units).
std::u16string RecordName(const SharedDataInfo* info) {
    size_t n = 0;
    while (n < 259 && info->dataName[n]) ++n;
    return std::u16string(info->dataName, n);
}

void SetRecordName(SharedDataInfo* info, const std::u16string& name) {
    memset(info->dataName, 0, sizeof info->dataName);
    memcpy(info->dataName, name.data(), std::min<size_t>(name.size(), 259) * sizeof(char16_t));
}

uint32_t Handle32(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HWND FromHandle32(uint32_t h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

ULONG ArchiveWriteOptions() { return (LogEffectiveLevel() & 0x400) ? 5 : 1; }

// The owner of a property member: the nearest 0xAA byte before it.
template <class T> std::pair<CDMSharedMemMgr*, int> OwnerOf(const SharedProperty<T>* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    int n = 0;
    do {
        --b;
        ++n;
    } while (*b != 0xAA && n < 8);
    if (*b != 0xAA) throw -1;
    auto* props = const_cast<SharedProperties*>(reinterpret_cast<const SharedProperties*>(b));
    return {static_cast<CDMSharedMemMgr*>(props), n};
}

}  // namespace

template <> SharedProperty<std::u16string>::operator std::u16string() const {
    auto [o, n] = OwnerOf(this);
    if (n != 1) throw -1;
    return o->GetItemPath();
}
template <> SharedProperty<std::u16string>& SharedProperty<std::u16string>::operator=(const std::u16string& v) {
    auto [o, n] = OwnerOf(this);
    if (n != 1) throw -1;
    o->SetItemPath(v);
    return *this;
}
template <> SharedProperty<const uint8_t*>::operator const uint8_t*() const {
    auto [o, n] = OwnerOf(this);
    if (n != 2) throw -1;
    return o->GetDataPtr();
}
template <> SharedProperty<const uint8_t*>& SharedProperty<const uint8_t*>::operator=(const uint8_t* const&) { throw -1; }
template <> SharedProperty<uint32_t>::operator uint32_t() const {
    auto [o, n] = OwnerOf(this);
    if (n == 3) return o->GetDataSize();
    if (n == 5) return o->GetLastUpdate();
    throw -1;
}
template <> SharedProperty<uint32_t>& SharedProperty<uint32_t>::operator=(const uint32_t& v) {
    auto [o, n] = OwnerOf(this);
    if (n != 3) throw -1;  // LastUpdate has no setter
    o->SetDataSize(v);
    return *this;
}
template <> SharedProperty<bool>::operator bool() const {
    auto [o, n] = OwnerOf(this);
    if (n != 4) throw -1;
    return o->GetModified();
}
template <> SharedProperty<bool>& SharedProperty<bool>::operator=(const bool& v) {
    auto [o, n] = OwnerOf(this);
    if (n != 4) throw -1;
    o->SetModified(v);
    return *this;
}

CDMSharedMemMgr::CDMSharedMemMgr() { QV_LOG(0x4014, "CDMSharedMemMgr::Constructor"); }

CDMSharedMemMgr::~CDMSharedMemMgr() {
    QV_LOG(0x4014, "CDMSharedMemMgr::Destructor");
    DestroySharedWindow();
}

void CDMSharedMemMgr::SetLockWait(DWORD ms) { gLockWaitMs = ms; }

void CDMSharedMemMgr::DestroySharedWindow() {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void CDMSharedMemMgr::SetItemPath(const std::u16string& path) {
    item_ = qv::Bstr(path);
    if (info_ && info_->dataSize == 0 && !data_) Refresh(false);
}

void CDMSharedMemMgr::SetDataSize(const uint32_t& size) {
    if (!info_ || !Lock()) return;
    // Never more than the view this instance can vouch for.
    if (CatchUp() && size <= viewSize_) info_->dataSize = size;
    Unlock(true);
}

void CDMSharedMemMgr::SetModified(const bool& value) {
    if (!info_ || !value || !Lock()) return;
    info_->modified = 1;
    info_->lastUpdate = GetTickCount();
    Unlock(false);
}

uint32_t CDMSharedMemMgr::GetDataSize() const {
    // Any process of the user may write the record: a size past this view is not believed.
    return info_ && data_ && viewName_ == RecordName(info_) && info_->dataSize <= viewSize_ ? info_->dataSize : 0;
}

std::u16string CDMSharedMemMgr::DataText() {
    std::u16string text;
    if (!info_ || !Lock()) return text;
    CatchUp();
    if (const uint32_t n = GetDataSize()) text.assign(reinterpret_cast<const char16_t*>(data_), n / sizeof(char16_t));
    Unlock(false);
    return text;
}

LRESULT CDMSharedMemMgr::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CDMSharedMemMgr*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    bool handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0);
    if (msg == WM_DESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        if (self->hwnd_ == hwnd) self->hwnd_ = nullptr;
        self->OnFinalMessage(hwnd);
    }
    return handled ? result : DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool CDMSharedMemMgr::ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result, DWORD mapId) {
    if (mapId != 0) return false;
    if (msg == kMsgDataResized) return result = OnResize(), true;
    if (msg == WM_DESTROY) return result = OnDestroy(), true;
    return false;
}

HRESULT CDMSharedMemMgr::InitSharedMemMgr(std::u16string_view wndclass, std::u16string_view item, uint32_t maxsize) {
    const std::u16string cls(wndclass), it(item);
    QV_LOG(0x4014, "CDMSharedMemMgr::InitSharedMemMgr - Enter | wndclass=%S | item=%S | maxsize=%d", cls.c_str(), it.c_str(),
            static_cast<int>(maxsize));
    HRESULT hr = E_UNEXPECTED;
    if (cls.empty() || Attached() || info_) {
        QV_LOG(0x4014, "CDMSharedMemMgr::InitSharedMemMgr - Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    item_ = qv::Bstr(it);
    nesting_ = 0;
    const std::u16string w = u"ZEZOD:" + cls;
    gWindowClass = w;
    QV_LOG(0x4000, "CDMSharedMemMgr::InitSharedMemMgr - window class=%S", gWindowClass.c_str());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CDMSharedMemMgr::WindowProc;
    wc.lpszClassName = gWindowClass.c_str();
    RegisterClassW(&wc);  // already registered by an earlier window of the name: that class serves
    hwnd_ = CreateWindowExW(0, gWindowClass.c_str(), nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                            nullptr, nullptr, nullptr);
    bool creator = false;
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        const std::u16string mutexName = w + u":MUTEX";
        mutex_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName.c_str());
        if (!mutex_) {
            SetLastError(0);
            mutex_ = CreateMutexW(nullptr, TRUE, mutexName.c_str());
            // Another process may have made it between the two calls: then it is theirs.
            creator = mutex_ && GetLastError() != ERROR_ALREADY_EXISTS;
            if (creator) QV_LOG(0x4000, "CDMSharedMemMgr::InitSharedMemMgr - creating initial mutex");
        }
        if (mutex_ && !creator) {
            QV_LOG(0x4000, "CDMSharedMemMgr::InitSharedMemMgr - attaching to existing mutex");
            DWORD r = WaitForSingleObject(mutex_, gLockWaitMs);
            if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
                // Without the lock the record cannot be joined safely.
                QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: unable to take mutex!!!");
                CloseHandle(mutex_);
                mutex_ = nullptr;
            }
        }
        if (!mutex_) {
            QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: unable to create mutex object!!!");
        } else {
            const std::u16string infoName = w + u":SHARED_DATA_INFO";
            infoMapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedDataInfo), infoName.c_str());
            if (!infoMapping_) {
                QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: unable to info create file mapping!!!");
            } else {
                info_ = static_cast<SharedDataInfo*>(MapViewOfFile(infoMapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedDataInfo)));
                if (!info_) QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: info file view is null!!!");
                else hr = S_OK;
            }
            if (info_ && creator) {
                QV_LOG(0x4000, "CDMSharedMemMgr::InitSharedMemMgr - initializing shared memory");
                memset(info_, 0, kSharedRecordBytes);
                info_->clients = 1;
                info_->clientWindows[0] = Handle32(hwnd_);
                if (maxsize) {
                    const std::u16string name = NewGuidName();
                    SetRecordName(info_, name);
                    if (OpenData(name, maxsize, true)) info_->capacity = maxsize;
                    else hr = E_FAIL;
                }
            } else if (info_) {
                QV_LOG(0x4000, "CDMSharedMemMgr::InitSharedMemMgr - registering shared memory mgr");
                for (int i = 0; i < kSharedSlots; ++i) {
                    if (info_->clientWindows[i] != 0) continue;
                    LONG n = InterlockedIncrement(&info_->clients);
                    info_->clientWindows[i] = Handle32(hwnd_);
                    QV_LOG(0x4000, "CDMSharedMemMgr::InitSharedMemMgr - registering shared memory mgr | index=%d | hwnd=0x%X | clients=%d", i,
                            Handle32(hwnd_), static_cast<int>(n));
                    break;
                }
                // A record naming a mapping this view cannot hold leaves this
                // member without data until its first write makes a new one.
                const std::u16string name = RecordName(info_);
                if (!name.empty() && !OpenData(name, info_->capacity, false))
                    QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: unable to map data!!! | joined without it");
            }
            if (hr == E_FAIL)
                QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: unable to map data!!! | mapping=0x%X | data=0x%X",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(dataMapping_)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(data_)));
            ReleaseMutex(mutex_);
        }
    }
    if (FAILED(hr)) {
        gWindowClass.clear();
        DestroySharedWindow();  // its OnDestroy closes what was opened
        QV_LOG(1, "CDMSharedMemMgr::InitSharedMemMgr - error: window creation failed!!!");
    }
    QV_LOG(0x4014, "CDMSharedMemMgr::InitSharedMemMgr - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

bool CDMSharedMemMgr::Lock() {
    if (!mutex_) return false;
    if (nesting_ == 0) {
        DWORD r = WaitForSingleObject(mutex_, gLockWaitMs);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
            QV_LOG(2, "CDMSharedMemMgr::Lock - warning: the block is busy | wait=%u", static_cast<unsigned>(gLockWaitMs));
            return false;
        }
    }
    ++nesting_;
    return true;
}

void CDMSharedMemMgr::Unlock(bool modified) {
    if (!mutex_ || nesting_ == 0) return;
    if (modified && info_) {
        info_->lastUpdate = GetTickCount();
        info_->modified = 1;
        BroadCastMsg(kMsgDataChanged, 0, 0, false);
    }
    if (--nesting_ == 0) ReleaseMutex(mutex_);
}

bool CDMSharedMemMgr::BroadCastMsg(UINT msg, WPARAM wParam, LPARAM lParam, bool sync) {
    QV_LOG(0x4014, "CDMSharedMemMgr::BroadCastMsg - Enter | msg=0x%X | wparam=0x%X | lparam=0x%X", msg, static_cast<unsigned>(wParam),
            static_cast<unsigned>(lParam));
    if (!info_) {
        QV_LOG(1, "CDMSharedMemMgr::BroadCastMsg - error: shared memory is null!!!");
        return false;
    }
    if (info_->clients <= 0) {
        QV_LOG(0x4002, "CDMSharedMemMgr::BroadCastMsg - warning: no clients registered");
        return true;
    }
    for (int i = 0; i < kSharedSlots; ++i) {
        const uint32_t slot = info_->clientWindows[i];
        if (!slot || slot == Handle32(hwnd_)) continue;
        HWND h = FromHandle32(slot);
        if (IsWindow(h)) {
            QV_LOG(0x4000, "CDMSharedMemMgr::BroadCastMsg - warning: posting message | hwnd=0x%X | msg=0x%X | wparam=0x%X | lparam=0x%X", slot,
                    msg, static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
            if (sync) SendMessageW(h, msg, wParam, lParam);
            else PostMessageW(h, msg, wParam, lParam);
        } else if (Lock()) {
            QV_LOG(0x4002, "CDMSharedMemMgr::BroadCastMsg - warning: invalid client registration | hwnd=0x%X", slot);
            if (info_->clientWindows[i] == slot) {
                info_->clientWindows[i] = 0;
                InterlockedDecrement(&info_->clients);
            }
            Unlock(false);
        }
    }
    QV_LOG(0x4014, "CDMSharedMemMgr::BroadCastMsg - Exit | bret=%s", TF(true));
    return true;
}

bool CDMSharedMemMgr::OpenData(const std::u16string& name, uint32_t size, bool create) {
    if (size == 0) return false;
    dataMapping_ = create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str())
                          : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!dataMapping_) return false;
    // The platform refuses a view larger than the mapping: a record that
    // claims more than its mapping holds yields no view.
    data_ = static_cast<uint8_t*>(MapViewOfFile(dataMapping_, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (!data_) {
        CloseHandle(dataMapping_);
        dataMapping_ = nullptr;
        return false;
    }
    viewName_ = name;
    viewSize_ = size;
    return true;
}

void CDMSharedMemMgr::CloseData() {
    if (data_) UnmapViewOfFile(data_);
    if (dataMapping_) CloseHandle(dataMapping_);
    data_ = nullptr;
    dataMapping_ = nullptr;
    viewName_.clear();
    viewSize_ = 0;
}

bool CDMSharedMemMgr::ViewHoldsData() const {
    return info_ && data_ && viewName_ == RecordName(info_) && info_->dataSize <= viewSize_ && info_->capacity <= viewSize_;
}

bool CDMSharedMemMgr::CatchUp() {
    if (!info_) return false;
    const std::u16string name = RecordName(info_);
    if (!name.empty() && (name != viewName_ || info_->capacity != viewSize_)) {
        CloseData();
        if (info_->capacity) OpenData(name, info_->capacity, false);
    }
    return ViewHoldsData();
}

bool CDMSharedMemMgr::ResizeData(uint32_t size) {
    if (info_ && Lock()) {
        // A record no view of this process can vouch for is replaced too.
        if (!CatchUp() && data_ == nullptr && info_->capacity) info_->capacity = 0;
        if (size > info_->capacity) {
            QV_LOG(0x4014, "CDMSharedMemMgr::OnResize - resizing");
            CloseData();
            info_->capacity = 0;
            info_->dataSize = 0;
            const std::u16string name = NewGuidName();
            if (size > UINT32_MAX - 2048) {
                QV_LOG(1, "CDMSharedMemMgr::ResizeData - error: unable to create file mapping!!!");
            } else if (!(dataMapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size + 2048, name.c_str()))) {
                QV_LOG(1, "CDMSharedMemMgr::ResizeData - error: unable to create file mapping!!!");
            } else if (!(data_ = static_cast<uint8_t*>(MapViewOfFile(dataMapping_, FILE_MAP_ALL_ACCESS, 0, 0, size + 2048)))) {
                QV_LOG(1, "CDMSharedMemMgr::ResizeData - error: unable to map view of data!!!");
                CloseHandle(dataMapping_);
                dataMapping_ = nullptr;
            } else {
                viewName_ = name;
                viewSize_ = size + 2048;
                SetRecordName(info_, name);
                info_->capacity = size + 2048;
                BroadCastMsg(kMsgDataResized, 0, 0, false);
            }
            Unlock(false);
            QV_LOG(0x4014, "CDMSharedMemMgr::OnResize - resizing complete");
        } else {
            Unlock(false);
        }
    }
    return dataMapping_ && data_ && info_ && size <= viewSize_ && viewName_ == RecordName(info_);
}

LRESULT CDMSharedMemMgr::OnResize() {
    QV_LOG(0x4014, "CDMSharedMemMgr::OnResize - Enter");
    if (info_ && Lock()) {
        CloseData();
        const std::u16string name = RecordName(info_);
        dataMapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        if (!dataMapping_) {
            QV_LOG(1, "CDMSharedMemMgr::OnResize - error: unable to create file mapping!!!");
        } else if (!(data_ = static_cast<uint8_t*>(MapViewOfFile(dataMapping_, FILE_MAP_ALL_ACCESS, 0, 0, info_->capacity)))) {
            QV_LOG(1, "CDMSharedMemMgr::OnResize - error: unable to map view of data!!!");
            CloseHandle(dataMapping_);
            dataMapping_ = nullptr;
        } else {
            viewName_ = name;
            viewSize_ = info_->capacity;
        }
        Unlock(false);
    }
    QV_LOG(0x4014, "CDMSharedMemMgr::OnResize - Exit");
    return 0;
}

HRESULT CDMSharedMemMgr::ItemStore(qv::ComPtr<IDOMFXProtocolHandler>& store, qv::Bstr& id) {
    qv::ComPtr<IDOMFXModuleLoader> loader;
    HRESULT hr = CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader.put_void());
    if (FAILED(hr) || !loader) return FAILED(hr) ? hr : E_FAIL;
    loader->put_RootPath(item_.get());
    store = qv::ComPtr<IDOMFXProtocolHandler>(static_cast<IDOMFXProtocolHandler*>(loader.get()));
    id = qv::Bstr(item_.view());
    return S_OK;
}

bool CDMSharedMemMgr::Refresh(bool force) {
    QV_LOG(0x4014, "CDMSharedMemMgr::Refresh - Enter | item=%S", Z(item_));
    bool result = false;
    if (data_ && !force) {
        result = true;
    } else if (!info_ || item_.view().empty()) {
        QV_LOG(1, "CDMSharedMemMgr::Refresh - error: shared memory is null!!!");
    } else {
        qv::ComPtr<IDOMFXProtocolHandler> store;
        qv::Bstr id;
        if (FAILED(ItemStore(store, id)) || !store) {
            QV_LOG(1, "CDMSharedMemMgr::Refresh - error: unable to create module loader!!!");
        } else {
            qv::Bstr data;
            if (FAILED(store->GetItem(id.get(), 1, data.put()))) data = qv::Bstr();
            const uint32_t bytes = data.null() ? 0 : SysStringByteLen(data.get());
            if (Lock()) {
                result = ResizeData(bytes);
                if (result) {
                    if (bytes) memcpy(data_, data.get(), bytes);
                    info_->dataSize = bytes;
                    info_->lastUpdate = GetTickCount();
                    info_->modified = 0;
                }
                Unlock(false);
                if (result) BroadCastMsg(kMsgDataChanged, 0, 0, false);
            }
        }
    }
    QV_LOG(0x4014, "CDMSharedMemMgr::Refresh - Exit | bret=%s", TF(result));
    return result;
}

bool CDMSharedMemMgr::Commit(bool force) {
    QV_LOG(0x4014, "CDMSharedMemMgr::Commit - Enter | item=%S", Z(item_));
    bool result = false;
    if (info_ && data_ && !item_.view().empty() && (force || info_->modified)) {
        qv::ComPtr<IDOMFXProtocolHandler> store;
        qv::Bstr id;
        if (FAILED(ItemStore(store, id)) || !store) {
            QV_LOG(2, "CDMSharedMemMgr::Commit - error: unable to create module loader!!! | item=%S", Z(item_));
        } else if (Lock()) {
            if (CatchUp()) {
                const uint32_t n = info_->dataSize;
                qv::Bstr text(std::u16string(reinterpret_cast<const char16_t*>(data_), n / sizeof(char16_t)));
                // Nothing to write is not a write: an empty block would delete the item.
                if (n == 0) {
                    QV_LOG(2, "CDMSharedMemMgr::Commit - warning: no data, item left as it is | item=%S", Z(item_));
                } else {
                    HRESULT hr = store->SetItem(id.get(), text.get(), ArchiveWriteOptions());
                    if (SUCCEEDED(hr)) {
                        info_->modified = 0;
                        result = true;
                    } else {
                        QV_LOG(1, "CDMSharedMemMgr::Commit - error: unable to write item!!! | item=%S | hr=0x%X", Z(item_),
                                static_cast<unsigned>(hr));
                    }
                }
            }
            Unlock(false);
        }
    } else {
        QV_LOG(1, "CDMSharedMemMgr::Commit - error: shared memory is null!!!");
    }
    QV_LOG(0x4014, "CDMSharedMemMgr::Commit - Exit | bret=%s", TF(result));
    return result;
}

bool CDMSharedMemMgr::SetData(const void* bytes, uint32_t count, bool commit) {
    QV_LOG(0x4014, "CDMSharedMemMgr::SetData - Enter");
    bool result = false;
    if (!info_) {
        QV_LOG(1, "CDMSharedMemMgr::SetData - error: shared memory is null!!!");
    } else if (Lock()) {
        result = ResizeData(count);
        if (result) {
            if (bytes && count) memcpy(data_, bytes, count);
            info_->dataSize = count;
        }
        Unlock(result);
        if (result && commit) Commit(false);
    }
    QV_LOG(0x4014, "CDMSharedMemMgr::SetData - Exit | bret=%s", TF(result));
    return result;
}

LRESULT CDMSharedMemMgr::OnDestroy() {
    QV_LOG(0x4014, "CDMSharedMemMgr::OnDestroy - Enter");
    if (infoMapping_) {
        if (info_) {
            if (Lock()) {
                for (int i = 0; i < kSharedSlots; ++i) {
                    if (info_->clientWindows[i] != Handle32(hwnd_)) continue;
                    info_->clientWindows[i] = 0;
                    if (InterlockedDecrement(&info_->clients) == 0) Commit(false);
                    break;
                }
                Unlock(false);
            }
            UnmapViewOfFile(info_);
            info_ = nullptr;
        }
        CloseHandle(infoMapping_);
        infoMapping_ = nullptr;
        CloseData();
    }
    if (mutex_) CloseHandle(mutex_);
    mutex_ = nullptr;
    nesting_ = 0;
    QV_LOG(0x4014, "CDMSharedMemMgr::OnDestroy - Exit");
    return 1;
}

}  // namespace ddm
