// The whole tool as one entry of its shared library, which the program
// `corvane` (front.c) opens for every run it does not answer itself.
#include "cli/cli.h"

extern "C" __attribute__((visibility("default"))) int corvane_cli_main(int argc, char** argv) {
  return cli::main(argc, argv);
}
