#include "net/socket.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

datagram_seam_kind chosen_datagram_seam() {
  const char* asked = std::getenv("RALLOX_SEAM");
  if (asked == nullptr || *asked == '\0') {
#if defined(__linux__) && RALLOX_DEFAULT_SEAM_BATCHED
    return datagram_seam_batched;
#else
    return datagram_seam_sdl_net;
#endif
  }
  if (std::strcmp(asked, "sdl_net") == 0) return datagram_seam_sdl_net;
#ifdef __linux__
  if (std::strcmp(asked, "batched") == 0) return datagram_seam_batched;
#endif
  return datagram_seam_unknown;
}

const char* datagram_seam_name(datagram_seam_kind kind) {
  switch (kind) {
    case datagram_seam_sdl_net:
      return "sdl_net";
    case datagram_seam_batched:
      return "batched";
    default:
      return "unknown";
  }
}

void datagram_socket_init(datagram_socket* s, datagram_seam_kind kind, bool hold_sends) {
  s->kind = kind;
  s->udp = nullptr;
#ifdef __linux__
  batched_init(&s->batched, hold_sends);
#else
  (void)hold_sends;
#endif
}

bool open_datagram_socket(datagram_socket* s, uint16_t port) {
  switch (s->kind) {
    case datagram_seam_sdl_net:
      s->udp = SDLNet_UDP_Open(port);
      return s->udp != nullptr;
#ifdef __linux__
    case datagram_seam_batched:
      return batched_open(&s->batched, port);
#endif
    default: {
      const char* asked = std::getenv("RALLOX_SEAM");
      SDL_SetError("RALLOX_SEAM \"%s\" is neither sdl_net nor batched", asked ? asked : "");
      return false;
    }
  }
}

void close_datagram_socket(datagram_socket* s) {
  if (s->udp != nullptr) SDLNet_UDP_Close(s->udp);
  s->udp = nullptr;
#ifdef __linux__
  batched_close(&s->batched);
#endif
}

bool datagram_socket_open(const datagram_socket* s) {
#ifdef __linux__
  if (s->kind == datagram_seam_batched) return s->batched.fd >= 0;
#endif
  return s->udp != nullptr;
}

uint16_t datagram_socket_port(const datagram_socket* s) {
#ifdef __linux__
  if (s->kind == datagram_seam_batched) return batched_port(&s->batched);
#endif
  if (s->udp == nullptr) return 0;
  const IPaddress* local = SDLNet_UDP_GetPeerAddress(s->udp, -1);
  if (local == nullptr) return 0;
  IPaddress a = *local;
  return SDLNet_Read16(&a.port);
}

datagram_io datagram_socket_io(datagram_socket* s) {
#ifdef __linux__
  if (s->kind == datagram_seam_batched) return batched_datagram_io(&s->batched);
#endif
  return udp_datagram_io(&s->udp);
}
