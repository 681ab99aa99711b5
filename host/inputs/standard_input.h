// wav:- : a recording that comes on standard input.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

// Standard input taken for a run's recording. While it is held, descriptor
// 0 reads /dev/null, so that nothing else in the program (the line
// display's keys, a command it runs) takes the recording's bytes; it is
// given back when the hold ends. From a pipe or a socket, libsndfile reads
// a socket of the hold's own that a thread fills: when the run is asked to
// end, that thread closes it, so a writer that stalls never holds the
// counter's thread in a read.
class StandardInputHold {
 public:
  // Null with *error where standard input cannot carry a recording: closed,
  // or a terminal.
  static std::unique_ptr<StandardInputHold> Take(std::string* error);
  ~StandardInputHold();
  StandardInputHold(const StandardInputHold&) = delete;
  StandardInputHold& operator=(const StandardInputHold&) = delete;

  // The descriptor for libsndfile, which closes it; once.
  int ReadFd();
  // The relay ends (the input is dropped): a read of the descriptor, on
  // whatever thread, then finds the end of the stream.
  void Stop();
  // A stream, not a file: its writer cannot know its length beforehand.
  bool Piped() const { return piped_; }

 private:
  StandardInputHold() = default;
  void Relay();
  bool Pass(const char* bytes, size_t count);
  bool Stopping() const;

  int saved_ = -1;      // the standard input the program was given
  int read_fd_ = -1;    // for libsndfile
  int write_fd_ = -1;   // the relay's end of the socket
  bool piped_ = false;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};
