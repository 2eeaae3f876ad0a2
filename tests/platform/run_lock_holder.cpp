// A second process for the Windows run lock tests: takes the run lock NAME in
// FOLDER ("-": the machine's, RunLockFolder), says on standard output what
// came of it, and, when it holds the lock, waits until it is killed, never
// releasing it itself.
//
//   run_lock_holder FOLDER NAME
//
// Prints "held", "busy" or "unavailable: DETAIL" on one line; exit status 1
// when the lock was busy, 2 when it was unavailable, 64 on a usage error.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/run_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: run_lock_holder FOLDER NAME\n");
    return 64;
  }
  const std::string folder = argv[1];
  zentor::FileRunLocks locks(folder == "-" ? zentor::RunLockFolder() : folder);
  const zentor::RunLockResult result = locks.TryAcquire(argv[2]);
  switch (result.outcome) {
    case zentor::RunLockOutcome::kHeld:
      std::printf("held\n");
      std::fflush(stdout);
      // Killed from outside, as a crashed or ended-by-hand run would be.
      for (;;) ::Sleep(INFINITE);
    case zentor::RunLockOutcome::kBusy:
      std::printf("busy\n");
      return 1;
    default:
      std::printf("unavailable: %s\n", result.detail.c_str());
      return 2;
  }
}
