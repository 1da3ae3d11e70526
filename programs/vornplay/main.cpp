#include <string>
#include <vector>

#include "programs/vornplay/option_text.h"
#include "programs/vornplay/play_loop.h"
#include "programs/vornplay/startup.h"
#include "programs/vornplay/system_host.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread leaves these signals to the play loop.
  vornplay::BlockTerminationSignals();
  vornplay::PlayerCommand command;
  command.program_name = argc > 0 && argv[0] ? argv[0] : "vornplay";
  command.executable_path = vornplay::OwnExecutablePath();
  command.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  command.block_text = vornplay::DefaultOptionsPatch();
  vornplay::SystemHost host;
  vornplay::WindowBackend backend(host);
  return vornplay::RunPlayer(command, host, backend);
}
