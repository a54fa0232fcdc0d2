// Request and reply frames, their checksum, and the last-error text.
#pragma once

namespace m7401 {

// Frames and writes a request of n payload bytes (1..11). Returns 0, -99
// (payload too long) or -3 (the write failed).
int sendpacket(int port, const unsigned char* payload, int n);

// Reads a reply with m payload bytes (0..8) into payload. Returns 0, -99,
// -4 (nothing arrived within a read time-out) or -7 (wrong checksum).
int recpacket(int port, unsigned char* payload, int m);

// Replaces the last-error text (printf rules, 255 characters at most).
void seterrortext(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace m7401
