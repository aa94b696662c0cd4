// zorvak-snap: snapshots of the drives and what changed between two of them. The program's
// logic lives beside it (cli/snap/snapcli.h), over the snapshot engine.
#include "cli/snap/snapcli.h"

int main(int argc, char** argv) { return snapcli::run(argc, argv); }
