// The packet protocol: request frame = length, payload, additive checksum;
// reply frame = leading byte, status byte, payload, checksum. The host knows
// each reply's length from the command it sent.
#include "protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "m7401.h"
#include "port.h"

namespace m7401 {
namespace {

constexpr int kMaxRequestPayload = 11;
constexpr int kMaxReplyPayload = 8;
constexpr unsigned kErrorTextSize = 256;

// One last-error text per thread: a thread that drives one port reads the
// message of its own failed exchange, never one that another thread's port
// recorded meanwhile.
thread_local char LastErrorText[kErrorTextSize];

}  // namespace

int sendpacket(int port, const unsigned char* payload, int n) {
  if (n > kMaxRequestPayload) return M7401_ERR_INTERNAL;
  unsigned char frame[kMaxRequestPayload + 2];
  unsigned char sum = static_cast<unsigned char>(n + 2);
  frame[0] = sum;
  for (int i = 0; i < n; ++i) {
    frame[1 + i] = payload[i];
    sum = static_cast<unsigned char>(sum + payload[i]);
  }
  frame[n + 1] = sum;
  // Bytes of an earlier reply that came late must not be taken as the start
  // of this request's reply: start every exchange with an empty receiver.
  portpurge(port);
  return portwrite(port, frame, n + 2) == 0 ? 0 : M7401_ERR_WRITE;
}

int recpacket(int port, unsigned char* payload, int m) {
  if (m > kMaxReplyPayload) return M7401_ERR_INTERNAL;
  unsigned char frame[kMaxReplyPayload + 3];
  const unsigned want = unsigned(m) + 3;
  unsigned have = 0;
  // The reply may come in any number of pieces, as long as no single read
  // time-out passes without a byte.
  while (have < want) {
    unsigned count = want - have;
    if (portread(port, frame + have, &count) != 0 || count == 0) return M7401_ERR_READ;
    have += count;
  }
  portpurge(port);
  unsigned char sum = 0;
  for (int i = 0; i < m + 2; ++i) sum = static_cast<unsigned char>(sum + frame[i]);
  if (m > 0) std::memcpy(payload, frame + 2, unsigned(m));
  if (frame[m + 2] != sum) return M7401_ERR_CHECKSUM;
  port_entry(port)->last_status = frame[1];
  return 0;
}

void seterrortext(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(LastErrorText, sizeof LastErrorText, format, args);
  va_end(args);
}

}  // namespace m7401

extern "C" int M7401_GetErrorString(char* buffer, unsigned count) {
  using m7401::LastErrorText;
  const unsigned limit = count < m7401::kErrorTextSize ? count : m7401::kErrorTextSize;
  const unsigned length = unsigned(std::strlen(LastErrorText));
  // Bounded copy: zero-filled when the text is shorter than the limit, no
  // terminator when it is as long or longer.
  if (buffer && limit > 0) std::strncpy(buffer, LastErrorText, limit);
  LastErrorText[0] = '\0';
  return int(length < count ? length : count);
}
