#include <arpa/inet.h>

#include <algorithm>

#include "listserver/listserver.h"

std::string address_key(const std::string& address) {
  in6_addr a6;
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &a6) != 1) {
    return address;
  }
  std::fill(a6.s6_addr + 8, a6.s6_addr + 16, 0);
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &a6, text, sizeof text)) return address;
  return std::string(text) + "/64";
}

list_plan plan_announcement(const server_list& l, const std::string& address,
                            const announcement& a) {
  list_plan plan;
  if (l.entries.count({address, a.port})) {
    plan.outcome = list_outcome::updated;
    return plan;
  }
  const std::string key = address_key(address);
  const auto held = l.held.find(key);
  const int mine = held == l.held.end() ? 0 : held->second;
  if (mine >= l.per_address) {
    plan.outcome = list_outcome::address_full;
    return plan;
  }
  if (l.entries.size() < l.capacity) {
    plan.outcome = list_outcome::added;
    return plan;
  }
  // Full: the address holding the most (the lowest key on a tie) gives way
  // when it would still hold more than this one afterwards.
  const std::string* most = nullptr;
  int most_held = 0;
  for (const auto& h : l.held) {
    if (h.second > most_held || (h.second == most_held && most && h.first < *most)) {
      most = &h.first;
      most_held = h.second;
    }
  }
  if (!most || mine + 1 >= most_held) {
    plan.outcome = list_outcome::full;
    return plan;
  }
  const entry* oldest = nullptr;
  for (const auto& e : l.entries) {
    if (address_key(e.second.address) != *most) continue;
    if (!oldest || e.second.last_seen_ms < oldest->last_seen_ms) oldest = &e.second;
  }
  plan.outcome = list_outcome::evicted;
  plan.evict = {oldest->address, oldest->port};
  return plan;
}

void insert_entry(server_list* l, const entry& e) {
  if (l->entries.emplace(std::make_pair(e.address, e.port), e).second) {
    ++l->held[address_key(e.address)];
  }
}

void remove_entry(server_list* l, const std::pair<std::string, uint16_t>& key) {
  if (l->entries.erase(key) == 0) return;
  auto h = l->held.find(address_key(key.first));
  if (h != l->held.end() && --h->second <= 0) l->held.erase(h);
}

entry apply_announcement(server_list* l, const list_plan& plan, const std::string& address,
                         const announcement& a, int64_t now_ms) {
  if (plan.outcome == list_outcome::evicted) remove_entry(l, plan.evict);
  const auto known = l->entries.find({address, a.port});
  if (known != l->entries.end()) {
    entry& e = known->second;
    e.name = a.name;
    e.version = a.version;
    e.players = a.players;
    e.most_players = std::max(e.most_players, a.players);
    e.last_seen_ms = now_ms;
    return e;
  }
  entry e;
  e.address = address;
  e.port = a.port;
  e.name = a.name;
  e.version = a.version;
  e.players = a.players;
  e.most_players = a.players;
  e.first_seen_ms = now_ms;
  e.last_seen_ms = now_ms;
  insert_entry(l, e);
  return e;
}

std::vector<entry> expire_list(server_list* l, int64_t before_ms) {
  std::vector<entry> gone;
  for (const auto& e : l->entries) {
    if (e.second.last_seen_ms < before_ms) gone.push_back(e.second);
  }
  for (const entry& e : gone) remove_entry(l, {e.address, e.port});
  return gone;
}

std::vector<entry> sorted_entries(const server_list& l) {
  std::vector<entry> out;
  out.reserve(l.entries.size());
  for (const auto& e : l.entries) out.push_back(e.second);
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) {
    if (a.players != b.players) return a.players > b.players;
    if (a.first_seen_ms != b.first_seen_ms) return a.first_seen_ms < b.first_seen_ms;
    if (a.address != b.address) return a.address < b.address;
    return a.port < b.port;
  });
  return out;
}
