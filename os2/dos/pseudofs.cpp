// Pseudo file systems: the kernel's views of processes, devices, control groups and the like,
// told by the file system type. Their files report a size of 0 and yield data without end (or
// change as they are read), so no search lists them and no drive lies on one.
#include "os2/dos/layer.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>

namespace os2::layer {
namespace {

struct PseudoType {
  unsigned long magic;
  const char* name;
};

// Types the kernel headers name, and those it does not (their values are the kernel's own).
constexpr PseudoType kPseudoTypes[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {PSTOREFS_MAGIC, "pstore"},
    {BPF_FS_MAGIC, "bpf"},
    {0x62656570, "configfs"},
    {0x65735543, "fusectl"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {0x19800202, "mqueue"},
    {HUGETLBFS_MAGIC, "hugetlbfs"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {AUTOFS_SUPER_MAGIC, "autofs"},
    {0x67596969, "rpc_pipefs"},
    {NSFS_MAGIC, "nsfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
};

const char* pseudoName(const struct statfs& info) {
  const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
  for (const PseudoType& pseudo : kPseudoTypes)
    if (pseudo.magic == type) return pseudo.name;
  return nullptr;
}

}  // namespace

const char* pseudoFileSystemOf(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return nullptr;
  return pseudoName(info);
}

const char* pseudoFileSystemAt(const std::string& native) {
  struct statfs info {};
  if (::statfs(native.c_str(), &info) != 0) return nullptr;
  return pseudoName(info);
}

}  // namespace os2::layer
