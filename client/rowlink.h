// The creatable class Rowlink: five properties that say where the server is and how to talk
// to it, five more for TLS, and ExecSQL, which runs one exchange with the server
// (request_exchange.h).
#pragma once

#include "platform/automation/unknown.h"

namespace tessaly::client {

// Builds a new Rowlink object with Port 9628, SocketTimeout 30, DebugLevel 1, UseTLS 0 and
// unset HostName, ConnectionString and TLS files and name, and hands out its interface `riid`
// (IUnknown, IDispatch or IRowlink, all one pointer) with one reference. The object holds one
// library lock (module_lock.h) until its last Release.
//
// With a controlling `outer` unknown the object becomes part of that aggregate: only
// IUnknown may be asked for (anything else is CLASS_E_NOAGGREGATION), and the pointer
// handed out is the object's own, non-delegating IUnknown, through which the aggregate
// reaches IDispatch and IRowlink; those delegate their reference counting and QueryInterface
// to `outer`.
//
// E_POINTER for a null `out`, E_NOINTERFACE for another interface (nothing is built),
// E_OUTOFMEMORY when memory runs out. *out is null on every failure.
//
// Threads: an object is used on the thread that created it (apartment model); it holds no
// lock of its own.
automation::HRESULT CreateRowlink(automation::IUnknown* outer, automation::REFIID riid, void** out);

}  // namespace tessaly::client
