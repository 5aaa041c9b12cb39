/*
 * Entry point: hands the arguments to process_main and returns its status as the exit code.
 */
#include "run/async_main.hpp"

int main(int argc, char** argv) {
  return quillrake::run::process_main(argc, argv);
}
