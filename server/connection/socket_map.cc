#include "server/connection/socket_map.h"

namespace tessaly::server {

ConnectionId SocketMap::Insert(platform::SocketHandle socket) {
  MutexLock lock(mutex_);
  ConnectionId id = next_id_++;
  entries_[socket] = id;
  return id;
}

void SocketMap::Remove(platform::SocketHandle socket, ConnectionId id) {
  MutexLock lock(mutex_);
  auto it = entries_.find(socket);
  if (it != entries_.end() && it->second == id) entries_.erase(it);
}

std::size_t SocketMap::Size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

std::optional<SocketMapEntry> SocketMap::TakeLowest() {
  MutexLock lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  auto first = entries_.begin();
  SocketMapEntry entry{first->first, first->second};
  entries_.erase(first);
  return entry;
}

}  // namespace tessaly::server
