#pragma once

namespace objmeasure::program {

// The program run with arguments: answers --help and --version, or measures
// each FILE (none: the fixed file) and prints the results. Returns the exit
// status: 0, 1 when a file or the output failed, 2 for a wrong command line.
int runCommandLine(int argc, const char* const* argv);

}  // namespace objmeasure::program
