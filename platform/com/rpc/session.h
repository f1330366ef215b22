// Sessions and channels of cross-process calls (internal to the runtime).
//
// A session joins this process to one peer process: the client's main
// connection to a server, and on the server the session made for it. Each
// side keeps the objects it lent the other (exports: oid -> object, with
// the references the peer holds) and the proxies it holds of the other's
// objects (imports: oid -> proxy manager). Calls travel on channels:
//  - a client thread calls over a channel of its own to the server, which
//    serves it on a thread of its own: a call is one write and one read, and
//    a call that never returns blocks nothing else;
//  - a call made while serving a call goes back over the channel it came on
//    (nested; the waiting thread serves what arrives until its answer comes);
//  - the server's own threads call the client over the main connection,
//    served there by the client's main thread, one call at a time.
// A reference to the peer's own object (a proxy going home) keeps that proxy
// here until the peer says it has taken the reference: our release could
// otherwise reach the peer before the message and end its export.
// When the main connection ends (the peer died or left), the session ends:
// everything the peer held is released and its proxies answer
// RPC_E_DISCONNECTED.
#pragma once
#include <sys/types.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "com/rpc/proxy.h"
#include "com/rpc/wire.h"

namespace qv::rpc {

class Session;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(int fd, std::shared_ptr<Session> s, bool multiplexed);
    ~Channel();
    // Sends a request and waits for its answer (body in *reply). Transport
    // failures come back as RPC_E_DISCONNECTED.
    HRESULT Call(Writer& w, uint8_t kind, std::vector<uint8_t>* reply);
    // Sends a frame no answer follows.
    bool Post(Writer& w, uint8_t kind);
    // Multiplexed only: sends a request without waiting; then gets its
    // answer's body (null when the connection ended first) once, on the
    // thread that reads it, outside the channel's locks. False when it could
    // not be sent: then is not called.
    using Then = std::function<void(std::vector<uint8_t>*)>;
    bool Start(Writer& w, uint8_t kind, Then then);
    bool multiplexed() const { return mux_; }
    // Serves what arrives until the connection ends: requests on this
    // thread (driven) or on threads of their own (multiplexed).
    void Serve();
    void Shutdown();
    Session* session() const { return session_.get(); }
    int fd() const { return fd_; }

private:
    bool Send(Writer& w);
    // A started call's frame: written as far as the socket takes it now, the
    // rest queued (outq_) for the gathering thread to write when it drains,
    // so a peer that stops reading holds up no caller. False: not sent.
    bool SendStarted(Writer& w);
    // Under sendMu_: writes what is queued without waiting; false on a
    // broken connection. blocking: waits until all of it is written.
    bool FlushQueued(bool blocking);
    // On the gathering thread, when the socket takes more: writes what it
    // takes, and stops the watch once the queue is empty. While another
    // writer holds sendMu_ it is marked owed (flushOwed_) and that writer
    // sets the watch again as it lets go.
    void FlushLater();
    // After sendMu_ is let go: the write watch set again for a flush the
    // gathering thread left, if anything is still queued.
    void FlushOwed();
    struct Sending;
    // Handles one frame that is not an answer; false ends the connection.
    bool Dispatch(const FrameHeader& h, std::vector<uint8_t>& body);
    struct Pending {
        bool done = false;
        bool lead = false;  // this caller reads the connection
        std::vector<uint8_t> body;
        std::condition_variable cv;  // only its caller waits here: an answer wakes no other
        Then then;                   // set for a started call nobody waits for
    };
    // Multiplexed: reads frames as the caller p leads; false ends the connection.
    bool Lead(Pending& p);
    // Multiplexed: hands the answer to its caller (under mu_); false for an
    // answer to nothing asked. A started call's comes back in *started, to
    // be finished (Finish) once mu_ is let go.
    bool Answer(uint32_t id, std::vector<uint8_t>& body, Pending** started);
    static void Finish(Pending* started, bool answered);
    // Multiplexed, under mu_ with the reader's role free: a waiting caller takes it.
    void PassRole();
    void ServeMultiplexed();
    friend class Gatherer;
    // On the gathering thread, which holds the reader's role: reads what
    // has arrived; false when it gave the role up.
    bool Gather();
    // On the gathering thread: gives the role up once no started call has
    // waited for kLinger; false while it keeps it.
    bool ReleaseIdle(int64_t now);

    int fd_;
    FrameReader reader_;  // the thread serving or calling on the channel reads
    std::shared_ptr<Session> session_;
    bool mux_;
    std::mutex sendMu_;
    std::vector<uint8_t> outq_;  // under sendMu_: frames of started calls not yet written, from outAt_
    size_t outAt_ = 0;
    std::atomic<bool> flushOwed_{false};  // the gathering thread found sendMu_ held
    std::atomic<uint32_t> nextId_{1};
    std::atomic<bool> closed_{false};
    // multiplexed: a caller reads its own answer while it is the reader
    // (answers of others it hands on); what is not an answer goes to the
    // serving thread, which reads while no call waits.
    std::mutex mu_;
    std::map<uint32_t, Pending*> pending_;
    bool reading_ = false;  // some thread holds the reader's role
    bool polling_ = false;  // the serving thread waits on the socket, without the role
    bool handed_ = false;   // a frame (and the role) waits for the serving thread
    size_t waiting_ = 0;    // callers waiting for their answers (started calls not counted)
    size_t started_ = 0;    // started calls not answered
    bool gathered_ = false; // the gathering thread holds the reader's role for the started calls
    uint64_t gatherKey_ = 0;  // this channel's entry at the gathering thread (0: none yet)
    int64_t lastAnswer_ = 0;  // steady clock (ns) of the last answer it gathered
    FrameHeader handedHead_{};
    std::vector<uint8_t> handedBody_;
    std::condition_variable serveCv_;
    int64_t lastCall_ = 0;  // steady clock (ns) when the last call ended
    int kick_ = -1;         // wakes the serving thread from its wait on the socket
};

