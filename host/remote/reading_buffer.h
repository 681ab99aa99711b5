// The readings the server keeps for DATA:REM?, R? and DATA:LAST?: a ring of
// fixed size made at the start; a reading that finds it full pushes the
// oldest out.
#pragma once
#include <cstddef>
#include <vector>

struct ReadingBuffer {
  std::vector<double> ring;
  size_t oldest = 0;
  size_t count = 0;
};

void ReadingBufferStart(ReadingBuffer* buffer, size_t capacity);
void ReadingBufferClear(ReadingBuffer* buffer);
// False when the oldest reading had to go to make room.
bool ReadingBufferPush(ReadingBuffer* buffer, double hz);
// The oldest n readings (n at most the count), taken out.
std::vector<double> ReadingBufferTake(ReadingBuffer* buffer, size_t n);
// The newest reading; the buffer must not be empty.
double ReadingBufferNewest(const ReadingBuffer& buffer);
