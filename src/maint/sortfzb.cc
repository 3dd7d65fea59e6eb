// The bucket sort. For each bucket with an unsorted tail the quicksort's
// order is worked out on items that stand for the records (sortorder), a
// sorted copy is written beside the bucket, and the copy is renamed over the
// bucket: a run cut short at any point leaves the bucket either as it was or
// fully sorted. The callbacks below are the quicksort's over a mapped bucket,
// the routine the order is held against.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "maint/maint.h"
#include "maint/qsort.h"
#include "maint/sortorder.h"
#include "maint/tempbucket.h"
#include "platform/threadstart.h"
#include "store/errors.h"
#include "store/fuzzybase.h"
#include "store/say.h"
#include "store/wordbytes.h"

namespace nerith {

namespace {

sortjob& of(void* item) { return *static_cast<sortjob*>(item); }

const uint8_t nothing[entrysize] = {};

// The callbacks work on the mapping itself, so a comparison costs memory
// reads only; a slot outside the bucket reads as the empty word.
const uint8_t* wordat(const sortjob& job, int32_t i) {
  const uint8_t* p = slotbytes(*job.f, i, job.count);
  return p ? p : nothing;
}

}  // namespace

void* getfzb(void* item, int32_t i) {
  // The quicksort releases its pivot copies with std::free.
  auto* e = static_cast<entry*>(std::malloc(sizeof(entry)));
  if (!e) sortoutofmemory();
  eread(*of(item).f, i, *e);
  return e;
}

int16_t cmpfzb(void* item, int32_t i, int32_t j) {
  const sortjob& job = of(item);
  return static_cast<int16_t>(cmpwords(wordat(job, i), wordat(job, j)));
}

int16_t cmpptrfzb(void* item, int32_t i, const void* e) {
  return static_cast<int16_t>(
      cmpwords(wordat(of(item), i), reinterpret_cast<const uint8_t*>(static_cast<const entry*>(e)->word)));
}

void swapfzb(void* item, int32_t i, int32_t j) {
  sortjob& job = of(item);
  eswap(*job.f, i, j, job.maxrecs, job.allclean);
}

namespace {

// What a console is told, kept to be told later.
struct heldconsole final : console {
  std::string said;
  void write(std::string_view bytes) override { said.append(bytes); }
  void progress(int64_t, int64_t, bool) override {}
  bool confirm(std::string_view) override { return false; }
};

// The last step of a bucket, putting its sorted copy on disk and giving it
// the bucket's name, is held until the next bucket is open and then taken on
// this thread while a helper works out the next bucket's order, which only
// reads memory. So every call that changes a file is made on this thread in
// one fixed order, whatever the timing: a fault armed at the k-th call always
// meets the same call. Whatever that step meets is reported before anything
// is said of the next bucket, so the console tells what a run one bucket
// after the other tells.
//
// The bucket file a copy replaces is held open by a second descriptor of
// its own until a thread of its own lets go of it: the last close of a file
// whose name is gone frees its blocks, which for a bucket of megabytes takes
// as long as writing part of it, and would otherwise be done by the rename
// on this thread. It is done while the next bucket's order is worked out,
// and over before the next copy takes room on the disk. The descriptor only
// keeps the old file alive; nothing is read or written through it, so it is
// not one of the base's calls.
struct oldfile {
  int fd = -1;
  oldfile() = default;
  oldfile(const oldfile&) = delete;
  oldfile& operator=(const oldfile&) = delete;
  ~oldfile() { let(); }
  void hold(const mapfile& f) {
    let();
    fd = fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
  }
  void let() {
    if (fd >= 0) (void)::close(fd);
    fd = -1;
  }
};

struct letgo {
  std::thread t;
  letgo() = default;
  letgo(const letgo&) = delete;
  letgo& operator=(const letgo&) = delete;
  ~letgo() { wait(); }
  void wait() {
    if (t.joinable()) t.join();
  }
  // Lets go of the old file on a thread of its own, or here when none is to be had.
  void let(oldfile& old) {
    wait();
    const int fd = old.fd;
    old.fd = -1;
    if (fd < 0) return;
    try {
      t = startthread([fd] { (void)::close(fd); });
    } catch (...) {
      (void)::close(fd);
    }
  }
};

struct replacement {
  std::unique_ptr<tempbucket> tmp;
  std::string fname;
  oldfile old;  // the bucket file the copy replaces
  letgo* gone = nullptr;

