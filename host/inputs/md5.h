// MD5 (RFC 1321) of a stream of bytes, taken in pieces; a digest can be read
// at any point without ending the stream. A FLAC file's STREAMINFO holds the
// MD5 of its samples, which the recorder keeps right as the file grows.
#pragma once
#include <cstddef>
#include <cstdint>

struct Md5 {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t bytes = 0;
  uint8_t block[64] = {};
};

void Md5Add(Md5* md5, const void* data, size_t size);
// The digest of everything added so far; md5 goes on as it was.
void Md5Digest(const Md5& md5, uint8_t digest[16]);
