// Opening a file for reading and taking its facts from the same descriptor: one open, one
// fstat, the reads, one close per file, for stages that read many files in a row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os2/dos/digestcache.h"
#include "os2/dos/dos.h"
#include "os2/dos/identity.h"

namespace os2 {

struct FileMark;

// Which dates a query converts. Converting a date takes the C library's process-wide time
// zone lock, so many threads querying at once queue on it. A stage that queries on many
// threads asks for no dates, keeps the last write's second (FileMark::writeSeconds) and turns
// it into a date and time afterwards on one thread with DosSplitLastWrite.
enum class InfoDates { all, none };

// The last-write date and time every query gives for a file whose last write is `seconds`
// (seconds since the epoch, as FileMark::writeSeconds holds it).
void DosSplitLastWrite(long long seconds, FDATE& date, FTIME& time);

// Gives the calling thread a descriptor table of its own, holding nothing but the standard
// input, output and error, for a thread of a pool that opens and closes many files at once
// with the others: the threads of a process take one lock for every open and close of any of
// them, and many threads at once queue on it longer than their opens take. From then on the
// files the thread opens are its own, and the files the others open are not its: so only a
// thread that holds no file when it asks and shares none of the files it opens later (the
// drive directories, the read handles of this header) may ask. True when its table is its
// own, also when it already was; false when it shares the process's table still (the
// system cannot, or a thread sanitizer, which takes one descriptor number for one file, is
// watching).
bool DosOwnFileTable();

// Keeps open the directory of every drive opened through it, so that a run of opens resolves
// each drive's directory once. For one thread and one batch of files: a drive table changed
// meanwhile is not seen by it.
class DriveDirectories {
 public:
  DriveDirectories() = default;
  ~DriveDirectories();
  DriveDirectories(const DriveDirectories&) = delete;
  DriveDirectories& operator=(const DriveDirectories&) = delete;
  // The descriptor of a drive's native directory, opened on first use; -1 when it cannot be.
  int directory(std::string_view nativeDirectory);
  // Whether a file of device `device` opened beneath that drive's directory may lie on a
  // pseudo file system (/proc and its kin): only where the device is not the directory's own,
  // which only a mount can bring about, or where the directory itself lies on one.
  bool mayBePseudo(std::string_view nativeDirectory, unsigned long long device);
  // The directory `relative` (components joined by '/', empty for the drive's own) below the
  // drive's directory, reached through no symbolic link and never leaving the drive, as a
  // descriptor for looking names up in; the last one asked stays open for the next file of
  // the same directory. -1 when it cannot be reached.
  int parentDirectory(std::string_view nativeDirectory, std::string_view relative);
  // The same for a run of files of one directory: -1 (and nothing opened) for the first file
  // of a directory asked after another's; the directory is opened for the second in a row.
  int repeatedParentDirectory(std::string_view nativeDirectory, std::string_view relative);

 private:
  struct Drive {
    std::string nativeDirectory;
    int fd = -1;
    unsigned long long device = 0;
    bool pseudo = true;  // until its directory is known to lie on a file system of files
  };
  const Drive* drive(std::string_view nativeDirectory);
  std::vector<Drive> open_;
  std::string parentKey_;  // the drive's directory and `relative` of parentFd_
  std::string lastAsked_;  // the key last asked of repeatedParentDirectory and not opened
  int parentFd_ = -1;
};

// A file opened by DosOpenReadInfo; closed when it goes.
class ReadHandle {
 public:
  ReadHandle() = default;
  ~ReadHandle() { close(); }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  bool isopen() const { return fd_ >= 0; }
  // Up to `room` bytes; 0 at the end of the file, -1 on a read error.
  long read(void* into, std::size_t room);
  void close();
  // Whether the open file is no longer as it was opened (its size, last write or last change
  // differ), or can no longer tell: after the reads, whether it changed while it was read.
  bool changedSinceOpen() const;
  // What the system told of the open file, and when it was opened (nanoseconds since the
  // epoch), for the digest cache.
  const DigestKey& digestKey() const { return digestKey_; }
  long long openedNanoseconds() const { return openedNanoseconds_; }

