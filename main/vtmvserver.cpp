// Program entry of the recovery service. Until the websocket server exists this
// entry only holds the engine session pointer and waits to be stopped.
#include <csignal>
#include <cstdio>
#include <unistd.h>

struct velto_session_struct;
// The process-wide engine session; the service owns its definition.
velto_session_struct *global_vaz_velto_session = nullptr;

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::printf("vtmvserver: placeholder entry, no service yet\n");
  std::fflush(stdout);
  for (;;) pause();
  return 0;
}
