// Objects in other processes: local servers and surrogates, custom
// marshaling, external locks. A component sees only these calls and the
// proxies the runtime hands out; the sockets stay inside the runtime.
#pragma once
#include <sys/types.h>
#include <functional>
#include <string>
#include "com/com.h"

#ifndef RPC_E_SERVERFAULT
#define RPC_E_SERVERFAULT ((HRESULT)0x80010105)
#endif
#ifndef RPC_S_SERVER_UNAVAILABLE_HR
#define RPC_S_SERVER_UNAVAILABLE_HR ((HRESULT)0x800706BA)
#endif
#ifndef CO_E_OBJNOTCONNECTED
#define CO_E_OBJNOTCONNECTED ((HRESULT)0x800401FD)
#endif
#ifndef CO_E_OBJISREG
#define CO_E_OBJISREG ((HRESULT)0x800401FB)
#endif
#ifndef RPC_E_INVALID_DATA
#define RPC_E_INVALID_DATA ((HRESULT)0x8001000F)
#endif
#ifndef CO_E_CLASS_DISALLOWED
#define CO_E_CLASS_DISALLOWED ((HRESULT)0x80004029)
#endif
#ifndef CO_E_SERVER_STOPPING
#define CO_E_SERVER_STOPPING ((HRESULT)0x80004018)
#endif

#define REGCLS_SURROGATE 8

#define MSHCTX_LOCAL 0
#define MSHCTX_NOSHAREDMEM 1
#define MSHCTX_DIFFERENTMACHINE 2
#define MSHCTX_INPROC 3
#define MSHLFLAGS_NORMAL 0
#define MSHLFLAGS_TABLESTRONG 1
#define MSHLFLAGS_TABLEWEAK 2

QV_DEFINE_GUID(CLSID_StdMarshal, "00000017-0000-0000-C000-000000000046");

struct IMarshal : IUnknown {
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD destContext, void* pvDestContext, DWORD mshlflags, CLSID* pCid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD destContext, void* pvDestContext, DWORD mshlflags, DWORD* pSize) = 0;
    virtual HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD destContext, void* pvDestContext, DWORD mshlflags) = 0;
    virtual HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) = 0;
    virtual HRESULT ReleaseMarshalData(IStream* pStm) = 0;
    virtual HRESULT DisconnectObject(DWORD reserved) = 0;
};
QV_DEFINE_IID(IMarshal, "00000003-0000-0000-C000-000000000046");

// The object a surrogate program registers: the runtime asks it to load
// servers and tells it when no client holds anything any more.
struct ISurrogate : IUnknown {
    virtual HRESULT LoadDllServer(REFCLSID clsid) = 0;
    virtual HRESULT FreeSurrogate() = 0;
};
QV_DEFINE_IID(ISurrogate, "00000022-0000-0000-C000-000000000046");

// The global interface table: an interface registered on one thread is
// fetched on another by its cookie. An object that travels by value is kept
// as the copy taken when it was registered, and each fetch makes a new one.
struct IGlobalInterfaceTable : IUnknown {
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) = 0;
};
QV_DEFINE_IID(IGlobalInterfaceTable, "00000146-0000-0000-C000-000000000046");
QV_DEFINE_GUID(CLSID_StdGlobalInterfaceTable, "00000323-0000-0000-C000-000000000046");

extern "C" {
// Objects that travel by value: one whose IMarshal::GetUnmarshalClass names
// a class other than CLSID_StdMarshal is written by its own MarshalInterface,
// and the receiving side makes a new object of that class in process and
// lets it read the bytes (UnmarshalInterface). Only a class its module
// registers with qv::kByValue (com/module.h) is made so; another is refused
// (CO_E_CLASS_DISALLOWED here, no object across a call).
//
// Writes a reference to unk for the process the current call goes to (or,
// outside a call, for this process) into the stream.
HRESULT CoMarshalInterface(IStream* stm, REFIID riid, IUnknown* unk, DWORD destContext, void* destContextData, DWORD flags);
HRESULT CoUnmarshalInterface(IStream* stm, REFIID riid, void** ppv);
// Gives back the reference a marshaled stream holds, when it is never unmarshaled.
HRESULT CoReleaseMarshalData(IStream* stm);
// A strong lock keeps the object alive without any client; lock FALSE with
// lastUnlockReleases lifts it.
// A reference for another thread of this process, in a new stream positioned
// at its start; the other thread gets it with CoGetInterfaceAndReleaseStream,
// which releases the stream whatever the outcome.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stm);
HRESULT CoGetInterfaceAndReleaseStream(IStream* stm, REFIID riid, void** ppv);
HRESULT CoLockObjectExternal(IUnknown* unk, BOOL lock, BOOL lastUnlockReleases);
HRESULT CoRegisterSurrogate(ISurrogate* surrogate);
}

namespace qv::rpc {
// Told once how a started call ended: the member's result, or
// RPC_E_DISCONNECTED when the object's process went first. Called on a
// thread of the runtime, which it must not hold long.
using CallDone = std::function<void(HRESULT)>;
// Starts member slot of interface iid on itf, a proxy of another process's
// object, with the values argv points at (as a proxy passes them), without
// waiting for the answer; [out] values are not asked for. Calls started on
// one object from one thread are served in the order started. S_OK: done is
// called once. E_NOINTERFACE: itf is no proxy; E_NOTIMPL: the member has
// byte buffers or [in, out] values, or the call would go back over a
// connection only a waiting caller reads; then done is not called.
HRESULT StartCall(IUnknown* itf, REFIID iid, short slot, void** argv, CallDone done);
}  // namespace qv::rpc

// An object of this process that hands its calls on to another process's
// object may start them as that object's proxy would (qv::rpc::StartCall).
// E_NOTIMPL when it cannot: the caller then calls the member.
struct ICallStarter : IUnknown {
    virtual HRESULT StartCall(REFIID iid, short slot, void** argv, qv::rpc::CallDone done) = 0;
};
QV_DEFINE_IID(ICallStarter, "5B0C7E2A-9D41-4F6B-8A3E-2C7D1E9F4B60");

namespace qv::rpc {
// The process id of the client whose call this thread is serving (from the
// connection's credentials), or this process's own id outside a remote call.
DWORD CallerProcessId();
// Whether pid is ancestor itself or one of its descendants.
bool IsSameOrDescendant(DWORD pid, DWORD ancestor);
// The folder of this user's object-server sockets (0700), created on demand.
std::string ServerFolder();
// Whether the peer of a connected Unix socket is one of this user's
// processes (by its credentials); *pid gets its process id.
bool AllowedPeer(int fd, pid_t* pid);
}  // namespace qv::rpc