 private:
  friend APIRET DosOpenReadInfo(PCSZ, DriveDirectories&, ReadHandle&, FILESTATUS3L&, FileMark*,
                                InfoDates);
  int fd_ = -1;
  DigestKey digestKey_;
  long long openedNanoseconds_ = 0;
};

// What tells a file's state apart cheaply: two equal marks give equal DosQueryPathInfo
// answers for its size, attributes and last write (the date and time keep whole seconds).
struct FileMark {
  LONGLONG size = -1;
  long long writeSeconds = 0;
  bool writable = false;  // no read-only attribute
  bool operator==(const FileMark&) const = default;
};

// Opens `path` for reading when it names a regular file of its drive reached through no
// symbolic link, and fills `info` as DosQueryPathInfo(FIL_STANDARDL) would, from the open
// descriptor. NO_ERROR when opened; otherwise `file` stays closed and the caller learns why
// through the ordinary calls (DosQueryPathInfo, crt::fopen), which this one never contradicts
// where it succeeds.
// `mark`, when given, receives the mark of the open file. With InfoDates::none the six date
// and time fields of `info` are left 0.
APIRET DosOpenReadInfo(PCSZ path, DriveDirectories& drives, ReadHandle& file, FILESTATUS3L& info,
                       FileMark* mark = nullptr, InfoDates dates = InfoDates::all);

// The mark of the regular file `path` names, by the same lookup as DosQueryPathInfo but with
// no date conversion; ERROR_FILE_NOT_FOUND for anything but a regular file. `identity`, when
// given, receives its device and inode as DosQueryFileIdentity gives them.
APIRET DosQueryPathMark(PCSZ path, FileMark& mark, FileIdentity* identity = nullptr);

// The same, the name looked up in its directory as reached through `drives` (beneath its
// drive, no link followed); what is not a regular file there is asked of the path as above.
APIRET DosQueryPathMark(PCSZ path, DriveDirectories& drives, FileMark& mark,
                        FileIdentity* identity = nullptr);

// What DosQueryPathInfo(FIL_STANDARDL) gives for the regular file `path` names, from the same
// lookup, with the file's mark and the key the digest cache knows it by: one query and no
// open, for a file whose digest the cache may already hold. ERROR_FILE_NOT_FOUND for anything
// but a regular file, ERROR_ACCESS_DENIED for one the user may not read. With InfoDates::none the date and time fields of `info` are left 0.
// The name is looked up in its directory as reached through `drives`, the way a stream open
// reaches it, so a path through a symbolic link gives no key.
APIRET DosQueryPathDigestKey(PCSZ path, DriveDirectories& drives, FILESTATUS3L& info,
                             FileMark& mark, DigestKey& key, InfoDates dates = InfoDates::all);

// DosQueryPathInfo(FIL_STANDARDL) and, from the same lookup, the identity DosQueryFileIdentity
// gives when the path names a regular file (`identified` false otherwise): one query where a
// stage needs both. With InfoDates::none the date and time fields of `info` are left 0 and
// `writeSeconds` (when given) receives the last write's second for DosSplitLastWrite.
APIRET DosQueryPathInfoIdentity(PCSZ path, FILESTATUS3L& info, FileIdentity& identity,
                                bool& identified, InfoDates dates = InfoDates::all,
                                long long* writeSeconds = nullptr);
// The same, a regular file looked up in its directory as reached through `drives`; anything
// else is asked of the path as above.
APIRET DosQueryPathInfoIdentity(PCSZ path, DriveDirectories& drives, FILESTATUS3L& info,
                                FileIdentity& identity, bool& identified,
                                InfoDates dates = InfoDates::all,
                                long long* writeSeconds = nullptr);

}  // namespace os2
