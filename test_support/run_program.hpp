#pragma once

// Starting a program as a child process with its standard streams
// redirected (through sh, or with CreateProcess on Windows), under the
// emulator where the tests run under one, and what it gave back.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/platform.hpp"
#include "test_support/temp_dir.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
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

#ifdef _WIN32
// Text of the system's code page (as cmd passed it on) in UTF-16.
inline std::wstring wideOf(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument quoted as the child's C runtime splits its command line: its
// quotes, and the backslashes before them, escaped.
inline std::wstring quotedArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L'"';
}

// Starts the command line in `folder` with CreateProcess, with no cmd in
// between (on a loaded machine Wine's cmd now and then failed to find a
// program that was there), its standard streams in the files given (the
// test's own input when `in` is empty), and waits for its exit status; -1
// when it cannot start.
inline int runAndWait(std::wstring commandLine, const std::filesystem::path& folder,
                      const std::filesystem::path& in, const std::filesystem::path& out,
                      const std::filesystem::path& err) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&inherited](const std::filesystem::path& path, bool write) {
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE input = INVALID_HANDLE_VALUE;
  if (in.empty()) {
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                    &input, 0, TRUE, DUPLICATE_SAME_ACCESS);
  } else {
    input = open(in, false);
  }
  const HANDLE output = open(out, true);
  const HANDLE error = open(err, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION child{};
  int status = -1;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     folder.c_str(), &startup, &child)) {
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(child.hProcess, &code)) status = static_cast<int>(code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  for (const HANDLE handle : {input, output, error})
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  return status;
}
#endif

// Runs `program` (made absolute first) in `folder`.
inline RunResult runProgram(const std::filesystem::path& program,
                            const std::filesystem::path& folder, const RunOptions& options = {}) {
  const TempDir captures;
  const std::filesystem::path outPath = captures.path() / "stdout";
  const std::filesystem::path errPath = captures.path() / "stderr";
#ifdef _WIN32
  std::wstring commandLine = quotedArgument(std::filesystem::absolute(program).wstring());
  for (const std::string& arg : options.args) commandLine += L' ' + quotedArgument(wideOf(arg));
  // A relative input is in the folder, as where the shell redirects it.
  const std::filesystem::path in =
      options.stdinFile.empty() ? options.stdinFile : folder / options.stdinFile;
  const int status = runAndWait(commandLine, folder, in, outPath, errPath);
#else
  const auto quoted = [](const std::filesystem::path& p) {
    std::string word = "'";
    for (const char c : p.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + '\'';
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
  const int status = WIFEXITED(waitStatus)     ? WEXITSTATUS(waitStatus)
                     : WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus)
                                               : -1;
#endif
  return {status, readWholeFile(outPath), readWholeFile(errPath)};
}