  // Takes the step held, if one is; its failure is thrown here.
  void finish() {
    if (!tmp) return;
    std::unique_ptr<tempbucket> t = std::move(tmp);
    tempreplace(*t, fname);
    if (gone) gone->let(old);
    old.let();
  }
};

void sortbucket(const std::string& s, int i, console& out, fileio& io, replacement& last) {
  const std::string fname = bucketname(s, i);
  mapfile fzb;
  openbucket(fzb, io, fname);
  // Every record is read, in order.
  mprefetch(fzb);
  int32_t rs, ru;
  readheader(fzb, rs, ru);
  const int32_t numrecinfile = rs + ru;
  const int32_t unsorted = ru;
  if (numrecinfile == 0 || ru == 0) {
    last.finish();
    say(out, numrecinfile == 0 ? "Skipping %s because it is empty.\n" : "Skipping %s because it is sorted.\n",
        fname.c_str());
    bucketdone(fzb);
    return;
  }
  // The order is worked out on items that stand for the records, then the
  // copy is written once, front to back: the header, the records in their
  // new order (cleaned as an exchange cleans them where an exchange wrote
  // the slot), and the bytes past the counted records as they were, so the
  // result is what sorting the bucket itself would have made.
  heldconsole held;
  sortstate st;
  st.out = &held;
  sortorder order;
  std::exception_ptr failed;
  {
    std::thread helper;
    auto work = [&] {
      try {
        order = sortrecords(fzb.base + bucketheader, numrecinfile, st);
      } catch (...) {
        failed = std::current_exception();
      }
    };
    // Where the system gives no thread, the order is worked out before the
    // last copy is put in place instead of beside it.
    if (last.tmp) {
      try {
        helper = std::thread(work);
      } catch (const std::system_error&) {
      }
    }
    if (!helper.joinable()) work();
    try {
      last.finish();
    } catch (...) {
      if (helper.joinable()) helper.join();
      throw;
    }
    if (helper.joinable()) helper.join();
  }
  if (failed) std::rethrow_exception(failed);
  say(out, "Sorting: %s which has %d unsorted records out of %d records.\n", fname.c_str(), unsorted, numrecinfile);
  if (!held.said.empty()) out.write(held.said);
  // The blocks of the bucket replaced last are free again before the copy
  // takes its room: a disk with room for one copy at a time still has it.
  if (last.gone) last.gone->wait();
  auto tmp = std::make_unique<tempbucket>();
  tempcreate(*tmp, tempname(s), fzb);
  if (!mgrow(tmp->f, fzb.length)) writefailed(tmp->f.path);
  esorted(tmp->f, fzb, order.from.data(), order.moved.data(), numrecinfile);
  last.old.hold(fzb);
  bucketdone(fzb);
  last.tmp = std::move(tmp);
  last.fname = fname;
}

}  // namespace

void sortfzb(const std::string& s, console& out, fileio& io) {
  // A damaged file anywhere stops the run before the first bucket is
  // rewritten.
  checkfiles(s, io);
  letgo gone;
  replacement last;
  last.gone = &gone;
  for (int i = 0; i < nbuckets; ++i) {
    try {
      sortbucket(s, i, out, io, last);
    } catch (...) {
      // The bucket before failed first, if it failed.
      last.finish();
      throw;
    }
  }
  last.finish();
}

}  // namespace nerith
