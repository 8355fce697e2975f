// The Linux host program kovrant: the agent's two local WebSocket servers
// until SIGINT or SIGTERM (hosts/linux/host_main.cc).
#include "hosts/linux/host_main.h"

int main(int argc, char** argv) { return kovra::host::run_host(argc, argv, nullptr); }
