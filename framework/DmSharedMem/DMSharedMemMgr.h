// CDMSharedMemMgr: the data sources of one kind in several processes of a
// user hold one copy of their data in a named block and tell one another of
// changes through hidden windows. The block's names live in the user's own
// object folder and its messages come only from the user's own processes
// (platform/sync, platform/ui), so another user can neither join nor post.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "QVPDOMFX.h"
#include "com/owners.h"
#include "sync/sync.h"
#include "ui/ui.h"

namespace ddm {

constexpr int kSharedSlots = 16;
constexpr UINT kMsgDataResized = WM_USER + 256;  // 0x500
constexpr UINT kMsgDataChanged = WM_USER + 257;  // 0x501

// The info mapping's record, the same in every deliverable that holds the class.
struct SharedDataInfo {
    volatile LONG clients;
    uint32_t clientWindows[kSharedSlots];
    uint8_t modified;
    uint8_t padding[3];
    uint32_t lastUpdate;
    uint32_t capacity;
    uint32_t dataSize;
    char16_t dataName[260];
    uint8_t reserved[64];
};
static_assert(offsetof(SharedDataInfo, modified) == 68 && offsetof(SharedDataInfo, lastUpdate) == 72 &&
              offsetof(SharedDataInfo, dataSize) == 80 && offsetof(SharedDataInfo, dataName) == 84 &&
              offsetof(SharedDataInfo, reserved) == 604 && sizeof(SharedDataInfo) == 668);
constexpr size_t kSharedRecordBytes = offsetof(SharedDataInfo, reserved);

class CDMSharedMemMgr;

// A one-byte property object: it finds its owner through the 0xAA marker
// byte before it; the distance is its number. An unknown number or a
// missing accessor throws the integer -1.
template <class T> struct SharedProperty {
    unsigned char pad = 0;
    operator T() const;
    SharedProperty& operator=(const T& value);
    T get() const { return static_cast<T>(*this); }
};

// The marker and the five property members, in number order.
struct SharedProperties {
    unsigned char marker = 0xAA;
    SharedProperty<std::u16string> ItemPath;
    SharedProperty<const uint8_t*> DataPtr;
    SharedProperty<uint32_t> DataSize;
    SharedProperty<bool> Modified;
    SharedProperty<uint32_t> LastUpdate;
};
static_assert(sizeof(SharedProperties) == 6);

class CDMSharedMemMgr : public SharedProperties {
public:
    CDMSharedMemMgr();
    virtual ~CDMSharedMemMgr();
    CDMSharedMemMgr(const CDMSharedMemMgr&) = delete;
    CDMSharedMemMgr& operator=(const CDMSharedMemMgr&) = delete;

    HRESULT InitSharedMemMgr(std::u16string_view wndclass, std::u16string_view item, uint32_t maxsize);
    bool Refresh(bool force);
    bool Commit(bool force);
    bool SetData(const void* bytes, uint32_t count, bool commit);
    bool ResizeData(uint32_t size);
    bool BroadCastMsg(UINT msg, WPARAM wParam, LPARAM lParam, bool sync);
    // False when the mutex could not be had in time: the caller then leaves
    // the record and the data alone and does not call Unlock.
    bool Lock();
    void Unlock(bool modified);

    HWND Window() const { return hwnd_; }
    bool Attached() const { return hwnd_ && IsWindow(hwnd_); }
    // How long Lock waits for another process's hold (a UI thread waits briefly).
    static void SetLockWait(DWORD ms);

    // The accessors behind the property members.
    std::u16string GetItemPath() const { return item_.str(); }
    void SetItemPath(const std::u16string& path);
    const uint8_t* GetDataPtr() const { return data_; }
    // The record's size; 0 when it claims more than this instance's view holds.
    uint32_t GetDataSize() const;
    void SetDataSize(const uint32_t& size);
    bool GetModified() const { return info_ && info_->modified; }
    void SetModified(const bool& value);
    uint32_t GetLastUpdate() const { return info_ ? info_->lastUpdate : 0; }
    // A copy of the data as it is now (empty when none), taken under the lock.
    std::u16string DataText();

protected:
    // The message map: true when handled. Derived classes handle their own
    // messages and pass the others on.
    virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
    virtual void OnFinalMessage(HWND) {}
    // The handler and item id through which Refresh and Commit read and write
    // the item: by default a new module loader rooted at the item.
    virtual HRESULT ItemStore(qv::ComPtr<IDOMFXProtocolHandler>& store, qv::Bstr& id);
    // Marks the data as written (the caller holds the lock).
    void ClearModified() {
        if (info_) info_->modified = 0;
    }
    // Destroys the window, which leaves the block.
    void DestroySharedWindow();

private:
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnResize();
    LRESULT OnDestroy();
    // Maps the mapping named in the record when this view is not it; false
    // when this instance has no view that holds the record's data.
    bool CatchUp();
    bool OpenData(const std::u16string& name, uint32_t size, bool create);
    void CloseData();
    bool ViewHoldsData() const;

    HWND hwnd_ = nullptr;
    qv::Bstr item_;
    SharedDataInfo* info_ = nullptr;
    uint32_t nesting_ = 0;
    HANDLE mutex_ = nullptr;
    HANDLE infoMapping_ = nullptr;
    HANDLE dataMapping_ = nullptr;
    uint8_t* data_ = nullptr;
    // The name and size of the mapping this instance's view belongs to.
    std::u16string viewName_;
    uint32_t viewSize_ = 0;
};

}  // namespace ddm
