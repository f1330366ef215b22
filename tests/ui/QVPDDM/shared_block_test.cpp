// The shared data block between real processes of this user (children of
// this program): data and broadcasts, the sizes every view is held to, the
// lock's answer, commits into a secured archive, and messages refused from a
// process of another user.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "DMSharedMemMgr.h"
#include "IArchives.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "secured_archive.h"
#include "text.h"

namespace {

using ddm::CDMSharedMemMgr;
using qv::test::W;

const char16_t kToken[] = u"bl0ck-t0ken";

// Pumps this thread's queue until pred holds or ms pass.
template <class P> bool Pump(P pred, unsigned ms) {
    return qv::test::WaitUntil(
        [&] {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            return pred();
        },
        ms);
}

// A block whose item is "frag.xml" of the secured archive at path (none
// when path is empty); it counts the 0x501 it is told.
class Block : public CDMSharedMemMgr {
public:
    explicit Block(std::string archive = {}) : archive_(std::move(archive)) {}
    ~Block() override { DestroySharedWindow(); }
    int changes = 0;
    LPARAM lastLParam = 0;
    std::u16string Text() { return DataText(); }

protected:
    bool ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD mapId) override {
        if (msg == ddm::kMsgDataChanged) {
            ++changes;
            lastLParam = lp;
            return result = 0, true;
        }
        return CDMSharedMemMgr::ProcessWindowMessage(h, msg, wp, lp, result, mapId);
    }
    HRESULT ItemStore(qv::ComPtr<IDOMFXProtocolHandler>& store, qv::Bstr& id) override {
        if (archive_.empty()) return E_FAIL;
        qv::ComPtr<IDOMFXModuleLoader> l;
        HRESULT hr = CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void());
        if (FAILED(hr)) return hr;
        if (archive_.rfind("FILE:", 0) == 0) {
            l->put_RootPath(qv::Bstr(W(archive_)));
        } else {
            l->put_AccessToken(qv::Bstr(kToken), VARIANT_FALSE);
            l->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(archive_)));
        }
        store = qv::ComPtr<IDOMFXProtocolHandler>(static_cast<IDOMFXProtocolHandler*>(l.get()));
        id = qv::Bstr(u"frag.xml");
        return S_OK;
    }

private:
    std::string archive_;
};

std::string BytesOf(const std::u16string& s) { return qv::test::U8(s); }

// The peer: joins block args[0], writes what it finds to args[1], then
// writes each text a 0x501 brings (as "n:text") until told to stop by a
// file args[1] + ".stop".
QV_CHILD(block_peer) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    int rc = 0;
    {
        Block b;
        if (b.InitSharedMemMgr(W(args[0]), u"frag", 0) != S_OK) return 11;
        const std::string out = args[1];
        qv::test::WriteFile(out + ".tmp", "0:" + BytesOf(b.Text()));
        rename((out + ".tmp").c_str(), out.c_str());
        int seen = 0;
        for (int i = 0; i < 3000 && access((out + ".stop").c_str(), F_OK) != 0; ++i) {
            Pump([&] { return b.changes != seen; }, 10);
            if (b.changes != seen) {
                seen = b.changes;
                if (b.lastLParam != 0) rc = 12;
                qv::test::WriteFile(out + ".tmp", std::to_string(seen) + ":" + BytesOf(b.Text()));
                rename((out + ".tmp").c_str(), out.c_str());
            }
        }
    }
    CoUninitialize();
    return rc;
}

// Another user's process: posts 0x501 to the window given; 0 when refused.
QV_CHILD(foreign_poster) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 20;
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(args[0])));
    return PostMessageW(h, ddm::kMsgDataChanged, 0, 0x1000) ? 21 : 0;
}

class SharedBlockTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        CDMSharedMemMgr::SetLockWait(200);
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
    }
    // A secured archive holding entries, made through the archives component.
    std::string Archive(const std::string& name, const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
        return qv::test::SecuredArchive(MakeDir("store") + "/" + name, kToken, entries);
    }
    static std::u16string Item(const std::string& archive, HRESULT* hr = nullptr) {
        qv::ComPtr<IDOMFXModuleLoader> l;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void()));
        l->put_AccessToken(qv::Bstr(kToken), VARIANT_FALSE);
        l->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(archive)));
        qv::Bstr data;
        HRESULT r = l->GetItem(qv::Bstr(u"frag.xml"), 1, data.put());
        if (hr) *hr = r;
        return data.str();
    }
    static bool Set(Block& b, const std::u16string& text, bool commit = false) {
        return b.SetData(text.data(), static_cast<uint32_t>(text.size() * 2), commit);
    }
    static ddm::SharedDataInfo* Record(const std::u16string& wndclass, HANDLE& mapping) {
        mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, (u"ZEZOD:" + wndclass + u":SHARED_DATA_INFO").c_str());
        return mapping ? static_cast<ddm::SharedDataInfo*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ddm::SharedDataInfo)))
                       : nullptr;
    }
};

