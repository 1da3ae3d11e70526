// Internal operations of the job shared by its files.
#pragma once

#include "vorn/compressor/job.h"

// Holds the output file for one group of writes (the frame's audio and planes, a header
// rewrite, a flush); VornMakeFlush may come from another thread.
class WriterSection {
 public:
  explicit WriterSection(VornMakeJobPrivate* job);
  ~WriterSection();
  WriterSection(const WriterSection&) = delete;
  WriterSection& operator=(const WriterSection&) = delete;

 private:
  VornMakeJobPrivate* job_;
};

// Rewrites header, track tables and index; 0 when the file wasn't free within 250 ms.
int RewriteHeaderAndIndex(VornMakeJobPrivate* job);
void EmitFrames(VornMakeJobPrivate* job, bool last);

// Largest file offset a frame may reach (index entries are 32-bit with a key bit); tests lower it.
extern uint64_t g_largest_offset;