struct ExportEntry {
    uint64_t oid;
    IUnknown* identity;
    int64_t refs;  // references the peer holds
    std::map<GUID, IUnknown*> itfs;
};

class Session : public ItfCodec, public std::enable_shared_from_this<Session> {
public:
    Session(bool server, pid_t peerPid) : server_(server), peerPid_(peerPid) {}
    ~Session() override;
    bool server() const { return server_; }
    pid_t peerPid() const { return peerPid_; }
    bool alive() const { return alive_.load(); }
    const uint8_t* token() const { return token_; }
    void SetToken(const uint8_t* t);

    // The channel a call to the peer from this thread goes on.
    std::shared_ptr<Channel> ChannelForCall(HRESULT* hr);
    void SetMain(std::shared_ptr<Channel> main) {
        std::lock_guard<std::mutex> l(mu_);
        main_ = std::move(main);
    }
    std::shared_ptr<Channel> main() {
        std::lock_guard<std::mutex> l(mu_);
        return main_;
    }
    void AddChannel(const std::shared_ptr<Channel>& ch);
    size_t ChannelCount();
    // Client side: where thread channels connect.
    std::string path;

    // ItfCodec: references to objects, both ways.
    HRESULT Put(Writer& w, IUnknown* p, const IID& iid) override;
    IUnknown* Get(Reader& r) override;
    // Writes a reference to an object of this process (no custom marshaling).
    HRESULT Export(Writer& w, IUnknown* p, const IID& iid);
    // Takes back n references the peer held.
    void Unexport(uint64_t oid, int64_t n);
    // Lets go of n proxies of the peer's object oid held for references the peer has taken.
    void Unpin(uint64_t oid, int64_t n);
    // The exported interface (with a reference) or null.
    IUnknown* Exported(uint64_t oid, const GUID& iid, bool queryIfMissing);
    size_t ExportCount();

    // Proxy managers of the peer's objects.
    void DropImport(ProxyManager* pm, uint32_t remoteRefs);
    void LockImports() { mu_.lock(); }
    void UnlockImports() { mu_.unlock(); }

    // The peer is gone: release what it held, fail its proxies.
    void End();

private:
    // Keeps pm's reference until the peer has taken a reference to it; false once the session ended.
    bool Pin(ProxyManager* pm);
    // Posts (oid, n) on the main connection as a frame of kind.
    void PostRefs(uint8_t kind, uint64_t oid, uint32_t n);

    bool server_;
    pid_t peerPid_;
    std::atomic<bool> alive_{true};
    uint8_t token_[16] = {};
    std::shared_ptr<Channel> main_;
    std::mutex mu_;
    uint64_t nextOid_ = 1;
    std::map<uint64_t, ExportEntry*> exports_;
    std::map<IUnknown*, uint64_t> byIdentity_;
    std::map<uint64_t, ProxyManager*> imports_;
    std::multimap<uint64_t, ProxyManager*> pins_;
    std::vector<std::weak_ptr<Channel>> channels_;
    friend class ProxyManager;
};

// The identity of a remote object in this process: every interface proxy
// of the object counts its references here.
class ProxyManager final : public IUnknown {
public:
    ProxyManager(std::shared_ptr<Session> s, uint64_t oid) : session_(std::move(s)), oid_(oid) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override;
    // The proxy for iid (made when first asked, without asking the peer), with a reference.
    IUnknown* ProxyFor(const IID& iid);
    Session* session() const { return session_.get(); }
    std::shared_ptr<Session> sessionRef() const { return session_; }
    uint64_t oid() const { return oid_; }
    uint32_t remoteRefs = 0;  // under the session's lock
    std::atomic<long> refs_{0};

private:
    ~ProxyManager();
    std::shared_ptr<Session> session_;
    uint64_t oid_;
    std::mutex mu_;
    std::map<GUID, ProxyCore*> proxies_;
};

const InterfaceInfo* FindInterface(const IID& iid);
// p (whose reference this takes) as interface iid, or null: the peer names
// the interface it sends, the code that gets it casts to the declared one.
IUnknown* AsDeclared(IUnknown* p, REFIID iid);
// The session CoMarshalInterface writes references for (during custom marshaling).
extern thread_local Session* tMarshalTarget;
// Connects a channel to a server: a main one (token null: *tokenOut gets the
// session's) or a thread one of an existing session. -1 on failure.
int ConnectChannel(const std::string& path, const uint8_t* token, uint8_t* tokenOut, pid_t* serverPid);
// Whether a peer with this uid may connect (only the user's own processes).
bool PeerAllowed(uid_t uid);
bool ServeActivate(Channel& ch, const FrameHeader& h, std::vector<uint8_t>& body);
void SessionEnded(Session* s);

// Internal glue for activation.cpp.
// Starts serving the AppID of clsid (once) after a CLSCTX_LOCAL_SERVER
// registration; the failure when this process cannot serve it (CO_E_OBJISREG:
// another process does).
HRESULT ServeClass(REFCLSID clsid);
// Whether this process serves appId (it is that AppID's server or surrogate).
bool ServesAppId(const GUID& appId);
// The class object from the class's AppID server, started when none runs.
HRESULT RemoteClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace qv::rpc
