#include "net/datagram.h"

#include <SDL.h>

#include <cstdio>

namespace {

int udp_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                IPaddress* sender) {
  UDPsocket socket = *static_cast<UDPsocket*>(context);
  if (socket == nullptr) return 0;
  UDPpacket in{};
  in.channel = -1;
  in.data = buffer;
  // SDL_net keeps sizes in an int, so a larger capacity is capped.
  in.maxlen = capacity > 0x7fffffff ? 0x7fffffff : static_cast<int>(capacity);
  const int got = SDLNet_UDP_Recv(socket, &in);
  if (got != 1) return got < 0 ? -1 : 0;
  size_t n = in.len < 0 ? 0 : static_cast<size_t>(in.len);
  if (n > capacity) n = capacity;
  *length = n;
  *sender = in.address;
  return 1;
}

bool udp_send(void* context, const uint8_t* data, size_t length, const IPaddress& to) {
  UDPsocket socket = *static_cast<UDPsocket*>(context);
  if (socket == nullptr || length > 0x7fffffff) return false;
  UDPpacket out{};
  out.channel = -1;
  out.data = const_cast<uint8_t*>(data);
  out.len = static_cast<int>(length);
  out.maxlen = static_cast<int>(length);
  out.address = to;
  // Channel -1 sends to the packet's own address; the result counts destinations reached, so zero
  // means failure.
  return SDLNet_UDP_Send(socket, -1, &out) > 0;
}

stream_result failed(stream_result result, char* error, size_t error_size) {
  if (error_size > 0) std::snprintf(error, error_size, "%s", SDLNet_GetError());
  return result;
}

}  // namespace

stream_result sdl_net_send_request(void*, const char* host, uint16_t port, const char* data,
                                   size_t length, char* error, size_t error_size) {
  IPaddress address;
  if (SDLNet_ResolveHost(&address, host, port) < 0)
    return failed(stream_unresolved, error, error_size);
  TCPsocket sock = SDLNet_TCP_Open(&address);
  if (!sock) return failed(stream_refused, error, error_size);
  const int size = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
  const bool whole =
      SDLNet_TCP_Send(sock, data, size) >= size && static_cast<size_t>(size) == length;
  const stream_result result = whole ? stream_sent : failed(stream_short, error, error_size);
  SDLNet_TCP_Close(sock);
  return result;
}

datagram_io udp_datagram_io(UDPsocket* socket) {
  return datagram_io{udp_receive, udp_send, sdl_net_send_request, socket};
}
