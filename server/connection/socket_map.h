#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/net/socket_api.h"
#include "server/connection/mutex.h"

namespace tessaly::server {

// Tells two connections apart that had the same socket value one after the other.
using ConnectionId = std::uint64_t;

struct SocketMapEntry {
  platform::SocketHandle socket;
  ConnectionId id;
};

// The table of admitted connections that have not finished, ordered by socket value, with
// its lock. Every member takes the lock itself, only for the one lookup or change; none
// waits on anything else while holding it. Safe from any thread.
//
// Each entry carries the id of the connection it was made for. Once a connection thread has
// closed its socket, the system may hand the same value to the next accepted connection
// before the old thread has removed its entry; Insert then gives the entry to the new
// connection, and the old thread's Remove, which names its own id, leaves it alone.
class SocketMap {
 public:
  // Enters `socket` for a newly admitted connection and returns that connection's id.
  ConnectionId Insert(platform::SocketHandle socket);
  // Removes the entry of `socket` if it still belongs to connection `id`.
  void Remove(platform::SocketHandle socket, ConnectionId id);
  // The number of entries: the connections being served.
  std::size_t Size() const;
  // Takes the entry with the lowest socket value out of the table; nullopt when empty.
  std::optional<SocketMapEntry> TakeLowest();

 private:
  mutable Mutex mutex_;
  std::map<platform::SocketHandle, ConnectionId> entries_ GUARDED_BY(mutex_);
  ConnectionId next_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace tessaly::server
