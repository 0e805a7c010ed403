/*
 * Holds one map from socket value to connection id and peer, and locks its mutex for the whole of
 * each method. The id that Insert hands out is what Remove and MoveTo compare before they touch an
 * entry, so a call with an outdated id changes nothing.
 */
#include "server/connection/socket_map.h"

namespace tessaly::server {

ConnectionId SocketMap::Insert(platform::SocketHandle socket, platform::Ipv4Address peer) {
  platform::MutexLock lock(mutex_);
  ConnectionId id = next_id_++;
  entries_[socket] = {id, peer};
  return id;
}

void SocketMap::Remove(platform::SocketHandle socket, ConnectionId id) {
  platform::MutexLock lock(mutex_);
  auto it = entries_.find(socket);
  if (it != entries_.end() && it->second.id == id) entries_.erase(it);
}

std::size_t SocketMap::Size() const {
  platform::MutexLock lock(mutex_);
  return entries_.size();
}

std::size_t SocketMap::CountFrom(platform::Ipv4Address peer) const {
  platform::MutexLock lock(mutex_);
  std::size_t count = 0;
  for (const auto& [socket, entry] : entries_) count += entry.peer == peer ? 1 : 0;
  return count;
}

bool SocketMap::MoveTo(platform::SocketHandle socket, ConnectionId id, platform::Ipv4Address peer,
                       std::uint32_t limit) {
  platform::MutexLock lock(mutex_);
  auto own = entries_.find(socket);
  if (own == entries_.end() || own->second.id != id) return true;  // no entry to count
  std::size_t count = 0;
  // The connection's own entry is left out: with limit 2, one other entry from `peer` lets the
  // move through and two refuse it. Counting and storing under one lock keeps two connections from
  // both taking the last place.
  for (const auto& [other, entry] : entries_) count += other != socket && entry.peer == peer;
  if (limit != 0 && count >= limit) return false;
  own->second.peer = peer;
  return true;
}

void SocketMap::TakeEach(const std::function<void(platform::SocketHandle)>& visit) {
  platform::MutexLock lock(mutex_);
  while (!entries_.empty()) {
    auto lowest = entries_.begin();
    platform::SocketHandle socket = lowest->first;
    entries_.erase(lowest);
    visit(socket);
  }
}

}  // namespace tessaly::server
