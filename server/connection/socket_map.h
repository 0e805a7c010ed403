#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/net/socket_api.h"
#include "platform/sync/mutex.h"

namespace tessaly::server {

// Tells two connections apart that had the same socket value one after the other.
using ConnectionId = std::uint64_t;
// The id of a connection that has no entry (its insert failed); no entry carries it.
inline constexpr ConnectionId kNoConnectionId = 0;

// The table of admitted connections that have not finished, ordered by socket value, with
// its lock. Every member takes the lock itself, only for the one lookup or change; none
// waits on anything else while holding it. Safe from any thread.
//
// Each entry carries the id of the connection it was made for, and a removal names that id:
// so a connection removes only its own entry, also when its socket value has meanwhile been
// handed to a newer connection (the handler removes its entry before it closes the socket,
// but a stale entry may outlive a failed removal). Inserting a value that is present gives
// the entry to the new connection.
class SocketMap {
 public:
  // Enters `socket` for a newly admitted connection from `peer` and returns that
  // connection's id.
  ConnectionId Insert(platform::SocketHandle socket, platform::Ipv4Address peer = {});
  // Removes the entry of `socket` if it still belongs to connection `id`.
  void Remove(platform::SocketHandle socket, ConnectionId id);
  // The number of entries: the connections being served.
  std::size_t Size() const;
  // The number of entries of connections from `peer`.
  std::size_t CountFrom(platform::Ipv4Address peer) const;
  // Enters `peer` as the client of connection `id` (a balancer's connection, once its header
  // has named the client), unless `limit` (not 0) connections from `peer` are being served
  // already: then false, and the entry is left as it was.
  bool MoveTo(platform::SocketHandle socket, ConnectionId id, platform::Ipv4Address peer,
              std::uint32_t limit);
  // Takes the entries out of the table one by one, lowest socket value first, until it is
  // empty, calling `visit` with each socket value while the lock is held. Because threads
  // remove their entries before they close their sockets, `visit` sees only sockets that
  // are still open. `visit` must not block and must not use the table.
  void TakeEach(const std::function<void(platform::SocketHandle)>& visit);

 private:
  mutable platform::Mutex mutex_;
  struct Entry {
    ConnectionId id;
    platform::Ipv4Address peer;
  };
  std::map<platform::SocketHandle, Entry> entries_ GUARDED_BY(mutex_);
  ConnectionId next_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace tessaly::server
