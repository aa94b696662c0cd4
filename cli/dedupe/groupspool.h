// The groups read from the input, kept in an unnamed temporary file until the whole input
// has been read and checked: nothing is acted on before then, and no more than one group is
// held in memory.
#pragma once

#include <cstdio>

#include "cli/dedupe/groups.h"

namespace dedupe {

class GroupSpool {
 public:
  GroupSpool();  // ok() is false when no temporary file can be made
  ~GroupSpool();
  GroupSpool(const GroupSpool&) = delete;
  GroupSpool& operator=(const GroupSpool&) = delete;

  bool ok() const { return file_ != nullptr && !failed_; }
  void add(const Group& group);  // ok() turns false when it cannot be written
  bool rewind();                 // to the first group, for reading
  bool next(Group& group);       // the next group; false at the end or when it cannot be read

 private:
  std::FILE* file_;
  bool failed_ = false;
};

}  // namespace dedupe
