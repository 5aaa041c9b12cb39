// The top of the program: process start and the main that decides the exit status.
#pragma once

#include <string>

#include "core/error.hpp"

namespace quillrake::run {

// The message of the "execution-failed" diagnostic: the display form plus the hidden source or detail.
std::string error_to_string(const core::CoreError& error);

// Runs one invocation and returns the process exit status.
int process_main(int argc, char** argv);

}  // namespace quillrake::run