TEST_F(SharedBlockTest, ASaveInOneProcessIsSeenInTheOtherThroughTheBroadcast) {
    Block a;
    ASSERT_EQ(S_OK, a.InitSharedMemMgr(u"Frag", u"frag", 0));
    EXPECT_EQ(nullptr, a.DataPtr.get());  // maxsize 0: no data view yet
    ASSERT_TRUE(Set(a, u"<F a='1'/>"));
    const std::string out = root() + "/peer.txt";
    qv::test::Child peer = qv::test::StartChild("block_peer", {"Frag", out});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out) == "0:<F a='1'/>"; }, 10000)) << qv::test::ReadFile(out);
    HANDLE m = nullptr;
    ddm::SharedDataInfo* info = Record(u"Frag", m);
    ASSERT_TRUE(info);
    EXPECT_EQ(2, info->clients);
    // In place (it fits), then through a new mapping the peer follows.
    ASSERT_TRUE(Set(a, u"<F a='2'/>"));
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out) == "1:<F a='2'/>"; }, 10000)) << qv::test::ReadFile(out);
    const uint32_t before = info->capacity;
    std::u16string big = u"<F a='" + std::u16string(3000, u'x') + u"'/>";
    ASSERT_TRUE(Set(a, big));
    EXPECT_GT(info->capacity, before);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out) == "2:" + BytesOf(big); }, 10000))
        << qv::test::ReadFile(out).substr(0, 40);
    EXPECT_TRUE(a.Modified.get());
    qv::test::WriteFile(out + ".stop", "");
    EXPECT_EQ(0, peer.Wait(10000));
    // The peer left its slot; a dead window's slot goes at the next broadcast.
    EXPECT_EQ(1, info->clients);
    UnmapViewOfFile(info);
    CloseHandle(m);
}

TEST_F(SharedBlockTest, AKilledPeersSlotIsDroppedByTheNextBroadcast) {
    Block a;
    ASSERT_EQ(S_OK, a.InitSharedMemMgr(u"Dead", u"", 0));
    const std::string out = root() + "/dead.txt";
    qv::test::Child peer = qv::test::StartChild("block_peer", {"Dead", out});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return !qv::test::ReadFile(out).empty(); }, 10000));
    HANDLE m = nullptr;
    ddm::SharedDataInfo* info = Record(u"Dead", m);
    ASSERT_TRUE(info);
    EXPECT_EQ(2, info->clients);
    peer.Kill();
    EXPECT_TRUE(a.BroadCastMsg(ddm::kMsgDataChanged, 0, 0, false));
    EXPECT_EQ(1, info->clients);
    EXPECT_EQ(0u, info->clientWindows[1]);
    UnmapViewOfFile(info);
    CloseHandle(m);
}

TEST_F(SharedBlockTest, AMessageFromAnotherUsersProcessIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    Block a;
    ASSERT_EQ(S_OK, a.InitSharedMemMgr(u"Foreign", u"", 0));
    EXPECT_EQ(0, qv::test::RunChild("foreign_poster", {std::to_string(reinterpret_cast<uintptr_t>(a.Window()))}, 10000));
    Pump([] { return false; }, 200);
    EXPECT_EQ(0, a.changes);
    // This user's own post arrives.
    EXPECT_TRUE(PostMessageW(a.Window(), ddm::kMsgDataChanged, 0, 0));
    EXPECT_TRUE(Pump([&] { return a.changes == 1; }, 2000));
}

