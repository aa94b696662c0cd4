// zorvak-post: sends a command to the main window of the Zorvak that this user runs, as a
// menu choice would. The date listing (command 308) has no menu item; this is how it starts.
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/ipc/channel.h"
#include "resources/ids.h"

namespace {

constexpr int kExitDelivered = 0;
// Also printed in the usage text, so a change of these numbers has to be made there too.
constexpr int kExitNoRunning = 1;
constexpr int kExitUsage = 2;
// Covers two outcomes of postcommand(), refused and failed; only the message on standard error
// tells them apart.
constexpr int kExitRefused = 3;

void usage(std::FILE* out) {
  std::fputs(
      "Usage: zorvak-post COMMAND-ID\n"
      "\n"
      "Sends the command COMMAND-ID to the main window of the Zorvak that you are running,\n"
      "exactly as if it had been chosen there. COMMAND-ID is one of the commands below;\n"
      "any other number is refused before Zorvak is asked.\n"
      "\n"
      "Commands of the main window:\n"
      "  308  list every file of the selected drives sorted by last-write date and time\n"
      "  600  search for duplicates by name\n"
      "  900  search for duplicates by content\n"
      "  706  open the Options dialog\n"
      "  651  show the help contents\n"
      "  700  quit Zorvak\n"
      "\n"
      "Only a Zorvak of your own user account is reached: its channel is the socket\n"
      "command.sock in $XDG_RUNTIME_DIR/zorvak (or $XDG_STATE_HOME/zorvak, by default\n"
      "~/.local/state/zorvak, when XDG_RUNTIME_DIR is not set), a directory only you can\n"
      "enter, and Zorvak checks who is calling.\n"
      "\n"
      "Exit status: 0 the command was delivered; 1 no Zorvak of yours is running;\n"
      "2 wrong arguments; 3 the command was refused or could not be sent.\n",
      out);
}

// The commands the main window acts on; any other id would be delivered and do nothing.
constexpr USHORT kMainCommands[] = {CMD_DATEDLIST, CMD_DUPSBYNAME, CMD_HELP,
                                    CMD_EXIT,      CMD_OPTIONS,    CMD_DUPSBYCONTENT};

// Turns the text into a number by hand, so signs, spaces and trailing letters are refused, then
// looks it up among the known commands. *id is written only on success. Leading zeros pass:
// "00308" gives 308.
bool parseid(const char* text, unsigned* id) {
  // Five digits reach 99999 at most, so the sum below cannot overflow.
  if (*text == '\0' || std::strlen(text) > 5) return false;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  // The ids are also written out in the usage text and in main()'s error message; a command added
  // to the table needs adding in both.
  for (USHORT command : kMainCommands)
    if (value == command) {
      *id = value;
      return true;
    }
  return false;
}

}  // namespace

// Checks the arguments completely before the channel is touched, so a wrong id costs no connection
// and gives exit 2 even when nothing is running.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    // Help asked for is a success and goes to standard output; after a mistake the same text goes
    // to standard error with exit 2.
    return kExitDelivered;
  }
  unsigned id = 0;
  if (argc != 2 || !parseid(argv[1], &id)) {
    std::fprintf(stderr, "zorvak-post: %s\n",
                 argc != 2 ? "expected exactly one COMMAND-ID"
                           : "COMMAND-ID must be one of 308, 600, 651, 700, 706, 900");
    usage(stderr);
    return kExitUsage;
  }
  const std::string socket = os2::ipc::channelsocket(os2::ipc::channeldirectory());
  os2::ipc::ChannelError error;
  // Each status returns from its own case except failed, which breaks out to the shared ending
  // below.
  switch (os2::ipc::postcommand(socket, id, &error)) {
    case os2::ipc::PostStatus::delivered: return kExitDelivered;
    case os2::ipc::PostStatus::norunning:
      std::fprintf(stderr, "zorvak-post: no Zorvak of yours is running (%s)\n", error.text.c_str());
      return kExitNoRunning;
    case os2::ipc::PostStatus::refused:
      std::fprintf(stderr, "zorvak-post: command %u refused: %s\n", id, error.text.c_str());
      return kExitRefused;
    case os2::ipc::PostStatus::failed: break;
  }
  std::fprintf(stderr, "zorvak-post: command %u not sent: %s\n", id, error.text.c_str());
  return kExitRefused;
}
