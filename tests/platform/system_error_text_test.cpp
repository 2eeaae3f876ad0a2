// The system's words for its error numbers, as the reasons of a failed run
// show them inside a sentence.

#include "platform/system_error_text.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace zentor {
namespace {

TEST(SystemErrorText, SystemMessagesStandInsideASentence) {
  const struct {
    const char* message;
    const char* text;
  } cases[] = {
      {"Connection refused", "connection refused"},
      {"No connection could be made because the target machine actively refused it.\r\n",
       "no connection could be made because the target machine actively refused it"},
      {"Access is denied.  ", "access is denied"},
      // A word in capitals keeps them.
      {"I/O error", "I/O error"},
      {"ENOENT", "ENOENT"},
      {"", ""},
      {".\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InlineErrorText(c.message), c.text) << c.message;
}

#ifndef _WIN32
// In English whatever the user's locale, as the program's own texts are.
TEST(SystemErrorText, ErrnoValuesInWords) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {ECONNREFUSED, "connection refused"},
      {ENETUNREACH, "network is unreachable"},
      {EHOSTUNREACH, "no route to host"},
      {EMFILE, "too many open files"},
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemErrorText(c.error), c.text) << c.error;
}
#else
// The system's messages differ between versions (and under Wine), so only
// their form is fixed: words, without a line end or a closing full stop.
TEST(SystemErrorText, WindowsErrorsInWords) {
  for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND}}) {
    const std::string text = SystemErrorText(error);
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z' && text.size() > 1 && text[1] >= 'a' &&
                 text[1] <= 'z')
        << text;
  }
}
#endif

}  // namespace
}  // namespace zentor
