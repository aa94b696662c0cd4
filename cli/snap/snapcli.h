// zorvak-snap: the snapshot engine on a terminal. capture runs the capture job's steps with the
// current directory as the work and start-up directory and keeps the archive in SNAPS below
// it; list shows the archives there; compare unpacks two of them, runs the comparison and
// prints what the later capture added, removed and changed.
#pragma once

namespace snapcli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a capture that could not be kept, a missing or damaged archive,
                                // a work file that could not be written
constexpr int kExitUsage = 2;

// The whole program; the exit code.
int run(int argc, char** argv);

}  // namespace snapcli
