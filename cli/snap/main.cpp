// zorvak-snap: snapshots of the drives and what changed between two of them. The program's
// logic lives in the snapshot engine (snapshot/snapcli.h).
#include "snapshot/snapcli.h"

int main(int argc, char** argv) { return snapcli::run(argc, argv); }
