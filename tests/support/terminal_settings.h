// A terminal as a user's shell leaves it (cooked, 2400 baud: nothing a
// tool would choose), for tests that a tool puts a line back as it found
// it.
#ifndef ZUMIK_TESTS_SUPPORT_TERMINAL_SETTINGS_H
#define ZUMIK_TESTS_SUPPORT_TERMINAL_SETTINGS_H

#include <termios.h>

#include <cstring>
#include <string>

namespace testsupport {

// Sets fd's terminal cooked at 2400 baud; false when it will not.
inline bool SetCooked(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_cc[VMIN] = 1;
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// What differs between two settings, or empty.
inline std::string SettingsDiffer(const termios& a, const termios& b) {
  std::string what;
  if (a.c_iflag != b.c_iflag) what += " input flags";
  if (a.c_oflag != b.c_oflag) what += " output flags";
  if (a.c_cflag != b.c_cflag) what += " control flags";
  if (a.c_lflag != b.c_lflag) what += " local flags";
  if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) what += " characters";
  if (cfgetospeed(&a) != cfgetospeed(&b)) what += " speed";
  return what;
}

}  // namespace testsupport

#endif  // ZUMIK_TESTS_SUPPORT_TERMINAL_SETTINGS_H
