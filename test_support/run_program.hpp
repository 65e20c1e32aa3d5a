#pragma once

// Starting a program as a child process with its standard streams
// redirected (through sh, or cmd on Windows), under the emulator where the
// tests run under one, and what it gave back.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/platform.hpp"
#include "test_support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

// How the child's standard output is set up.
enum class Stdout { captured, full, closed };

struct RunOptions {
  Stdout stdoutMode = Stdout::captured;
  std::vector<std::string> args{};
  std::uint64_t addressSpaceKiB = 0;  // 0: no limit
  std::filesystem::path stdinFile{};  // empty: the test's own standard input
};

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out;
  std::string err;
};

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `program` (made absolute first) in `folder`.
inline RunResult runProgram(const std::filesystem::path& program,
                            const std::filesystem::path& folder, const RunOptions& options = {}) {
  const TempDir captures;
  const std::filesystem::path outPath = captures.path() / "stdout";
  const std::filesystem::path errPath = captures.path() / "stderr";
  const auto quoted = [](const std::filesystem::path& p) {
#ifdef _WIN32
    return '"' + p.string() + '"';
#else
    return '\'' + p.string() + '\'';
#endif
  };
  std::string command = quoted(std::filesystem::absolute(program));
  std::string limit;
  if (emulator != nullptr) {
    if (options.addressSpaceKiB != 0)
      command = "-R " + std::to_string(options.addressSpaceKiB * 1024) + ' ' + command;
    command = emulator + (' ' + command);
  } else if (options.addressSpaceKiB != 0) {
    limit = "ulimit -v " + std::to_string(options.addressSpaceKiB) + " && ";
  }
  for (const std::string& arg : options.args) command += ' ' + quoted(arg);
  command += " 2>" + quoted(errPath);
  if (!options.stdinFile.empty()) command += " <" + quoted(options.stdinFile);

#ifdef _WIN32
  command = "cd /d " + quoted(folder) + " && " + command + " >" + quoted(outPath);
  // cmd /c drops the first and the last quote of the line.
  const int status = std::system(('"' + command + '"').c_str());
#else
  switch (options.stdoutMode) {
    case Stdout::captured:
      command += " >" + quoted(outPath);
      break;
    case Stdout::full:
      command += " >/dev/full";
      break;
    case Stdout::closed:
      command += " >&-";
      break;
  }
  const int waitStatus =
      std::system(("cd " + quoted(folder) + " && " + limit + "exec " + command).c_str());
  const int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus)
                     : WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus)
                                               : -1;
#endif
  return {status, readWholeFile(outPath), readWholeFile(errPath)};
}
