// The header's version macros name the version that the build gives the
// library, its soname, the CMake package and the Debian packages.
#include <gtest/gtest.h>

#include "zumik.h"

TEST(Version, HeaderMacrosAreTheProjectVersion) {
  EXPECT_EQ(ZUMIK_VERSION_MAJOR, ZUMIK_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(ZUMIK_VERSION_MINOR, ZUMIK_PROJECT_VERSION_MINOR);
  EXPECT_EQ(ZUMIK_VERSION_PATCH, ZUMIK_PROJECT_VERSION_PATCH);
  EXPECT_STREQ(ZUMIK_VERSION_STRING, ZUMIK_PROJECT_VERSION);
}
