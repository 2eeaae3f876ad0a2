// A console program for the tests across the system boundary that starts
// another program on its own console, as a command prompt would, and sends
// the console's Ctrl+C event once the test asks for it.
//
//   console_parent TRIGGER PROGRAM [ARG...]
//
// Starts PROGRAM with the arguments, its standard handles those of this
// program, sharing this program's console. Once the file TRIGGER exists it
// sends CTRL_C_EVENT to every process of the console (GenerateConsoleCtrlEvent
// with group 0, as a person's Ctrl+C in the console window does) and says so
// on standard error; this program itself goes on. The exit status is the
// program's; 125 when it could not be started, 64 on a usage error.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// How often the trigger file is looked for while the program runs.
constexpr DWORD kTriggerPollMs = 20;
constexpr int kNotStarted = 125;
constexpr int kUsage = 64;

// Keeps this program alive through its own event; the ignore flag of
// SetConsoleCtrlHandler(nullptr, TRUE) would pass to the child instead.
BOOL WINAPI IgnoreEvent(DWORD) { return TRUE; }

// An argument quoted for CommandLineToArgvW: backslashes doubled before a
// quote and at the end.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_parent TRIGGER PROGRAM [ARG...]\n");
    return kUsage;
  }
  // Without a console that answers (started detached; under Wine, started
  // from a Linux shell, where the process holds only a stand-in that no
  // event can be sent to) make one of its own, so that the child has a
  // console to share. The standard handles stay as they were handed over.
  const HANDLE given[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                          ::GetStdHandle(STD_ERROR_HANDLE)};
  if (::GetConsoleCP() == 0) {
    ::FreeConsole();
    if (!::AllocConsole()) {
      std::fprintf(stderr, "console_parent: no console (error %lu)\n", ::GetLastError());
      return kNotStarted;
    }
  }
  ::SetConsoleCtrlHandler(IgnoreEvent, TRUE);
  std::wstring command;
  for (int i = 2; i < argc; ++i) {
    if (!command.empty()) command += L' ';
    command += Quoted(argv[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = given[0];
  startup.hStdOutput = given[1];
  startup.hStdError = given[2];
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
    std::fprintf(stderr, "console_parent: cannot start the program (error %lu)\n",
                 ::GetLastError());
    return kNotStarted;
  }
  ::CloseHandle(child.hThread);
  bool sent = false;
  while (::WaitForSingleObject(child.hProcess, kTriggerPollMs) == WAIT_TIMEOUT) {
    if (sent || ::GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES) continue;
    sent = true;
    if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      std::fprintf(stderr, "console_parent: sent Ctrl+C\n");
    } else {
      std::fprintf(stderr, "console_parent: GenerateConsoleCtrlEvent failed (error %lu)\n",
                   ::GetLastError());
    }
    std::fflush(stderr);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(code);
}
