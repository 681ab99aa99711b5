#include "host/remote/reading_buffer.h"

void ReadingBufferStart(ReadingBuffer* buffer, size_t capacity) {
  buffer->ring.assign(capacity, 0.0);
  ReadingBufferClear(buffer);
}

void ReadingBufferClear(ReadingBuffer* buffer) {
  buffer->oldest = 0;
  buffer->count = 0;
}

bool ReadingBufferPush(ReadingBuffer* buffer, double hz) {
  const size_t capacity = buffer->ring.size();
  if (capacity == 0) return false;
  const bool room = buffer->count < capacity;
  buffer->ring[(buffer->oldest + buffer->count) % capacity] = hz;
  if (room) {
    ++buffer->count;
  } else {
    buffer->oldest = (buffer->oldest + 1) % capacity;
  }
  return room;
}

std::vector<double> ReadingBufferTake(ReadingBuffer* buffer, size_t n) {
  std::vector<double> out;
  if (n > buffer->count) n = buffer->count;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(buffer->ring[(buffer->oldest + i) % buffer->ring.size()]);
  buffer->oldest = buffer->ring.empty() ? 0 : (buffer->oldest + n) % buffer->ring.size();
  buffer->count -= n;
  return out;
}

double ReadingBufferNewest(const ReadingBuffer& buffer) {
  return buffer.ring[(buffer.oldest + buffer.count - 1) % buffer.ring.size()];
}