TEST_F(SharedBlockTest, EveryViewIsHeldToTheMappingItBelongsTo) {
    // Sixteen registered instances and a seventeenth without a slot.
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 17; ++i) {
        blocks.push_back(std::make_unique<Block>());
        ASSERT_EQ(S_OK, blocks.back()->InitSharedMemMgr(u"Many", u"", 64)) << i;
    }
    HANDLE m = nullptr;
    ddm::SharedDataInfo* info = Record(u"Many", m);
    ASSERT_TRUE(info);
    EXPECT_EQ(16, info->clients);
    Block& first = *blocks[0];
    Block& last = *blocks[16];
    ASSERT_TRUE(Set(first, u"small"));
    EXPECT_EQ(u"small", last.Text());
    // A growth the seventeenth is never told of, and a view not yet moved
    // (no 0x500 handled): both read the new mapping, not past their old one.
    std::u16string big(5000, u'y');
    ASSERT_TRUE(Set(first, big));
    EXPECT_EQ(big, last.Text());
    EXPECT_EQ(big, blocks[5]->Text());
    EXPECT_EQ(info->dataSize, last.DataSize.get());
    // A record that claims more than its mapping holds is not believed.
    info->dataSize = info->capacity + 4096;
    EXPECT_EQ(u"", last.Text());
    info->dataSize = 10;
    last.DataSize = info->capacity + 1;
    EXPECT_EQ(10u, info->dataSize);
    blocks.pop_back();  // the slotless one leaves without touching the count
    EXPECT_EQ(16, info->clients);
    blocks.clear();
    UnmapViewOfFile(info);
    CloseHandle(m);
}

TEST_F(SharedBlockTest, ALockNotHadChangesNothing) {
    Block a;
    ASSERT_EQ(S_OK, a.InitSharedMemMgr(u"Busy", u"", 0));
    ASSERT_TRUE(Set(a, u"kept"));
    std::atomic<bool> held{false}, done{false};
    std::thread other([&] {
        HANDLE mx = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"ZEZOD:Busy:MUTEX");
        WaitForSingleObject(mx, INFINITE);
        held = true;
        while (!done) usleep(1000);
        ReleaseMutex(mx);
        CloseHandle(mx);
    });
    while (!held) usleep(1000);
    EXPECT_FALSE(a.Lock());
    EXPECT_FALSE(Set(a, u"lost"));
    a.Modified = true;
    done = true;
    other.join();
    EXPECT_EQ(u"kept", a.Text());
    EXPECT_TRUE(a.Lock());
    a.Unlock(false);
}

TEST_F(SharedBlockTest, CommitsWriteTheItemAndNeverAnEmptyOne) {
    std::string archive = Archive("user.sam", {{u"frag.xml", u"<F v='stored'/>"}});
    {
        Block a(archive);
        ASSERT_EQ(S_OK, a.InitSharedMemMgr(u"Commit", u"frag.xml", 0));
        a.ItemPath = u"frag.xml";  // no data yet: the item is read
        EXPECT_EQ(u"<F v='stored'/>", a.Text());
        EXPECT_FALSE(a.Modified.get());
        EXPECT_FALSE(a.Commit(false));  // nothing modified: nothing written
        ASSERT_TRUE(Set(a, u"<F v='new'/>", true));
        EXPECT_EQ(u"<F v='new'/>", Item(archive));
        EXPECT_FALSE(a.Modified.get());
        // An emptied block is not written over the item.
        ASSERT_TRUE(a.SetData(nullptr, 0, true));
        EXPECT_TRUE(a.Modified.get());
        EXPECT_EQ(u"<F v='new'/>", Item(archive));
        ASSERT_TRUE(Set(a, u"<F v='last'/>"));
        EXPECT_EQ(u"<F v='new'/>", Item(archive));
    }
    // The last one to leave writes what is pending.
    EXPECT_EQ(u"<F v='last'/>", Item(archive));
    // A write that fails reports it and keeps the block modified.
    {
        Block b("FILE:///" + root() + "/");  // a folder handler writes nothing
        ASSERT_EQ(S_OK, b.InitSharedMemMgr(u"Commit2", u"frag.xml", 0));
        ASSERT_TRUE(Set(b, u"<F/>"));
        EXPECT_FALSE(b.Commit(true));
        EXPECT_TRUE(b.Modified.get());
    }
}

TEST_F(SharedBlockTest, PropertyMembersAndSecondInitialisation) {
    Block a;
    EXPECT_EQ(0u, a.DataSize.get());
    EXPECT_FALSE(a.Modified.get());
    ASSERT_EQ(S_OK, a.InitSharedMemMgr(u"Props", u"x", 0));
    EXPECT_EQ(E_UNEXPECTED, a.InitSharedMemMgr(u"Props", u"x", 0));
    Block empty;
    EXPECT_EQ(E_UNEXPECTED, empty.InitSharedMemMgr(u"", u"x", 0));
    EXPECT_EQ(u"x", a.ItemPath.get());
    EXPECT_THROW(a.DataPtr = nullptr, int);
    EXPECT_THROW(a.LastUpdate = 1u, int);
    a.Modified = false;
    EXPECT_FALSE(a.Modified.get());
    a.Modified = true;
    EXPECT_TRUE(a.Modified.get());
    EXPECT_NE(0u, a.LastUpdate.get());
}

}  // namespace
