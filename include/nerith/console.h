// Where an operation's console output goes: the opening report, progress,
// the dots of a comparison, the questions and the notices of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nerith {

// Where an operation's console output goes. The nerith command binds it to
// its terminal; a library user passes quiet() or a console of its own.
class console {
 public:
  virtual ~console() = default;
  // Bytes meant for standard output: messages, the opening report, dots.
  virtual void write(std::string_view bytes) = 0;
  // The progress of a pass over a text: pos bytes read of size (size < 0:
  // not known). last marks the final drawing of the pass.
  virtual void progress(int64_t pos, int64_t size, bool last) = 0;
  // The progress after each of n pieces of a text read one after the other,
  // which end at ends[0] < ... < ends[n - 1]: the same as progress(ends[i],
  // size, false) for each in turn (the default), which a console may draw
  // in one go.
  virtual void progresslines(const int64_t* ends, size_t n, int64_t size);
  // A yes/no question answered by one key; true for yes.
  virtual bool confirm(std::string_view prompt) = 0;
  // A line about the run rather than output of it, such as that it waits
  // for another run to release a fuzzybase's lock. The default writes it,
  // with its line end, to standard error (standard output flushed first, so
  // the two streams keep their order), as the nerith command shows it.
  virtual void notice(std::string_view line);
};

// A console that shows nothing, not even a notice, and answers no. Shared,
// stateless.
console& quiet();

}  // namespace nerith
